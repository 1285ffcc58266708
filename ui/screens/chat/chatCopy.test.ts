import { describe, expect, it } from "vitest";
import { blockingProblems, fixSentence, problemText, withStop } from "./configFix";
import { allowOnceLine, permissionSummary } from "./decisions";

describe("permission card words", () => {
  it.each([
    ["Bash", "Ada", "Allowing lets Ada run this command once."],
    ["MultiEdit", undefined, "Allowing lets the agent edit this file once."],
    ["mcp__github__create_issue", "Ada", "Allowing lets Ada use Create Issue once."],
    ["Glob", "Ada", "Allowing lets Ada use Glob once."],
  ])("%s", (tool, agent, line) => {
    expect(allowOnceLine(agent, tool)).toBe(line);
  });

  it("summarises from the daemon's summary, else the first useful input member", () => {
    expect(permissionSummary({ input_summary: "  ls -la  ", tool_input: { command: "x" } })).toBe("ls -la");
    expect(permissionSummary({ input_summary: "", tool_input: { path: "", url: "https://a.b" } })).toBe("https://a.b");
    expect(permissionSummary({ input_summary: "", tool_input: {} })).toBe("");
  });
});

describe("configuration problems", () => {
  it("ends reason and effect with a full stop unless they already close", () => {
    expect(withStop("bad value")).toBe("bad value.");
    expect(withStop("really?")).toBe("really?");
    expect(problemText({ field: "engine", reason: "unknown runtime", effect: "the agent cannot start." })).toBe(
      "unknown runtime. the agent cannot start.",
    );
  });

  it.each([
    ["no reply", null, []],
    ["a reply without a list", { config_errors: "broken" }, []],
    [
      "records that do not block, lack a field, or are not records",
      { config_errors: [{ field: "a", reason: "r", blocks_start: false }, { reason: "r", blocks_start: true }, "x", null] },
      [],
    ],
    [
      "a record without an effect and with a reason that is not text",
      { config_errors: [{ field: "engine", reason: 3, blocks_start: true }] },
      [{ field: "engine", reason: "", effect: "", blocks_start: true }],
    ],
  ])("keeps only blocking records from %s", (_name, reply, expected) => {
    expect(blockingProblems(reply)).toEqual(expected);
  });

  const tail = ", then start Ada.";
  it.each([
    [
      "one dotted field",
      [{ field: "model.name", reason: "r", effect: "e" }],
      "Open quor.yaml and correct model.name as its line above says, then start Ada.",
    ],
    [
      "one block that is the only record",
      [{ field: "channels", reason: "r", effect: "e" }],
      "Open quor.yaml and write channels back as a block of settings (indented key: value lines), then start Ada. Deleting it is not a fix: Ada would start on default settings, without what it held.",
    ],
    [
      "both kinds with one plain field among others",
      [
        { field: "engine", reason: "r", effect: "e" },
        { field: "a.b", reason: "r", effect: "e" },
      ],
      "Open quor.yaml and correct engine, a.b as their lines above say, then start Ada. Deleting engine is not a fix: Ada would start on default settings, without what it held.",
    ],
    [
      "several blocks and a dotted field",
      [
        { field: "a.b", reason: "r", effect: "e" },
        { field: "tools", reason: "r", effect: "e" },
        { field: "skills", reason: "r", effect: "e" },
      ],
      "Open quor.yaml and correct a.b as its line above says, and write each of tools, skills back as a block of settings (indented key: value lines), then start Ada. Deleting any of them is not a fix: Ada would start on default settings, without what they held.",
    ],
  ])("%s", (_name, problems, sentence) => {
    expect(fixSentence(problems, tail, "Ada")).toBe(sentence);
  });
});
