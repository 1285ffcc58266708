// A line diff for reviewing a proposed change to a skill file. The common
// leading and trailing lines are kept as they are; the middle is compared
// with a longest-common-subsequence table, unless that table would be too
// big to build, in which case the whole old middle is shown removed and the
// whole new middle added. Pure.

export type DiffMark = " " | "-" | "+";

export interface DiffLine {
  mark: DiffMark;
  text: string;
}

/** The most cells the comparison table may have (old middle lines × new middle lines). */
export const MAX_DIFF_CELLS = 4_000_000;

/** The lines of a text: CR LF read as LF, a final empty line dropped; the empty text has none. */
export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

export function lineDiff(before: string, after: string): DiffLine[] {
  const a = splitLines(before);
  const b = splitLines(after);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;

  const out: DiffLine[] = a.slice(0, head).map((text) => ({ mark: " ", text }));
  const oldMid = a.slice(head, a.length - tail);
  const newMid = b.slice(head, b.length - tail);
  out.push(...middleDiff(oldMid, newMid));
  out.push(...a.slice(a.length - tail).map((text): DiffLine => ({ mark: " ", text })));
  return out;
}

function middleDiff(a: readonly string[], b: readonly string[]): DiffLine[] {
  const removed = (text: string): DiffLine => ({ mark: "-", text });
  const added = (text: string): DiffLine => ({ mark: "+", text });
  if (a.length === 0 || b.length === 0 || a.length * b.length > MAX_DIFF_CELLS) {
    return [...a.map(removed), ...b.map(added)];
  }
  // table[i][j]: the longest common subsequence of a[i..] and b[j..], one flat row-major array.
  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j] ? table[(i + 1) * width + j + 1] + 1 : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push({ mark: " ", text: a[i] });
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      out.push(removed(a[i++]));
    } else {
      out.push(added(b[j++]));
    }
  }
  while (i < a.length) out.push(removed(a[i++]));
  while (j < b.length) out.push(added(b[j++]));
  return out;
}
