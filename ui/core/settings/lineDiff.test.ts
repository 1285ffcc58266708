import { describe, expect, it } from "vitest";
import { lineDiff, MAX_DIFF_CELLS, splitLines } from "./lineDiff";

const show = (before: string, after: string) => lineDiff(before, after).map((l) => `${l.mark}${l.text}`);

describe("splitLines", () => {
  it.each([
    ["", []],
    ["a", ["a"]],
    ["a\n", ["a"]],
    ["a\r\nb\r\n", ["a", "b"]],
    ["a\n\n", ["a", ""]],
  ])("%j", (text, lines) => expect(splitLines(text)).toEqual(lines));
});

describe("lineDiff", () => {
  it.each([
    ["identical texts are all unchanged", "a\nb\nc\n", "a\nb\nc\n", [" a", " b", " c"]],
    ["CR LF against LF is no change", "a\r\nb\r\n", "a\nb", [" a", " b"]],
    ["a new file diffs against empty", "", "x\ny\n", ["+x", "+y"]],
    ["a removed file", "x\n", "", ["-x"]],
    ["common ends kept around a changed middle", "h\nold\nt\n", "h\nnew\nt\n", [" h", "-old", "+new", " t"]],
    ["an inserted line", "a\nc\n", "a\nb\nc\n", [" a", "+b", " c"]],
    ["deletion is preferred when the table ties", "a\nx\nb\n", "a\ny\nb\n", [" a", "-x", "+y", " b"]],
    ["the subsequence is kept inside the middle", "s\n1\n2\n3\ne\n", "s\n2\n9\n3\n4\ne\n", [" s", "-1", " 2", "+9", " 3", "+4", " e"]],
  ])("%s", (_name, before, after, expected) => expect(show(before, after)).toEqual(expected));

  it("shows all deletions then all additions when the middles are too big to compare", () => {
    const lines = (prefix: string) => Array.from({ length: 3000 }, (_, i) => `${prefix}${i}`).join("\n");
    // 3000 × 3000 = 9,000,000 pairs, over the limit; a shared line in the middle must not be matched.
    const before = `top\n${lines("a")}\nshared\nbottom`;
    const after = `top\n${lines("b")}\nshared2\nbottom`;
    expect(3001 * 3001).toBeGreaterThan(MAX_DIFF_CELLS);
    const diff = lineDiff(before, after);
    expect(diff[0]).toEqual({ mark: " ", text: "top" });
    expect(diff.at(-1)).toEqual({ mark: " ", text: "bottom" });
    const middle = diff.slice(1, -1).map((l) => l.mark).join("");
    expect(middle).toBe("-".repeat(3001) + "+".repeat(3001));
  });

  it("still compares middles just under the limit", () => {
    const n = 2000; // 2000 × 2000 = 4,000,000 cells: allowed
    const before = Array.from({ length: n }, (_, i) => (i === 1000 ? "keep" : `a${i}`)).join("\n");
    const after = Array.from({ length: n }, (_, i) => (i === 1000 ? "keep" : `b${i}`)).join("\n");
    const diff = lineDiff(before, after);
    expect(diff.filter((l) => l.mark === " ").map((l) => l.text)).toEqual(["keep"]);
  });
});
