// Writing aids of the message box, as pure functions over the text and the
// selection: markdown shortcuts (bold, italic, code, strike, link) and lists
// that continue, end and renumber themselves.

export interface EditState {
  text: string;
  /** Selection start and end (equal for a caret). */
  start: number;
  end: number;
}

export type WrapKind = "bold" | "italic" | "code" | "strike";

const WRAPS: Record<WrapKind, string> = { bold: "**", italic: "*", code: "`", strike: "~~" };

/**
 * Wraps the selection in the kind's markers, or unwraps it when it already
 * carries them (inside the selection or right around it). With nothing
 * selected, inserts the kind's name wrapped and selected, ready to overtype.
 */
export function toggleWrap(state: EditState, kind: WrapKind): EditState {
  const marker = WRAPS[kind];
  const m = marker.length;
  const { text, start, end } = state;
  const selected = text.slice(start, end);
  if (selected.length >= 2 * m && selected.startsWith(marker) && selected.endsWith(marker)) {
    const inner = selected.slice(m, selected.length - m);
    return { text: text.slice(0, start) + inner + text.slice(end), start, end: start + inner.length };
  }
  if (start >= m && text.slice(start - m, start) === marker && text.slice(end, end + m) === marker) {
    return { text: text.slice(0, start - m) + selected + text.slice(end + m), start: start - m, end: end - m };
  }
  const body = selected || kind;
  return {
    text: text.slice(0, start) + marker + body + marker + text.slice(end),
    start: start + m,
    end: start + m + body.length,
  };
}

/** Turns the selection (or the word "text") into a link and selects "url" to overtype. */
export function insertLink(state: EditState): EditState {
  const { text, start, end } = state;
  const label = text.slice(start, end) || "text";
  const inserted = `[${label}](url)`;
  const urlAt = start + label.length + 3;
  return { text: text.slice(0, start) + inserted + text.slice(end), start: urlAt, end: urlAt + 3 };
}

/** The shortcut a key with Ctrl or Cmd (without Alt) stands for, if any. */
export function formatShortcut(key: string, shiftKey: boolean): WrapKind | "link" | null {
  const k = key.toLowerCase();
  if (shiftKey) return k === "x" ? "strike" : null;
  if (k === "b") return "bold";
  if (k === "i") return "italic";
  if (k === "e") return "code";
  if (k === "k") return "link";
  return null;
}

function lineBounds(text: string, at: number): { from: number; to: number } {
  const from = text.lastIndexOf("\n", at - 1) + 1;
  const nl = text.indexOf("\n", at);
  return { from, to: nl < 0 ? text.length : nl };
}

const ORDERED_ITEM = /^([ \t]*)(\d+)\. (.*)$/;
const BULLET_ITEM = /^([ \t]*)[-•] (.*)$/;

/**
 * Shift+Enter inside a list: continues it with the next number or a bullet,
 * or, on an empty item, removes that item and so ends the list. Null when the
 * caret's line is no list item (the key then inserts a plain line feed).
 */
export function continueList(state: EditState): EditState | null {
  const { text, start, end } = state;
  if (start !== end) return null;
  const { from, to } = lineBounds(text, start);
  const line = text.slice(from, to);
  const ordered = ORDERED_ITEM.exec(line);
  const bullet = ordered ? null : BULLET_ITEM.exec(line);
  if (!ordered && !bullet) return null;
  const itemText = ordered ? ordered[3] : bullet![2];
  if (itemText.trim() === "") {
    return { text: text.slice(0, from) + text.slice(to), start: from, end: from };
  }
  let insert: string;
  if (ordered) {
    const indent = ordered[1].length < 2 ? "  " : ordered[1];
    insert = `\n${indent}${Number(ordered[2]) + 1}. `;
  } else {
    insert = `\n${bullet![1]}• `;
  }
  const caret = start + insert.length;
  return { text: text.slice(0, start) + insert + text.slice(end), start: caret, end: caret };
}

/**
 * A blank typed at the end of a line that is only "1." or "-" turns it into
 * a list item ("  1. " or "  • "). Null when the blank is just a blank.
 */
export function blankStartsList(state: EditState): EditState | null {
  const { text, start, end } = state;
  if (start !== end) return null;
  const { from, to } = lineBounds(text, start);
  if (start !== to) return null;
  const line = text.slice(from, to);
  let replaced: string | null = null;
  const number = /^[ \t]*(\d+)\.$/.exec(line);
  if (number) replaced = `  ${number[1]}. `;
  const dash = /^([ \t]*)-$/.exec(line);
  if (dash) replaced = `${dash[1]}  • `;
  if (replaced === null) return null;
  const caret = from + replaced.length;
  return { text: text.slice(0, from) + replaced + text.slice(to), start: caret, end: caret };
}

/** Backspace right after an empty "• " or "<n>. " item removes the marker with its indent. */
export function backspaceEmptyItem(state: EditState): EditState | null {
  const { text, start, end } = state;
  if (start !== end) return null;
  const { from, to } = lineBounds(text, start);
  if (start !== to) return null;
  if (!/^[ \t]*(?:• |\d+\. )$/.test(text.slice(from, to))) return null;
  return { text: text.slice(0, from) + text.slice(to), start: from, end: from };
}

/**
 * Renumbers an ordered list after the caret's item: the following lines with
 * the same indent and the same pattern count on from it, up to the first
 * line that does not match. Returns the text unchanged when nothing moves.
 */
export function renumberList(text: string, caret: number): string {
  const { from, to } = lineBounds(text, caret);
  const first = ORDERED_ITEM.exec(text.slice(from, to));
  if (!first || to >= text.length) return text;
  const indent = first[1];
  let n = Number(first[2]);
  const head = text.slice(0, to + 1);
  const lines = text.slice(to + 1).split("\n");
  let changed = false;
  for (let i = 0; i < lines.length; i++) {
    const m = ORDERED_ITEM.exec(lines[i]);
    if (!m || m[1] !== indent) break;
    n += 1;
    if (Number(m[2]) !== n || m[2] !== String(n)) {
      lines[i] = `${indent}${n}. ${m[3]}`;
      changed = true;
    }
  }
  return changed ? head + lines.join("\n") : text;
}
