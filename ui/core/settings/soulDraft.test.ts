import { describe, expect, it } from "vitest";
import { nextSoulDraft, soulView } from "./soulDraft";

describe("the soul draft", () => {
  it.each([
    ["no draft shows the file", "F", undefined, { text: "F", dirty: false, fileChanged: false, dropDraft: false }],
    ["a draft equal to the file is dropped", "F", { text: "F", base: "old" }, { text: "F", dirty: false, fileChanged: false, dropDraft: true }],
    ["a draft over an unchanged file", "F", { text: "D", base: "F" }, { text: "D", dirty: true, fileChanged: false, dropDraft: false }],
    ["a draft over a file the agent rewrote", "F2", { text: "D", base: "F" }, { text: "D", dirty: true, fileChanged: true, dropDraft: false }],
    ["a draft that does not say what it began from", "F", { text: "D" }, { text: "D", dirty: true, fileChanged: true, dropDraft: false }],
  ])("%s", (_name, file, draft, expected) => {
    expect(soulView(file, draft)).toEqual(expected);
  });

  it("keeps the text it started from through further edits, and ends when the text is back to the file", () => {
    const first = nextSoulDraft("D1", "F", undefined);
    expect(first).toEqual({ text: "D1", base: "F" });
    // The file moved on meanwhile: the draft still remembers where it began.
    const second = nextSoulDraft("D2", "F2", first);
    expect(second).toEqual({ text: "D2", base: "F" });
    expect(nextSoulDraft("F2", "F2", second)).toBeUndefined();
  });
});
