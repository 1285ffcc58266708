import { describe, expect, it } from "vitest";
import {
  backspaceEmptyItem,
  blankStartsList,
  continueList,
  formatShortcut,
  insertLink,
  renumberList,
  toggleWrap,
  type EditState,
} from "./editing";

/** Writes a state with "[" and "]" marking the selection (or "|" for a caret). */
function st(marked: string): EditState {
  const caret = marked.indexOf("|");
  if (caret >= 0) return { text: marked.replace("|", ""), start: caret, end: caret };
  const start = marked.indexOf("[");
  const end = marked.indexOf("]") - 1;
  return { text: marked.replace("[", "").replace("]", ""), start, end };
}

function show(s: EditState | null): string | null {
  if (!s) return null;
  if (s.start === s.end) return s.text.slice(0, s.start) + "|" + s.text.slice(s.start);
  return s.text.slice(0, s.start) + "[" + s.text.slice(s.start, s.end) + "]" + s.text.slice(s.end);
}

describe("format shortcuts", () => {
  it.each([
    ["say [hi] now", "bold", "say **[hi]** now"],
    ["say **[hi]** now", "bold", "say [hi] now"],
    ["say [**hi**] now", "bold", "say [hi] now"],
    ["x |", "bold", "x **[bold]**"],
    ["x |", "italic", "x *[italic]*"],
    ["x |", "code", "x `[code]`"],
    ["x |", "strike", "x ~~[strike]~~"],
    ["[a]", "code", "`[a]`"],
    ["~~[a]~~", "strike", "[a]"],
  ] as const)("%j with %s gives %j", (before, kind, after) => {
    expect(show(toggleWrap(st(before), kind))).toBe(after);
  });

  it.each([
    ["see [docs]!", "see [docs]([url])!"],
    ["see |", "see [text]([url])"],
  ])("link %j gives %j", (before, after) => {
    expect(show(insertLink(st(before)))).toBe(after);
  });

  it.each([
    ["b", false, "bold"],
    ["I", false, "italic"],
    ["e", false, "code"],
    ["k", false, "link"],
    ["X", true, "strike"],
    ["x", false, null],
    ["b", true, null],
  ])("key %s (shift %s) is %s", (key, shift, kind) => {
    expect(formatShortcut(key, shift)).toBe(kind);
  });
});

describe("lists", () => {
  it.each([
    ["1. milk|", "1. milk\n  2. |"],
    ["    3. eggs|", "    3. eggs\n    4. |"],
    ["- milk|", "- milk\n• |"],
    ["  • milk|", "  • milk\n  • |"],
    ["a\n  2. |", "a\n|"],
    ["• |", "|"],
    ["just text|", null],
  ])("Shift+Enter on %j gives %j", (before, after) => {
    expect(show(continueList(st(before)))).toBe(after);
  });

  it.each([
    ["1.|", "  1. |"],
    ["  12.|", "  12. |"],
    ["-|", "  • |"],
    ["  -|", "    • |"],
    ["a 1.|", null],
    ["1.|x", null],
  ])("a blank on %j gives %j", (before, after) => {
    expect(show(blankStartsList(st(before)))).toBe(after);
  });

  it.each([
    ["x\n  • |", "x\n|"],
    ["  3. |", "|"],
    ["  • a|", null],
  ])("Backspace on %j gives %j", (before, after) => {
    expect(show(backspaceEmptyItem(st(before)))).toBe(after);
  });

  it.each([
    ["  1. a\n  1. b\n  7. c\nend", 3, "  1. a\n  2. b\n  3. c\nend"],
    ["  1. a\n  2. b", 3, "  1. a\n  2. b"],
    ["  4. a\n    1. sub\n  1. b", 3, "  4. a\n    1. sub\n  1. b"],
    ["plain\n  1. b", 2, "plain\n  1. b"],
  ])("renumbers %j", (text, caret, after) => {
    expect(renumberList(text, caret)).toBe(after);
  });
});
