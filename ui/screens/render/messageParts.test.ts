import { describe, expect, it } from "vitest";
import type { Message } from "../../core/store/types";
import type { ToolCallRecord } from "../../core/toolCalls";
import { canCopyMessage, messageParts, withoutLeadingEmoji } from "./messageParts";

const PLAN = "mcp__tamsel_plan__update_plan";
const plan = (id: string, done: number, total: number): ToolCallRecord => ({
  name: PLAN,
  toolUseId: id,
  status: "done",
  input: {
    steps: Array.from({ length: total }, (_, i) => ({ label: `s${i}`, status: i < done ? "completed" : "pending" })),
  },
});

const msg = (extra: Partial<Message>): Message => ({
  id: "m1",
  role: "assistant",
  content: "",
  timestamp: new Date(0),
  ...extra,
});

const on = { verbose: true, streaming: true };
const kinds = (m: Message, o: Parameters<typeof messageParts>[1] = on) =>
  messageParts(m, o).map((p) => (p.kind === "plan-card" || p.kind === "plan-update" ? `${p.kind}:${p.call.toolUseId}` : p.kind));

describe("messageParts", () => {
  it("shows one plan card with the later state on the plan message, and update lines elsewhere", () => {
    const m = msg({ id: "m1", toolCalls: [plan("p1", 1, 3), plan("p2", 2, 3)] });
    expect(kinds(m, { ...on, planMessageId: "m1" })).toEqual(["plan-card:p2"]);
    expect(kinds(m, { ...on, planMessageId: "other" })).toEqual(["plan-update:p1", "plan-update:p2"]);
  });

  it("hides work and plan updates when work groups are off, but keeps plan cards", () => {
    const m = msg({ content: "Done.", toolCalls: [{ name: "Read", status: "done", input: {} }, plan("p1", 1, 2)] });
    expect(kinds(m, { verbose: false, streaming: true })).toEqual(["plan-card:p1", "text"]);
    expect(kinds(m, { verbose: false, streaming: true, planMessageId: "x" })).toEqual(["text"]);
  });

  it("adds context chips to the last work group, or makes a group of their own", () => {
    const chip = { sourcePath: "notes.md", reason: "", ok: true, detail: "", kind: "read" as const };
    const withWork = messageParts(msg({ content: "x", toolCalls: [{ name: "Bash", status: "done", input: {} }], contextChips: [chip] }), on);
    expect(withWork[0]).toMatchObject({ kind: "work", chips: [chip] });
    const alone = messageParts(msg({ content: "x", contextChips: [chip] }), on);
    expect(alone.map((p) => p.kind)).toEqual(["text", "work"]);
  });

  it("shows live output while streaming, with a caret on the last text, unless live text is off", () => {
    const m = msg({ streaming: true, content: "", streamPreview: "Hello [[load: a.md]]there" });
    const parts = messageParts(m, on);
    expect(parts).toEqual([{ kind: "text", text: "Hello there", caret: true }]);
    expect(messageParts(m, { verbose: true, streaming: false })).toEqual([]);
  });

  it("hides a finished quiet reply and offers no copy for it", () => {
    for (const content of ["**HEARTBEAT_OK**.", "`__SILENT__`"]) {
      const m = msg({ content });
      expect(messageParts(m, on)).toEqual([]);
      expect(canCopyMessage(m)).toBe(false);
    }
    expect(canCopyMessage(msg({ content: "Real answer" }))).toBe(true);
    expect(canCopyMessage(msg({ content: "Real answer", streaming: true }))).toBe(false);
  });
});

describe("withoutLeadingEmoji", () => {
  it.each([
    ["⚠️ Usage limit reached", "Usage limit reached"],
    ["👍🏽✨ Done", "Done"],
    ["👨‍👩‍👧 family", "family"],
    ["3 agents ⚠️", "3 agents ⚠️"],
    ["⚠️ 3 agents", "3 agents"],
  ])("%s", (input, output) => {
    expect(withoutLeadingEmoji(input)).toBe(output);
  });
});
