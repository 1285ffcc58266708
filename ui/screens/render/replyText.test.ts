import { describe, expect, it } from "vitest";
import {
  codeForClipboard,
  commandLineStarts,
  holdBackIncompleteTables,
  isQuietText,
  repairSquashedTables,
  splitCharts,
} from "./replyText";

describe("repairSquashedTables", () => {
  it.each([
    ["separator cells mark the row width", "| a | b | --- | --- | 1 | 2 |", "| a | b |\n| --- | --- |\n| 1 | 2 |"],
    ["an incomplete last row is dropped", "| a | b | --- | --- | 1 | 2 | 3 |", "| a | b |\n| --- | --- |\n| 1 | 2 |"],
    [
      "rows glued with a blank seam split at the seam",
      "| a | b | |---|---| | 1 | 2 |",
      "| a | b |\n| --- | --- |\n| 1 | 2 |",
    ],
    ["empty cells split a wide line", "| a | b || c | d || e | f |", "| a | b |\n| c | d |\n| e | f |"],
  ])("%s", (_name, input, expected) => {
    expect(repairSquashedTables(input)).toBe(expected);
  });

  it.each([
    ["a single separator cell is not a width", "| a | --- | b |"],
    ["four cells with an empty one stay", "| a | | b | c |"],
    ["plain prose", "no table here"],
    [
      "a well-formed table with empty cells stays as written",
      "| h1 | h2 | h3 | h4 | h5 |\n|---|---|---|---|---|\n| x | | y | | z |",
    ],
    ["a squashed line inside a code fence stays", "```\n| a | b | --- | --- | 1 | 2 |\n```"],
    ["a squashed line inside a tilde fence stays", "~~~md\n| a | b || c | d || e | f |\n~~~"],
  ])("leaves alone: %s", (_name, input) => {
    expect(repairSquashedTables(input)).toBe(input);
  });

  it("repairs after a closed fence but not inside it", () => {
    const input = "```\n| a | b | --- | --- | 1 | 2 |\n```\n| x | y | --- | --- | 3 | 4 |";
    expect(repairSquashedTables(input)).toBe(
      "```\n| a | b | --- | --- | 1 | 2 |\n```\n| x | y |\n| --- | --- |\n| 3 | 4 |",
    );
  });
});

describe("holdBackIncompleteTables", () => {
  it.each([
    ["a lone header row waits for its separator", "Intro\n| a | b |", "Intro"],
    ["a header with a half separator waits whole", "Intro\n| a | b |\n|---|--", "Intro"],
    ["an unfinished trailing row is dropped", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 |", "| a | b |\n|---|---|\n| 1 | 2 |"],
    ["an unfinished row inside a table is skipped", "| a | b |\n|---|---|\n| 1\n| 2 | 3 |", "| a | b |\n|---|---|\n| 2 | 3 |"],
    ["a complete table stays", "| a | b |\n|---|---|\n| 1 | 2 |", "| a | b |\n|---|---|\n| 1 | 2 |"],
    ["code fences are not tables", "```\n| a\n```", "```\n| a\n```"],
  ])("%s", (_name, input, expected) => {
    expect(holdBackIncompleteTables(input)).toBe(expected);
  });
});

describe("splitCharts", () => {
  it("cuts chart blocks out and keeps the text around them", () => {
    const text = 'Before\n\n```chart\n{"type":"bar","data":[{"label":"a","value":1}]}\n```\n\nAfter';
    expect(splitCharts(text)).toEqual([
      { kind: "text", text: "Before" },
      { kind: "chart", chart: { type: "bar", data: [{ label: "a", value: 1 }] } },
      { kind: "text", text: "After" },
    ]);
  });

  it("shows a body that is not JSON as a json code block", () => {
    expect(splitCharts("```chart\nnot json\n```")).toEqual([{ kind: "text", text: "```json\nnot json\n```" }]);
  });

  it("leaves other fences in the text", () => {
    expect(splitCharts("```js\nx\n```")).toEqual([{ kind: "text", text: "```js\nx\n```" }]);
  });
});

describe("isQuietText", () => {
  it.each([
    ["**HEARTBEAT_OK**.", true],
    ["`__SILENT__`", true],
    ["  HEARTBEAT_OK!  ", true],
    ["~__SILENT__~", true],
    ["HEARTBEAT_OK and more", false],
    ["SILENT", false],
    ["", false],
  ])("%j → %s", (text, quiet) => {
    expect(isQuietText(text)).toBe(quiet);
  });
});

describe("shell code blocks", () => {
  it("marks only command starts, not continuations or blank lines", () => {
    expect(commandLineStarts("make \\\n  -j2\n\nls | \n  wc -l\necho done")).toEqual([true, false, false, true, false, true]);
  });

  it("copies without one trailing newline", () => {
    expect(codeForClipboard("a\n\n")).toBe("a\n");
    expect(codeForClipboard("a")).toBe("a");
  });
});
