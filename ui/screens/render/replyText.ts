// Pure text work on an agent's reply before it reaches the markdown renderer:
// repairing tables a model squashed onto one line, holding back half-written
// tables while text streams, cutting out inline chart blocks, recognising the
// quiet markers that mean "nothing to show", and the shell prompts of code blocks.

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

interface FenceState {
  char: string;
  length: number;
}

/** Marks, per line, whether it sits inside a fenced code block (fence lines included). */
function fencedLines(lines: readonly string[]): boolean[] {
  const inside: boolean[] = [];
  let open: FenceState | null = null;
  for (const line of lines) {
    const m = FENCE.exec(line);
    if (open) {
      inside.push(true);
      if (m && m[1][0] === open.char && m[1].length >= open.length && m[2].trim() === "") open = null;
      continue;
    }
    if (m && !(m[1][0] === "`" && m[2].includes("`"))) {
      open = { char: m[1][0], length: m[1].length };
      inside.push(true);
      continue;
    }
    inside.push(false);
  }
  return inside;
}

function isPipeRow(line: string): boolean {
  const t = line.trim();
  return t.length >= 2 && t.startsWith("|") && t.endsWith("|");
}

/** The cells between the outer pipes, trimmed; an escaped pipe stays inside its cell. */
export function rowCells(line: string): string[] {
  const inner = line.trim().slice(1, -1);
  const cells: string[] = [];
  let cur = "";
  for (let i = 0; i < inner.length; i++) {
    const ch = inner[i];
    if (ch === "\\" && inner[i + 1] === "|") {
      cur += "\\|";
      i++;
      continue;
    }
    if (ch === "|") {
      cells.push(cur.trim());
      cur = "";
      continue;
    }
    cur += ch;
  }
  cells.push(cur.trim());
  return cells;
}

const SEPARATOR_CELL = /^:?-+:?$/;

function isSeparatorCell(cell: string): boolean {
  return SEPARATOR_CELL.test(cell);
}

function isSeparatorRow(line: string): boolean {
  if (!isPipeRow(line)) return false;
  const cells = rowCells(line);
  return cells.length > 0 && cells.every(isSeparatorCell);
}

/**
 * Lines that already belong to a well-formed table: a header row followed by a
 * separator row with as many cells, and the body rows with that many cells.
 */
function wellFormedTableLines(lines: readonly string[], fenced: readonly boolean[]): boolean[] {
  const marks = lines.map(() => false);
  for (let i = 0; i + 1 < lines.length; i++) {
    if (fenced[i] || fenced[i + 1]) continue;
    if (!isPipeRow(lines[i]) || !isSeparatorRow(lines[i + 1])) continue;
    const width = rowCells(lines[i]).length;
    if (rowCells(lines[i + 1]).length !== width) continue;
    marks[i] = true;
    marks[i + 1] = true;
    let j = i + 2;
    while (j < lines.length && !fenced[j] && isPipeRow(lines[j]) && rowCells(lines[j]).length === width) {
      marks[j] = true;
      j++;
    }
    i = j - 1;
  }
  return marks;
}

function joinRow(cells: readonly string[]): string {
  return `| ${cells.join(" | ")} |`;
}

function splitAtEmpty(cells: readonly string[]): string[][] {
  const rows: string[][] = [];
  let cur: string[] = [];
  for (const cell of cells) {
    if (cell === "") {
      if (cur.length > 0) rows.push(cur);
      cur = [];
    } else {
      cur.push(cell);
    }
  }
  if (cur.length > 0) rows.push(cur);
  return rows;
}

/** The rows one squashed line stands for, or null when it is not a squashed table. */
function unsquash(line: string): string[][] | null {
  const cells = rowCells(line);
  if (cells.length <= 1) return null;
  const seps = cells.map(isSeparatorCell);
  const someSeparators = seps.some(Boolean) && !seps.every(Boolean);
  if (someSeparators) {
    const first = seps.indexOf(true);
    let width = 0;
    while (first + width < cells.length && seps[first + width]) width++;
    if (width >= 2) {
      // Rows glued with a blank between them ("| a | b | |---|---| | 1 | 2 |")
      // leave an empty cell at every seam: split there when that gives whole rows.
      const byGap = splitAtEmpty(cells);
      if (byGap.length > 1 && byGap.every((r) => r.length === width)) return byGap;
      const rows: string[][] = [];
      for (let i = 0; i + width <= cells.length; i += width) rows.push(cells.slice(i, i + width));
      return rows.length > 1 ? rows : null;
    }
    return null;
  }
  if (cells.length > 4 && cells.some((c) => c === "")) {
    const rows = splitAtEmpty(cells);
    return rows.length > 1 ? rows : null;
  }
  return null;
}

/**
 * Puts the rows of a table that arrived squashed onto one line back on lines of
 * their own. Code blocks and tables that are already well formed are left alone.
 */
export function repairSquashedTables(text: string): string {
  if (!text.includes("|")) return text;
  const lines = text.split("\n");
  const fenced = fencedLines(lines);
  const wellFormed = wellFormedTableLines(lines, fenced);
  let changed = false;
  const out: string[] = [];
  lines.forEach((line, i) => {
    if (fenced[i] || wellFormed[i] || !isPipeRow(line)) {
      out.push(line);
      return;
    }
    const rows = unsquash(line);
    if (!rows) {
      out.push(line);
      return;
    }
    changed = true;
    const indent = /^\s*/.exec(line)?.[0] ?? "";
    for (const row of rows) out.push(indent + joinRow(row));
  });
  return changed ? out.join("\n") : text;
}

/**
 * While a reply streams, drops the parts of a table that would flicker as plain
 * text: a trailing header row whose separator has not arrived, a row that has
 * begun but not ended, and such a row's header when nothing else follows it.
 */
export function holdBackIncompleteTables(text: string): string {
  if (!text.includes("|")) return text;
  const lines = text.split("\n");
  const fenced = fencedLines(lines);
  const kept: string[] = [];
  const keptFenced: boolean[] = [];
  lines.forEach((line, i) => {
    const t = line.trim();
    const unfinished = !fenced[i] && t.startsWith("|") && !t.endsWith("|");
    if (unfinished) {
      const last = i === lines.length - 1;
      const inTable = kept.length > 0 && !keptFenced[kept.length - 1] && isPipeRow(kept[kept.length - 1]);
      if (last || inTable) return;
    }
    kept.push(line);
    keptFenced.push(fenced[i]);
  });
  // The last row of a table still being written can already end in "|" while
  // cells are missing: it waits until it is as wide as its header.
  const tail = kept.length - 1;
  if (tail > 0 && !text.endsWith("\n") && !keptFenced[tail] && isPipeRow(kept[tail]) && isPipeRow(kept[tail - 1])) {
    let head = tail - 1;
    while (head > 0 && !keptFenced[head - 1] && isPipeRow(kept[head - 1])) head--;
    if (rowCells(kept[tail]).length < rowCells(kept[head]).length) kept.splice(tail);
  }
  // A header row with nothing after it yet is not a table until its separator arrives.
  let end = kept.length - 1;
  while (end >= 0 && kept[end].trim() === "" ) end--;
  if (end >= 0 && !keptFenced[end] && isPipeRow(kept[end]) && !isSeparatorRow(kept[end])) {
    const prev = end > 0 ? kept[end - 1] : "";
    if (end === 0 || keptFenced[end - 1] || !isPipeRow(prev)) kept.splice(end);
  }
  return kept.join("\n");
}

export type ReplyPiece = { kind: "text"; text: string } | { kind: "chart"; chart: unknown };

const CHART_BLOCK = /^ {0,3}```[ \t]*chart[ \t]*\r?\n([\s\S]*?)\r?\n? {0,3}```[ \t]*$/gm;

/**
 * Cuts fenced "chart" blocks out of a reply: a body that parses as JSON becomes
 * a chart; any other body is shown as a JSON code block. Text pieces are
 * trimmed and blank ones dropped.
 */
export function splitCharts(text: string): ReplyPiece[] {
  const pieces: ReplyPiece[] = [];
  const pushText = (t: string) => {
    const trimmed = t.trim();
    if (trimmed !== "") pieces.push({ kind: "text", text: trimmed });
  };
  let last = 0;
  CHART_BLOCK.lastIndex = 0;
  for (let m = CHART_BLOCK.exec(text); m; m = CHART_BLOCK.exec(text)) {
    pushText(text.slice(last, m.index));
    const body = m[1];
    let chart: unknown;
    let parsed = false;
    try {
      chart = JSON.parse(body);
      parsed = true;
    } catch {
      parsed = false;
    }
    if (parsed) pieces.push({ kind: "chart", chart });
    else pushText("```json\n" + body + "\n```");
    last = m.index + m[0].length;
  }
  pushText(text.slice(last));
  return pieces;
}

function stripEdges(text: string, chars: string): string {
  let cur = text;
  for (;;) {
    let next = cur;
    while (next.length > 0 && chars.includes(next[0])) next = next.slice(1);
    while (next.length > 0 && (chars.includes(next[next.length - 1]) || next.endsWith(".") || next.endsWith("!"))) {
      next = next.slice(0, -1);
    }
    if (next === cur) return cur;
    cur = next;
  }
}

/** True for a reply that only says the agent had nothing to report. */
export function isQuietText(text: string): boolean {
  const t = text.trim();
  if (t === "") return false;
  if (stripEdges(t, "*_`~") === "HEARTBEAT_OK") return true;
  return stripEdges(t, "*`~") === "__SILENT__";
}

const SHELL_PROMPTS: Record<string, string> = {
  bash: "$",
  sh: "$",
  zsh: "$",
  shell: "$",
  powershell: "PS>",
  ps1: "PS>",
  pwsh: "PS>",
};

/** The prompt a code block of this language shows before each command, if any. */
export function shellPromptFor(language: string): string | null {
  return Object.hasOwn(SHELL_PROMPTS, language) ? SHELL_PROMPTS[language] : null;
}

const CONTINUES = /(\\|&&|\|\||\||`)$/;

/** Per line of a shell block: whether it starts a command (and so gets a prompt). */
export function commandLineStarts(code: string): boolean[] {
  const lines = code.split("\n");
  return lines.map((line, i) => {
    if (line.trim() === "") return false;
    if (i === 0) return true;
    return !CONTINUES.test(lines[i - 1].replace(/\s+$/, ""));
  });
}

/** What "Copy" puts on the clipboard for a code block: one trailing newline removed. */
export function codeForClipboard(code: string): string {
  return code.endsWith("\n") ? code.slice(0, -1) : code;
}

// A reply is drawn block by block so that, while it streams, only its last
// block is parsed and laid out again; the blocks before it stay as they were.
// A cut is made only where markdown itself starts afresh: at a blank line
// outside code, before a line that cannot continue what came before it (an
// indented line or a list item might belong to a list or a code block above).
// Text whose meaning reaches across blank lines (footnotes, link references,
// raw HTML blocks) is kept whole.

const LIST_ITEM = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const SPANS_BLANK_LINES = /^ {0,3}(?:\[[^\]\n]+\]:|<(?:pre|script|style|textarea|!--|\?|![A-Za-z]|!\[CDATA\[))/im;

/** The reply cut into blocks of markdown that render the same apart as together. */
export function splitMarkdownBlocks(text: string): string[] {
  if (!text.includes("\n\n") && !/\n[ \t]+\n/.test(text)) return text === "" ? [] : [text];
  const lines = text.split("\n");
  const fenced = fencedLines(lines);
  if (lines.some((line, i) => !fenced[i] && SPANS_BLANK_LINES.test(line))) return [text];
  const blocks: string[] = [];
  let start = 0;
  let blank = false;
  const close = (end: number) => {
    let last = end;
    while (last > start && lines[last - 1].trim() === "") last--;
    if (last > start) blocks.push(lines.slice(start, last).join("\n"));
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    // A fence that opens after a blank line starts a block; lines inside one never do.
    const opensFence = fenced[i] && (i === 0 || !fenced[i - 1]);
    if (fenced[i] && !opensFence) {
      blank = false;
      continue;
    }
    if (!fenced[i] && line.trim() === "") {
      blank = true;
      continue;
    }
    if (blank && i > start && !/^[ \t]/.test(line) && (opensFence || !LIST_ITEM.test(line))) {
      close(i);
      start = i;
    }
    blank = false;
  }
  close(lines.length);
  return blocks;
}
