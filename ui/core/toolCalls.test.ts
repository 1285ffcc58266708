import { describe, expect, it } from "vitest";
import { BRIEF_MAX_BYTES, briefOf, cutText, keyField, lineCount, toolKind, type ToolBrief } from "./toolCalls";

const bytes = (brief: ToolBrief) => new TextEncoder().encode(JSON.stringify(brief)).length;

describe("toolKind", () => {
  it.each([
    ["Read", "read"],
    ["NotebookRead", "read"],
    ["Grep", "search"],
    ["Glob", "search"],
    ["LS", "search"],
    ["Bash", "command"],
    ["Edit", "edit"],
    ["MultiEdit", "edit"],
    ["NotebookEdit", "edit"],
    ["Write", "write"],
    ["WebFetch", "fetch"],
    ["WebSearch", "web"],
    ["mcp__tamsel_plan__update_plan", "plan"],
    ["Task", "subagent"],
    ["Agent", "subagent"],
    ["mcp__inter_agent__open_agent_chat", "ask-agent"],
    ["read", "other"],
    ["toString", "other"],
    ["", "other"],
  ])("%s → %s", (name, kind) => {
    expect(toolKind(name)).toBe(kind);
  });
});

describe("text helpers", () => {
  it.each([
    ["abc", 3, "abc"],
    ["abcd", 3, "ab…"],
    // Code points, not UTF-16 units: an emoji counts once and is never split.
    ["😀😀😀😀", 3, "😀😀…"],
    ["😀😀😀", 3, "😀😀😀"],
  ])("cutText(%j, %i) = %j", (text, max, want) => {
    expect(cutText(text, max)).toBe(want);
  });

  it.each([
    [undefined, 0],
    ["", 0],
    ["one", 1],
    ["a\nb\nc", 3],
    ["a\n", 2],
    [42, 0],
  ])("lineCount(%j) = %i", (value, want) => {
    expect(lineCount(value)).toBe(want);
  });
});

describe("briefOf", () => {
  it.each<[string, string, unknown, ToolBrief]>([
    ["missing input", "Bash", undefined, { kind: "command" }],
    ["array input", "Read", ["/a"], { kind: "read" }],
    ["string input", "Read", "/a", { kind: "read" }],
    ["read", "Read", { file_path: "/home/u/src/main.ts" }, { kind: "read", key: "/home/u/src/main.ts", file: "main.ts" }],
    ["command with description", "Bash", { command: "ls -la", description: "List files" }, { kind: "command", key: "ls -la", description: "List files" }],
    ["description ignored outside commands", "Read", { path: "/x/y", description: "d" }, { kind: "read", key: "/x/y", file: "y" }],
    ["empty key members skipped", "Grep", { command: "", pattern: "TODO", path: "src" }, { kind: "search", key: "src", file: "src" }],
    ["key order: pattern before url", "Other", { url: "https://u", pattern: "p" }, { kind: "other", key: "p" }],
    ["windows path", "Write", { file_path: "C:\\Users\\me\\notes.txt", content: "a\nb" }, { kind: "write", key: "C:\\Users\\me\\notes.txt", file: "notes.txt", added: 2 }],
    ["only separators", "Read", { file_path: "///" }, { kind: "read", key: "///", file: "///" }],
    ["notebook path", "NotebookEdit", { notebook_path: "/n/book.ipynb" }, { kind: "edit", file: "book.ipynb" }],
    ["edit counts", "Edit", { file_path: "a.ts", old_string: "x", new_string: "1\n2\n3" }, { kind: "edit", key: "a.ts", file: "a.ts", added: 3, removed: 1 }],
    ["edit with empty new string", "Edit", { file_path: "a.ts", old_string: "x\ny", new_string: "" }, { kind: "edit", key: "a.ts", file: "a.ts", added: 0, removed: 2 }],
    ["edit without strings", "Edit", { file_path: "a.ts", new_string: 5 }, { kind: "edit", key: "a.ts", file: "a.ts" }],
    [
      "multi edit sums object entries",
      "MultiEdit",
      { file_path: "a.ts", edits: [{ old_string: "a", new_string: "b\nc" }, "junk", { new_string: "d" }] },
      { kind: "edit", key: "a.ts", file: "a.ts", added: 3, removed: 1 },
    ],
    ["write without content", "Write", { file_path: "a.ts" }, { kind: "write", key: "a.ts", file: "a.ts", added: 0 }],
    ["subagent", "Task", { description: "Find the bug", subagent_type: "general" }, { kind: "subagent", task: { description: "Find the bug", type: "general" } }],
    ["subagent without type", "Agent", { description: "Look", subagent_type: "" }, { kind: "subagent", task: { description: "Look" } }],
    ["subagent without description", "Task", { subagent_type: "x" }, { kind: "subagent" }],
    ["ask agent strips prefix", "mcp__inter_agent__open_agent_chat", { agent: "agent:scout", goal: "Check prices" }, { kind: "ask-agent", ask: { agent: "scout", goal: "Check prices" } }],
    ["ask agent without goal", "mcp__inter_agent__open_agent_chat", { agent: "agent:scout" }, { kind: "ask-agent" }],
    ["ask agent with bare prefix", "mcp__inter_agent__open_agent_chat", { agent: "agent:", goal: "g" }, { kind: "ask-agent" }],
    ["unknown tool still gets key and file", "mcp__x__y", { path: "/a/b.txt" }, { kind: "other", key: "/a/b.txt", file: "b.txt" }],
  ])("%s", (_label, name, input, want) => {
    expect(briefOf(name, input)).toEqual(want);
  });

  it("builds plan briefs: 20 valid steps kept, invalid skipped, statuses normalised, never shrunk", () => {
    const steps = [
      "junk",
      { label: "" },
      { status: "completed" },
      ...Array.from({ length: 25 }, (_, i) => ({
        label: `Step ${i} ${"x".repeat(60)}`,
        status: i === 0 ? "completed" : i === 1 ? "in_progress" : i === 2 ? "blocked" : undefined,
      })),
    ];
    const brief = briefOf("mcp__tamsel_plan__update_plan", { title: "Ship it", steps });
    expect(brief.kind).toBe("plan");
    expect(brief.plan?.title).toBe("Ship it");
    expect(brief.plan?.steps).toHaveLength(20);
    expect(brief.plan?.steps[0]).toEqual({ label: `Step 0 ${"x".repeat(60)}`, status: "completed" });
    expect(brief.plan?.steps.slice(1, 4).map((s) => s.status)).toEqual(["in_progress", "pending", "pending"]);
    expect(bytes(brief)).toBeGreaterThan(BRIEF_MAX_BYTES);
  });

  it("cuts long fields to their limits", () => {
    const brief = briefOf("Task", { description: "d".repeat(200), subagent_type: "t".repeat(100) });
    expect(Array.from(brief.task!.description)).toHaveLength(120);
    expect(brief.task!.description.endsWith("…")).toBe(true);
    expect(Array.from(brief.task!.type!)).toHaveLength(60);
    expect(Array.from(briefOf("Read", { file_path: "f".repeat(300) }).file!)).toHaveLength(100);
  });

  it("shrinks a huge command to at most 300 bytes, key first", () => {
    const brief = briefOf("Bash", { command: "echo ".repeat(2000), description: "Prints a lot of text" });
    expect(bytes(brief)).toBeLessThanOrEqual(BRIEF_MAX_BYTES);
    expect(brief.key?.endsWith("…")).toBe(true);
    // key alone fits at 120 code points, so the description survives whole.
    expect(brief.description).toBe("Prints a lot of text");
  });

  it("shrinks multi-byte text by its UTF-8 size and drops fields that cannot shrink further", () => {
    const wide = "日本語".repeat(60); // 180 code points, 540 bytes
    const brief = briefOf("Bash", { command: wide, description: wide });
    expect(bytes(brief)).toBeLessThanOrEqual(BRIEF_MAX_BYTES);
    const ask = briefOf("mcp__inter_agent__open_agent_chat", { agent: "a".repeat(60), goal: "目".repeat(120), path: "p/" + "長".repeat(90) });
    expect(bytes(ask)).toBeLessThanOrEqual(BRIEF_MAX_BYTES);
    expect(ask.key).toBeUndefined(); // cut down and finally dropped before the goal is touched
    expect(ask.ask?.agent).toBe("a".repeat(60)); // never part of the shrinking
  });
});

describe("keyField", () => {
  it.each([
    [{ name: "Bash", brief: { kind: "command", key: "ls" } as ToolBrief }, "ls"],
    [{ name: "Task", brief: { kind: "subagent", task: { description: "Dig" } } as ToolBrief }, "Dig"],
    [{ name: "x", brief: { kind: "ask-agent", ask: { agent: "a", goal: "Goal" } } as ToolBrief }, "Goal"],
    [{ name: "p", brief: { kind: "plan", plan: { title: "Plan", steps: [] } } as ToolBrief }, "Plan"],
    [{ name: "p", brief: { kind: "other" } as ToolBrief }, ""],
    [{ name: "Read", input: { file_path: "/a/b" } }, "/a/b"],
    [{ name: "Read" }, ""],
  ])("%j → %j", (call, want) => {
    expect(keyField(call)).toBe(want);
  });
});
