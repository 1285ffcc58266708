import { describe, expect, it } from "vitest";
import { appendLive, codePointOffsetToIndex, liveTextOf, smartAppend, stripLoadSentinels } from "./text";
import joins from "./textJoins.fixture.json";

describe("smartAppend", () => {
  it.each([
    ["", "b", "b"],
    ["a", "", "a"],
    ["Hello", " world", "Hello world"],
    ["Done.", "Next step", "Done.\n\nNext step"],
    ["Done.  ", "## Title", "Done.  \n\n## Title"],
    ["Look:", "- item", "Look:\n\n- item"],
    ["Wow!", "✅ passed", "Wow!\n\n✅ passed"],
    ["Wow!", "élan", "Wow!élan"],
    ["Wow!", "Élan", "Wow!\n\nÉlan"],
    ["Result:", "0 errors", "Result:0 errors"],
    ["e.g.", "5 apples", "e.g.\n\n5 apples"],
    ["line\n", "Next", "line\nNext"],
    ["Done.", "\nNext", "Done.\nNext"],
    ["| a | b |", "| c | d |", "| a | b |\n| c | d |"],
    ["|---|---|", "| c |", "|---|---|\n| c |"],
    ["| a | b |", " and more", "| a | b | and more"],
    ["| a | b", " |", "| a | b |"],
    ["| a | b", "| c", "| a | b| c"],
    ["text |", "| c |", "text |\n| c |"],
    ["Table:", "| a |", "Table:\n\n| a |"],
    ["The end.", "| a |", "The end.\n\n| a |"],
  ])("%j + %j → %j", (a, b, out) => {
    expect(smartAppend(a, b)).toBe(out);
  });

  it("appendLive gives exactly what smartAppend gives, piece by piece", () => {
    const pieces = [
      "Intro", " text.", "Next", " part:", "\n", "| h1 | h2 |", "|---|---|", "| 1 | 2", " |", "| 3 | 4 |",
      "  ", "Done!", "  ", "* bullet", "\n\n", "   ", "🔴 red", " 😀", "end.", "  \n  ", "Then",
    ];
    let plain = "";
    let live = liveTextOf("");
    for (const p of pieces) {
      plain = smartAppend(plain, p);
      live = appendLive(live, p);
      expect(live.text).toBe(plain);
      // A tail rebuilt from the whole text must agree with the incremental one.
      expect(live.tail).toEqual(liveTextOf(live.text).tail);
    }
  });
});

describe("stripLoadSentinels", () => {
  it.each([
    ["", ""],
    ["plain text", "plain text"],
    ["before ⟦load: notes.md⟧after", "before after"],
    ["a [[load: x.md]] b [[ LOAD : y ]] c", "a  b  c"],
    ["reading [[lo", "reading "],
    ["reading [[load: notes.m", "reading "],
    ["reading [[load: notes.md]", "reading "],
    ["reading ⟦loa", "reading "],
    ["array[", "array"],
    ["keep [[note]] here", "keep [[note]] here"],
    ["keep [x] here", "keep [x] here"],
  ])("%j → %j", (text, out) => {
    expect(stripLoadSentinels(text)).toBe(out);
  });
});

describe("codePointOffsetToIndex", () => {
  it.each([
    ["abc", 0, 0],
    ["abc", -3, -3],
    ["abc", 2, 2],
    ["a😀b", 2, 3],
    ["a😀b", 3, 4],
    ["😀😀", 1, 2],
    ["ab", 5, 5],
    ["😀", 3, 4],
  ])("(%j, %d) → %d", (text, offset, index) => {
    expect(codePointOffsetToIndex(text, offset)).toBe(index);
  });
});

describe("pieces the daemon sends joined", () => {
  // The daemon joins a piece to the one queued before it only when the page
  // would have put nothing between them: receiving both at once must read the same.
  const pieces = joins.pieces as [string, boolean][];
  const joined = pieces.filter(([, ok]) => ok).map(([p]) => p);
  const tails = ["", "Done.", "Look:", "word", "| a | b |", "| a |\n|---|", "|---|", "line\n", "**bold**", "text  "];

  it("reads the same as the pieces one by one", () => {
    const differing: string[] = [];
    for (const tail of tails) {
      // A head the page's trimStart empties takes no further piece on the daemon's side.
      for (const [head] of pieces.filter(([p]) => p.trimStart() !== "")) {
        for (const piece of joined) {
          if (smartAppend(smartAppend(tail, head), piece) !== smartAppend(tail, head + piece)) differing.push(JSON.stringify([tail, head, piece]));
        }
      }
    }
    expect(joined.length).toBeGreaterThan(5);
    expect(differing).toEqual([]);
  });

  it("would read differently for a piece the daemon keeps apart", () => {
    const apart = pieces.filter(([p, ok]) => !ok && !p.startsWith("\u00a0")).map(([p]) => p);
    const heads = ["end.", "| a |"];
    const same = apart.filter((piece) =>
      tails.every((tail) => heads.every((head) => smartAppend(smartAppend(tail, head), piece) === smartAppend(tail, head + piece))),
    );
    expect(same).toEqual([]);
  });
});
