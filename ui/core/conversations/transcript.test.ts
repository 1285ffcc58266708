import { describe, expect, it, vi } from "vitest";
import type { HistoryOptions } from "../api/types";
import { manualClock } from "../testing/manualClock";
import type { ToolCallRecord } from "../toolCalls";
import { withCallFrame } from "./liveCalls";
import type { Routine } from "./lists";
import { nextRunOf, onRecordText, routineForKey, runStory, selectedRunIndex } from "./report";
import { appendNewer, currentStepText, dayLabel, durationText, readHistoryPage } from "./transcript";
import { TranscriptLoader } from "./transcriptLoader";

const msg = (seq: number, role = "assistant") => ({ message_id: `m${seq}`, seq, role, content: `message ${seq}`, created_at: "2024-05-01T10:00:00Z" });
const page = (from: number, count: number) => Array.from({ length: count }, (_, i) => msg(from + i));
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("history pages", () => {
  it("keeps messages with a numeric seq, in order and once each", () => {
    expect(readHistoryPage([msg(3), { ...msg(1), seq: undefined }, msg(2), { ...msg(3), content: "dup" }, "x", msg(1)]).map((m) => m.seq)).toEqual([1, 2, 3]);
    expect(readHistoryPage({ not: "a list" })).toEqual([]);
  });

  it("adds nothing for a poll reply that repeats seq numbers already shown", () => {
    const shown = readHistoryPage(page(1, 3));
    expect(appendNewer(shown, readHistoryPage(page(2, 2)))).toBe(shown);
    expect(appendNewer(shown, readHistoryPage(page(2, 3))).map((m) => m.seq)).toEqual([1, 2, 3, 4]);
  });
});

function loaderWith(reply: (options: HistoryOptions) => Promise<unknown>, follow = true) {
  const clock = manualClock();
  const calls: HistoryOptions[] = [];
  const onNewMessages = vi.fn();
  const loader = new TranscriptLoader("conv-1", { clock, getHistory: (_id, o) => (calls.push(o), reply(o)), onNewMessages }, follow);
  return { clock, calls, loader, onNewMessages };
}

describe("the transcript loader", () => {
  it.each([
    [100, true],
    [99, false],
  ])("a first page of %i messages offers older ones: %s", async (count, more) => {
    const { loader, calls } = loaderWith(async () => page(1, count), false);
    loader.start();
    await flush();
    expect(calls[0]).toEqual({ latest: true, limit: 100, includeTools: true });
    expect([loader.view.getState().more, loader.view.getState().messages.length]).toEqual([more, count]);
  });

  it("loads earlier messages before the lowest seq and puts them first", async () => {
    const { loader, calls } = loaderWith(async (o) => (o.beforeSeq ? page(1, 40) : page(101, 100)), false);
    loader.start();
    await flush();
    loader.loadEarlier();
    await flush();
    expect(calls[1]).toEqual({ beforeSeq: 101, limit: 100, includeTools: true });
    const s = loader.view.getState();
    expect([s.messages[0].seq, s.messages.length, s.more]).toEqual([1, 140, false]);
  });

  it("drops a reply that comes after the view moved on", async () => {
    let answer: (v: unknown) => void = () => {};
    const { loader } = loaderWith(() => new Promise((r) => (answer = r)), false);
    loader.start();
    loader.stop();
    answer(page(1, 5));
    await flush();
    expect(loader.view.getState()).toMatchObject({ loaded: false, messages: [] });
  });

  it("asks for newer messages every 3 s, one request at a time, and says when new ones came", async () => {
    let newest = 3;
    let hold: Promise<void> | null = null;
    const { loader, calls, clock, onNewMessages } = loaderWith(async (o) => {
      if (hold) await hold;
      return o.afterSeq !== undefined ? page(o.afterSeq - 1, newest - o.afterSeq + 2) : page(1, newest);
    });
    loader.start();
    await flush();
    expect(onNewMessages).not.toHaveBeenCalled();
    clock.advance(3_000);
    await flush();
    expect(calls[1]).toEqual({ afterSeq: 3, limit: 100, includeTools: true });
    expect(onNewMessages).not.toHaveBeenCalled();
    newest = 5;
    let release: () => void = () => {};
    hold = new Promise((r) => (release = r));
    clock.advance(3_000);
    clock.advance(30_000);
    await flush();
    expect(calls).toHaveLength(3);
    release();
    await flush();
    expect(loader.view.getState().messages.map((m) => m.seq)).toEqual([1, 2, 3, 4, 5]);
    expect(onNewMessages).toHaveBeenCalledTimes(1);
    loader.stop();
  });

  it("offers older messages when the first page comes with a later poll, after the first request failed", async () => {
    let fail = true;
    const { loader, clock } = loaderWith(async () => {
      if (fail) throw new Error("daemon away");
      return page(101, 100);
    });
    loader.start();
    await flush();
    expect(loader.view.getState().error).toBe("daemon away");
    fail = false;
    clock.advance(3_000);
    await flush();
    expect(loader.view.getState()).toMatchObject({ more: true, error: null });
    loader.stop();
  });

  it("keeps what it shows when a request fails, and says why", async () => {
    let fail = false;
    const { loader, clock } = loaderWith(async () => {
      if (fail) throw new Error("daemon away");
      return page(1, 2);
    });
    loader.start();
    await flush();
    fail = true;
    clock.advance(3_000);
    await flush();
    expect(loader.view.getState()).toMatchObject({ error: "daemon away" });
    expect(loader.view.getState().messages).toHaveLength(2);
    loader.stop();
  });
});

describe("a running turn", () => {
  it.each([
    [42, "42s"],
    [65, "1m 05s"],
    [3_600 + 5 * 60, "1h 5m"],
  ])("%i seconds read %s", (s, text) => expect(durationText(s)).toBe(text));

  it("names the newest running call with its detail and time", () => {
    const calls: ToolCallRecord[] = [
      { name: "Read", status: "done", brief: { kind: "read", key: "/a.md" } },
      { name: "Bash", status: "running", startedAt: 1_000, brief: { kind: "command", key: `npm   run\n${"x".repeat(80)}` } },
    ];
    expect(currentStepText(calls, 66_000)).toBe(`Bash · npm run ${"x".repeat(51)}… · 1m 05s`);
    expect(currentStepText([calls[0]], 0)).toBeNull();
  });

  it("follows the calls of its own session from the socket's frames", () => {
    let calls: readonly ToolCallRecord[] = [];
    const feed = (frame: Record<string, unknown>) => (calls = withCallFrame(calls, { session_slug: "telegram-1", ...frame } as never, "telegram-1", 5));
    feed({ event_type: "ToolCall", tool_name: "Read", tool_use_id: "u1", tool_input: { file_path: "/x" } });
    feed({ event_type: "ToolCall", tool_name: "Read", tool_use_id: "u1" });
    feed({ event_type: "ToolCall", tool_name: "Bash" });
    feed({ event_type: "ToolCall", tool_name: "Grep", tool_use_id: "u9", session_slug: "main" });
    feed({ event_type: "ToolResult", tool_use_id: "u1", is_error: true });
    feed({ event_type: "ToolResult", tool_name: "Bash" });
    expect(calls.map((c) => [c.name, c.status])).toEqual([
      ["Read", "error"],
      ["Bash", "done"],
    ]);
  });

  it("labels days as Today, Yesterday or the short date", () => {
    const now = Date.parse("2024-05-07T12:00:00Z");
    expect([dayLabel(now - 3_600_000, now, "UTC"), dayLabel(now - 86_400_000, now, "UTC"), dayLabel(now - 3 * 86_400_000, now, "UTC")]).toEqual(["Today", "Yesterday", "Sat 4 May"]);
  });
});

describe("the routine report", () => {
  const r = (extra: Partial<Routine>): Routine => ({ name: "news", source: "user", enabled: true, held: false, recent: [], ...extra });
  const now = Date.parse("2024-05-07T12:00:00Z");

  it("finds the routine a key names", () => {
    const list = [r({ name: "x", source: "agent" }), r({ name: "x" }), r({ name: "y", source: "agent" })];
    expect([routineForKey(list, "schedule:x"), routineForKey(list, "x"), routineForKey(list, "y"), routineForKey(list, "z")]).toEqual([list[0], list[1], list[2], null]);
  });

  it.each([
    ["a finished one-off", r({ source: "agent", kind: "once", status: "done" }), { kind: "text", text: "None: it was set to run once" }],
    ["an agent routine's problem", r({ source: "agent", problem: "x" }), { kind: "text", text: "Not until the problem is fixed" }],
    ["a user routine's problem", r({ problem: "x" }), { kind: "text", text: "Not until it is fixed" }],
    ["held", r({ source: "agent", held: true }), { kind: "text", text: "Held while agent schedules are turned off in Settings" }],
    ["waiting", r({ waiting_for: "Waiting for Wi-Fi" }), { kind: "text", text: "Waiting for Wi-Fi" }],
    ["by hand only", r({}), { kind: "text", text: "Only when started by hand" }],
    ["off", r({ enabled: false }), { kind: "text", text: "Turned off" }],
    ["a quarter through", r({ last_run_at: "2024-05-07T11:00:00Z", next_run: "2024-05-07T15:00:00Z" }), { kind: "time", at: Date.parse("2024-05-07T15:00:00Z"), share: 0.25, paused: false }],
    ["no run yet: an hour before the next", r({ next_run: "2024-05-07T12:30:00Z" }), { kind: "time", at: Date.parse("2024-05-07T12:30:00Z"), share: 0.5, paused: false }],
  ])("next run: %s", (_name, routine, next) => {
    expect(nextRunOf(routine, now, true)).toEqual(next);
  });

  it("tells each run's story and counts what is on record", () => {
    const agentOwn = r({ source: "agent", origin_label: "Telegram" });
    expect(runStory({ outcome: "failed" }, r({}), "Ana")).toBe("The run failed without saying why.");
    expect(runStory({ outcome: "reported" }, agentOwn, "Ana")).toBe("What Ana said stays in Telegram.");
    expect(runStory({ outcome: "quiet" }, r({}), "Ana")).toBe("Ana had nothing to report.");
    expect(runStory({ outcome: "stopped" }, r({}), "Ana")).toBe("Stopped before it finished.");
    expect(onRecordText([])).toBe("No runs yet");
    expect(onRecordText([{ outcome: "reported" }])).toBe("1 run: 1 reported back");
    expect(onRecordText([{ outcome: "reported" }, { outcome: "failed" }, { outcome: "reported" }])).toBe("3 runs: 2 reported back, 1 failed");
    const detail = { ...r({}), runs: [{ started_at: "a" }, { started_at: "b" }] };
    expect([selectedRunIndex(detail, null), selectedRunIndex(detail, "a"), selectedRunIndex(detail, "gone"), selectedRunIndex(null, null)]).toEqual([1, 0, 1, -1]);
  });
});
