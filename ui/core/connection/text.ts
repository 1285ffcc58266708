// Text helpers for streamed replies: joining pieces of live output the way a
// reader expects, hiding the agent's file-load markers, and converting the
// daemon's code-point offsets into the UTF-16 positions the interface uses.

const COMPLETE_MARKER = /(?:\[\[|⟦)[ \t]*load[ \t]*:[^\]⟧]*(?:\]\]|⟧)/gi;
const UNFINISHED_MARKER = /(?:\[\[?|⟦)[ \t]*(?:l(?:o(?:a(?:d)?)?)?)?(?:[ \t]*:[^\]⟧]*\]?)?$/i;

/**
 * Removes the agent's load markers ("[[load: notes.md]]", "⟦load: x⟧") and a
 * marker still being written at the very end, so half a marker never flashes
 * on screen while text streams.
 */
export function stripLoadSentinels(text: string): string {
  if (!text) return "";
  return text.replace(COMPLETE_MARKER, "").replace(UNFINISHED_MARKER, "");
}

/**
 * The UTF-16 index of a position the daemon counts in code points. Offsets
 * past the end keep their overshoot so that relative order is preserved.
 */
export function codePointOffsetToIndex(text: string, offset: number): number {
  if (offset <= 0) return offset;
  let units = 0;
  let points = 0;
  while (points < offset && units < text.length) {
    const c = text.charCodeAt(units);
    units += c >= 0xd800 && c <= 0xdbff && units + 1 < text.length ? 2 : 1;
    points += 1;
  }
  return units + (offset - points);
}

function isSpace(c: string): boolean {
  return /\s/.test(c);
}

const SEPARATOR_ROW_CHARS = new Set(["|", "-", ":"]);

/** What joining needs to know about the end of a text, kept small so appends stay cheap. */
export interface TailState {
  empty: boolean;
  endsWithLineFeed: boolean;
  /** Last non-blank character of the whole text ("" when none). */
  lastNonBlank: string;
  /** The part after the last line feed. */
  line: {
    firstNonBlank: string;
    lastNonBlank: string;
    /** Every non-blank character is "|", "-" or ":". */
    onlySeparators: boolean;
    /** Characters from the first non-blank on, and how many of them are trailing blanks. */
    lengthFromFirst: number;
    trailingBlanks: number;
  };
}

function emptyLine(): TailState["line"] {
  return { firstNonBlank: "", lastNonBlank: "", onlySeparators: true, lengthFromFirst: 0, trailingBlanks: 0 };
}

function feed(state: TailState, text: string): TailState {
  if (text === "") return state;
  const next: TailState = { ...state, line: { ...state.line } };
  for (const c of text) {
    next.empty = false;
    if (c === "\n") {
      next.endsWithLineFeed = true;
      next.line = emptyLine();
      continue;
    }
    next.endsWithLineFeed = false;
    const line = next.line;
    if (isSpace(c)) {
      if (line.firstNonBlank !== "") {
        line.lengthFromFirst += c.length;
        line.trailingBlanks += c.length;
      }
      continue;
    }
    next.lastNonBlank = c;
    if (line.firstNonBlank === "") line.firstNonBlank = c;
    line.lastNonBlank = c;
    line.lengthFromFirst += c.length;
    line.trailingBlanks = 0;
    if (!SEPARATOR_ROW_CHARS.has(c)) line.onlySeparators = false;
  }
  return next;
}

const EMPTY_TAIL: TailState = { empty: true, endsWithLineFeed: false, lastNonBlank: "", line: emptyLine() };

/** The tail state of a whole text; reads only its last line and trailing blanks. */
export function tailStateOf(text: string): TailState {
  if (text === "") return EMPTY_TAIL;
  const cut = text.lastIndexOf("\n");
  let state = feed(EMPTY_TAIL, cut < 0 ? text : text.slice(cut));
  if (state.lastNonBlank === "" && cut >= 0) {
    // The last line is blank: the last non-blank character sits further back.
    const trimmed = text.slice(0, cut).trimEnd();
    state = { ...state, lastNonBlank: trimmed === "" ? "" : Array.from(trimmed.slice(-2)).pop() ?? "" };
  }
  return state;
}

function isTableRow(line: TailState["line"]): boolean {
  if (line.firstNonBlank !== "|" || line.lastNonBlank !== "|") return false;
  const trimmedLength = line.lengthFromFirst - line.trailingBlanks;
  return trimmedLength > 2 || line.onlySeparators;
}

const SENTENCE_END = new Set([".", "!", "?", ":", "*"]);
const BLOCK_STARTS = ["🔴", "🟡", "🟢", "⚠", "📊", "💡", "✅", "❌"];

function startsBlock(b: string): boolean {
  const c = b.charAt(0);
  if ((c >= "A" && c <= "Z") || (c >= "À" && c <= "Ü")) return true;
  if (c === "#" || c === "*" || c === "-" || c === ">") return true;
  if (c >= "1" && c <= "9") return true;
  return BLOCK_STARTS.some((e) => b.startsWith(e));
}

/** The separator to put between a text with this tail and the next piece `b`. */
export function joinSeparator(tail: TailState, b: string): string {
  if (tail.empty || b === "") return "";
  if (tail.endsWithLineFeed || b.startsWith("\n")) return "";
  const row = isTableRow(tail.line);
  const bLead = b.trimStart();
  const bStartsTable = bLead.startsWith("|");
  const aEndsRow = tail.lastNonBlank === "|";
  if (tail.line.firstNonBlank === "|" && tail.line.lastNonBlank !== "|") return "";
  if ((row || aEndsRow) && bStartsTable) return "\n";
  if (row) return "";
  if (SENTENCE_END.has(tail.lastNonBlank) && (startsBlock(bLead) || bStartsTable)) return "\n\n";
  return "";
}

/** Joins two pieces of streamed text, starting a new paragraph or table row where the text plainly needs one. */
export function smartAppend(a: string, b: string): string {
  if (a === "") return b;
  if (b === "") return a;
  return a + joinSeparator(tailStateOf(a), b) + b;
}

/** Live output with its tail state, so each appended piece costs only its own length. */
export interface LiveText {
  text: string;
  tail: TailState;
}

export function liveTextOf(text: string): LiveText {
  return { text, tail: tailStateOf(text) };
}

/** `smartAppend` for a text whose tail is already known. */
export function appendLive(live: LiveText, b: string): LiveText {
  if (b === "") return live;
  if (live.text === "") return { text: b, tail: feed(EMPTY_TAIL, b) };
  const sep = joinSeparator(live.tail, b);
  const joined = sep + b;
  return { text: live.text + joined, tail: feed(live.tail, joined) };
}
