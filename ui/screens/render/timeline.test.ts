import { describe, expect, it } from "vitest";
import type { ToolCallRecord } from "../../core/toolCalls";
import { buildTimeline, formatDuration, planCardMessageId, prettifyToolName, workLabel } from "./timeline";

const call = (name: string, extra: Partial<ToolCallRecord> = {}): ToolCallRecord => ({
  name,
  status: "done",
  input: {},
  ...extra,
});

const shape = (entries: ReturnType<typeof buildTimeline>) =>
  entries.map((e) => {
    switch (e.kind) {
      case "text":
        return `text:${e.text}`;
      case "work":
        return `work:${e.calls.map((c) => c.toolUseId ?? c.name).join(",")}`;
      case "plan":
        return `plan:${e.call.toolUseId}`;
      case "delegate":
        return `delegate:${e.call.toolUseId}[${e.children.map((c) => c.toolUseId).join(",")}]`;
    }
  });

describe("buildTimeline", () => {
  it("interleaves text and work in the order it happened when every call has a position", () => {
    const text = "Looking first. Then editing. Done.";
    const calls = [
      call("Edit", { toolUseId: "e1", textAt: 28 }),
      call("Read", { toolUseId: "r1", textAt: 14 }),
      call("Grep", { toolUseId: "g1", textAt: 14 }),
    ];
    expect(shape(buildTimeline(text, calls))).toEqual([
      "text:Looking first.",
      "work:r1,g1",
      "text: Then editing.",
      "work:e1",
      "text: Done.",
    ]);
  });

  it("puts all work first as one group when one call lacks a position", () => {
    const calls = [call("Read", { toolUseId: "r1", textAt: 2 }), call("Bash", { toolUseId: "b1" })];
    expect(shape(buildTimeline("Hello", calls))).toEqual(["work:r1,b1", "text:Hello"]);
  });

  it("keeps a position past the end of the text out of the ordered walk", () => {
    const calls = [call("Read", { toolUseId: "r1", textAt: 99 })];
    expect(shape(buildTimeline("Hi", calls))).toEqual(["work:r1", "text:Hi"]);
  });

  it("separates plan and delegation entries from work, and a failed plan counts as work", () => {
    const calls = [
      call("mcp__tamsel_plan__update_plan", { toolUseId: "p1" }),
      call("Task", { toolUseId: "t1", status: "running" }),
      call("mcp__tamsel_plan__update_plan", { toolUseId: "p2", status: "error" }),
    ];
    expect(shape(buildTimeline("", calls))).toEqual(["work:p2", "plan:p1", "delegate:t1[]"]);
  });

  it("routes child calls to their parent, else the newest running sub-agent, else the last work group", () => {
    const withRunning = [
      call("Task", { toolUseId: "t1", status: "done" }),
      call("Task", { toolUseId: "t2", status: "running" }),
      call("Read", { toolUseId: "c1", parentToolUseId: "t1" }),
      call("Read", { toolUseId: "c2", parentToolUseId: "unknown" }),
    ];
    expect(shape(buildTimeline("", withRunning))).toEqual(["delegate:t1[c1]", "delegate:t2[c2]"]);

    const noneRunning = [call("Bash", { toolUseId: "b1" }), call("Read", { toolUseId: "c3", parentToolUseId: "gone" })];
    expect(shape(buildTimeline("", noneRunning))).toEqual(["work:b1,c3"]);

    const nothing = [call("Read", { toolUseId: "c4", parentToolUseId: "gone" })];
    expect(shape(buildTimeline("Text", nothing))).toEqual(["text:Text", "work:c4"]);
  });
});

describe("planCardMessageId", () => {
  it("names the newest message with a plan update that did not fail", () => {
    const plan = (status: ToolCallRecord["status"]) => call("mcp__tamsel_plan__update_plan", { status });
    expect(
      planCardMessageId([
        { id: "a", toolCalls: [plan("done")] },
        { id: "b", toolCalls: [plan("done")] },
        { id: "c", toolCalls: [plan("error")] },
        { id: "d" },
      ]),
    ).toBe("b");
    expect(planCardMessageId([{ id: "x", toolCalls: [call("Read")] }])).toBeNull();
  });
});

describe("prettifyToolName", () => {
  it.each([
    ["Agent", "Subagent"],
    ["Task", "Subagent"],
    ["SkillApproval", "Skill approval"],
    ["mcp__github__create_pull_request", "Create Pull Request"],
    ["mcp__github__", "mcp__github__"],
    ["mcp__solo", "mcp__solo"],
    ["Bash", "Bash"],
  ])("%s → %s", (name, pretty) => {
    expect(prettifyToolName(name)).toBe(pretty);
  });
});

describe("workLabel", () => {
  it.each<[string, ToolCallRecord[], number, boolean, string]>([
    ["counts by kind, finished", [call("Read"), call("Read"), call("Bash")], 0, false, "Read 2 files, ran 1 command"],
    ["counts by kind, running", [call("Read"), call("Read"), call("Bash")], 0, true, "Reading 2 files, running 1 command"],
    [
      "one described command, running",
      [call("Bash", { input: { command: "make test", description: "Run the desktop tests" } })],
      0,
      true,
      "Running the desktop tests",
    ],
    [
      "one described command, finished",
      [call("Bash", { input: { command: "make test", description: "Run the desktop tests" } })],
      0,
      false,
      "Ran the desktop tests",
    ],
    [
      "a description starting with another word stays",
      [call("Bash", { input: { command: "x", description: "Quick look at logs" } })],
      0,
      false,
      "Quick look at logs",
    ],
    ["one file read", [call("Read", { input: { file_path: "/a/b/notes.md" } })], 0, true, "Reading notes.md"],
    ["one file written", [call("Write", { input: { file_path: "C:\\x\\out.txt", content: "a" } })], 0, false, "Created out.txt"],
    ["web searches and other tools", [call("WebSearch"), call("WebSearch"), call("mcp__x__do_it"), call("Foo")], 0, false, "Searched the web 2 times, used Do It, used Foo"],
    ["context chips", [call("Grep")], 3, true, "Searching 1 pattern, loading 3 notes"],
    ["only chips", [], 1, false, "Loaded 1 note"],
  ])("%s", (_name, calls, chips, running, label) => {
    expect(workLabel(calls, chips, running)).toBe(label);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0ms"],
    [-5, "0ms"],
    [412.4, "412ms"],
    [1000, "1.0s"],
    [12345, "12.3s"],
  ])("%d → %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});
