// Marking searched words in what the page shows. The daemon finds a word at
// the start of a word, with letter case and diacritics folded ("cafe" finds
// "Café"), and a camelCase part counts as a word start ("history" finds
// "parseHistoryPage"); the page marks the same places.
//
// Marks are drawn with the CSS Custom Highlight API: nothing is added to the
// document, so React's rendering of the messages is never disturbed. Where the
// API is missing the words simply are not marked.

/** One character folded: lower case, without its diacritics. */
function foldChar(c: string): string {
  if (c.charCodeAt(0) < 128) return c.toLowerCase();
  const base = c.normalize("NFD").replace(/\p{M}+/gu, "");
  return (base || c).toLowerCase();
}

const ALNUM = /[\p{L}\p{N}]/u;
const UPPER = /\p{Lu}/u;
const LOWER = /\p{Ll}/u;
const DIGIT = /\p{N}/u;

function wordStarts(chars: string[]): boolean[] {
  const starts: boolean[] = [];
  let prev = "";
  for (const c of chars) {
    if (!ALNUM.test(c)) starts.push(false);
    else if (!prev || !ALNUM.test(prev)) starts.push(true);
    else starts.push((LOWER.test(prev) && UPPER.test(c)) || DIGIT.test(prev) !== DIGIT.test(c));
    prev = c;
  }
  return starts;
}

/**
 * Where the words occur in `text` (each at the start of a word or a camelCase
 * part), as sorted, non-overlapping [start, end) ranges in UTF-16 positions.
 */
export function matchRanges(text: string, words: readonly string[]): Array<[number, number]> {
  const wanted = words.filter((w) => w !== "");
  if (wanted.length === 0 || text === "") return [];
  const chars = Array.from(text);
  const offsets: number[] = [];
  let at = 0;
  for (const c of chars) {
    offsets.push(at);
    at += c.length;
  }
  offsets.push(at);
  // The folded text, and for each of its code units the character it came from.
  let folded = "";
  const origin: number[] = [];
  chars.forEach((c, i) => {
    const f = foldChar(c);
    folded += f;
    for (let k = 0; k < f.length; k++) origin.push(i);
  });
  const starts = wordStarts(chars);
  const found: Array<[number, number]> = [];
  for (const word of wanted) {
    let from = folded.indexOf(word);
    while (from >= 0) {
      const first = origin[from];
      if (starts[first] && (from === 0 || origin[from - 1] !== first)) {
        const last = origin[from + word.length - 1];
        found.push([offsets[first], offsets[last + 1]]);
      }
      from = folded.indexOf(word, from + 1);
    }
  }
  found.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged: Array<[number, number]> = [];
  for (const [s, e] of found) {
    const last = merged[merged.length - 1];
    if (last && s <= last[1]) last[1] = Math.max(last[1], e);
    else merged.push([s, e]);
  }
  return merged;
}

/** The names the marks are registered under (styled in the chat's style sheet). */
export const FIND_HIGHLIGHT = "tamsel-find";
export const FIND_CURRENT_HIGHLIGHT = "tamsel-find-current";

interface HighlightRegistry {
  set(name: string, highlight: unknown): void;
  delete(name: string): void;
}

function registry(): { highlights: HighlightRegistry; make: (ranges: Range[]) => unknown } | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Maker = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  if (!css?.highlights || typeof Maker !== "function") return null;
  return { highlights: css.highlights, make: (ranges) => new Maker(...ranges) };
}

/** The ranges of the words in the text below `root`. */
export function rangesIn(root: Node, words: readonly string[]): Range[] {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const ranges: Range[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue ?? "";
    for (const [start, end] of matchRanges(text, words)) {
      const range = doc.createRange();
      range.setStart(node, start);
      range.setEnd(node, end);
      ranges.push(range);
    }
  }
  return ranges;
}

/**
 * Marks the words in every element of `roots`, those of `current` in the
 * current-match colour. Returns what takes the marks away again.
 */
export function markWords(roots: readonly Element[], current: Element | null, words: readonly string[]): () => void {
  const reg = registry();
  if (!reg || words.length === 0) return () => {};
  const all: Range[] = [];
  const mine: Range[] = [];
  for (const root of roots) {
    const ranges = rangesIn(root, words);
    (root === current ? mine : all).push(...ranges);
  }
  reg.highlights.set(FIND_HIGHLIGHT, reg.make(all));
  reg.highlights.set(FIND_CURRENT_HIGHLIGHT, reg.make(mine));
  return () => {
    reg.highlights.delete(FIND_HIGHLIGHT);
    reg.highlights.delete(FIND_CURRENT_HIGHLIGHT);
  };
}
