import { beforeEach, describe, expect, it } from "vitest";
import type { Message } from "../store/types";
import { manualClock, type ManualClock } from "../testing/manualClock";
import { ChatSession } from "./chatSession";
import { checkedFrame, freshStore, type FreshStore } from "./fakes";
import { handleFrame, type FrameContext } from "./frameHandlers";
import { subscribeTurnEnds } from "./helpers";
import { WATCHDOG_WINDOW_MS } from "./watchdog";

const DESK_KEY = "ana::desk-0123456789ab";

let clock: ManualClock;
let store: FreshStore;
let scrolls: { force: string[]; attention: string[] };
let ctx: FrameContext;
let chats: Map<string, ChatSession>;

beforeEach(() => {
  clock = manualClock();
  store = freshStore();
  store.setState({ fetchedAgents: [{ id: "ana", slug: "ana", name: "Ana", emoji: "", configLoaded: true, status: "running", directory: "", hidden: false, mainHumanOnTelegram: false }] });
  scrolls = { force: [], attention: [] };
  ctx = { store, forceScroll: (k) => scrolls.force.push(k), attentionScroll: (k) => scrolls.attention.push(k) };
  chats = new Map();
});

function chat(key = "ana"): ChatSession {
  let c = chats.get(key);
  if (!c) {
    c = new ChatSession(key, { store, clock });
    chats.set(key, c);
  }
  return c;
}

/** Delivers frames to a chat the way its socket does, then writes the batched text. */
function feed(key: string, ...raws: Record<string, unknown>[]): void {
  for (const raw of raws) {
    const frame = checkedFrame(raw);
    if (frame) handleFrame(chat(key), frame, ctx);
  }
  store.flushStreamed();
}

const S = () => store.getState();
const msgs = (key = "ana"): Message[] => S().agentMessages[key] ?? [];
const replies = (key = "ana") => msgs(key).filter((m) => m.role === "assistant");
const systemTexts = (key = "ana") => msgs(key).filter((m) => m.role === "system").map((m) => m.content);
const thinking = (key = "ana") => S().agentThinking[key] === true;

/** The state right after the user sent a message: thinking, watched. */
function sent(key = "ana", text = "q"): void {
  chat(key).addMessage({ id: `user_${text}`, role: "user", content: text, timestamp: new Date(clock.now()) });
  chat(key).lastSent = text;
  chat(key).setThinking(true);
  chat(key).watchdog.start();
}

describe("a streamed turn", () => {
  it("streams live text into one reply, skips sub-task text, and finalizes it", () => {
    sent();
    feed("ana", { event_type: "TextDelta", text: "Hi", turn_id: "t1" });
    expect(thinking()).toBe(false);
    feed(
      "ana",
      { event_type: "TextDelta", text: " there.", turn_id: "t1" },
      { event_type: "TextDelta", text: "More", turn_id: "t1" },
      { event_type: "TextDelta", text: "ignored", turn_id: "t1", sidechain: true },
    );
    expect(replies()).toHaveLength(1);
    expect(replies()[0]).toMatchObject({ streaming: true, streamPreview: "Hi there.\n\nMore", turnId: "t1" });

    feed("ana", { type: "turn_result", turn_id: "t1", response: "Hi there. More", answer: "More", conversation_id: "c9" });
    expect(replies()[0]).toMatchObject({ streaming: false, content: "Hi there. More", answer: "More" });
    expect(chat().conversationId).toBe("c9");
    expect(chat().lastSent).toBeNull();
    expect(chat().watchdog.active).toBe(false);
  });

  it.each([
    ["turn_result then TurnCompleted", [{ type: "turn_result" }, { event_type: "TurnCompleted" }]],
    ["TurnCompleted then turn_result", [{ event_type: "TurnCompleted" }, { type: "turn_result" }]],
  ])("%s for one turn: the second adds nothing", (_label, frames) => {
    sent();
    feed("ana", { ...frames[0], turn_id: "t7", response: "Answer" });
    const before = msgs();
    feed("ana", { ...frames[1], turn_id: "t7", response: "Answer, again" });
    expect(msgs()).toBe(before);
    expect(replies().map((m) => m.content)).toEqual(["Answer"]);
  });

  it("remembers the last 32 finished turns, oldest forgotten first", () => {
    for (let i = 1; i <= 33; i++) feed("ana", { type: "turn_result", turn_id: `t${i}`, response: `r${i}` });
    // t2 is the oldest of the last 32; t1, the 33rd from the end, is forgotten.
    expect(chat().turnSeen("t2")).toBe(true);
    expect(chat().turnSeen("t1")).toBe(false);
    const count = replies().length;
    feed("ana", { type: "turn_result", turn_id: "t2", response: "again" });
    expect(replies()).toHaveLength(count);
  });

  it("answered then completed: the reply is final at the answer, thinking ends at the completion", () => {
    sent();
    feed("ana", { event_type: "TextDelta", text: "partial", turn_id: "t1" }, { event_type: "TurnAnswered", turn_id: "t1", response: "The answer" });
    expect(replies()[0]).toMatchObject({ streaming: false, content: "The answer" });
    chat().setThinking(true);
    feed("ana", { event_type: "TurnCompleted", turn_id: "t1", response: "The answer" });
    expect(thinking()).toBe(false);
    expect(replies().filter((m) => m.content === "The answer")).toHaveLength(1);
  });

  it("an answered turn whose marker was superseded by a new message no longer ends the thinking", () => {
    sent();
    feed("ana", { event_type: "TurnAnswered", turn_id: "t1", response: "One" });
    chat().answered!.superseded = true;
    chat().setThinking(true);
    feed("ana", { event_type: "TurnCompleted", turn_id: "t1", response: "One" });
    expect(thinking()).toBe(true);
    expect(chat().answered).toBeNull();
  });

  it("places top-level tool calls in the text and settles them at the turn's end", () => {
    sent();
    feed(
      "ana",
      { event_type: "TextDelta", text: "Let me look [[load: a.md]]", turn_id: "t1" },
      { event_type: "ToolCall", tool_name: "Bash", tool_use_id: "u1", tool_input: { command: "ls -la" }, turn_id: "t1" },
      { event_type: "ToolCall", tool_name: "Read", tool_use_id: "u2", parent_tool_use_id: "u1", turn_id: "t1" },
    );
    let calls = replies()[0].toolCalls!;
    expect(calls[0]).toMatchObject({ name: "Bash", status: "running", startedAt: clock.now(), textAt: "Let me look ".length, brief: { kind: "command", key: "ls -la" } });
    expect(calls[1].textAt).toBeUndefined();
    feed("ana", { event_type: "ToolResult", tool_use_id: "u1", is_error: true });
    expect(replies()[0].toolCalls!.map((c) => c.status)).toEqual(["error", "running"]);
    clock.advance(5_000);
    feed("ana", { type: "turn_result", turn_id: "t1", response: "Let me look. Done", tool_text_at: { u1: 11 } });
    calls = replies()[0].toolCalls!;
    expect(calls.map((c) => [c.status, c.textAt])).toEqual([["error", 11], ["done", undefined]]);
    expect(calls[1].endedAt).toBe(clock.now());
  });

  it("a tool result without an id settles the running calls of that tool", () => {
    feed("ana", { event_type: "ToolCall", tool_name: "Read", turn_id: "t1" }, { event_type: "ToolCall", tool_name: "Bash", turn_id: "t1" });
    feed("ana", { event_type: "ToolResult", tool_name: "Read" });
    expect(replies()[0].toolCalls!.map((c) => c.status)).toEqual(["done", "running"]);
  });

  it("cuts frozen steering segments out of the final reply", () => {
    sent("ana", "start");
    feed("ana", { event_type: "TextDelta", text: "Part one.", turn_id: "t1" });
    S().addMidTurnUserMessage("ana", { id: "user_steer_s1", role: "user", content: "also this", timestamp: new Date(), steer: { id: "s1", mode: "steer", state: "waiting" } });
    feed("ana", { event_type: "TurnSteered", steer_id: "s1" }, { event_type: "TextDelta", text: "Part two.", turn_id: "t1" });
    feed("ana", { type: "turn_result", turn_id: "t1", response: "Part one.\n\nPart two." });
    expect(msgs().slice(-3).map((m) => `${m.role}:${m.content}`)).toEqual(["assistant:Part one.", "user:also this", "assistant:Part two."]);
    expect(msgs().find((m) => m.id === "user_steer_s1")?.steer?.state).toBe("taken");
  });

  it("a steering message left for later starts a new turn on the desktop channel", () => {
    feed("ana", { event_type: "TurnSteerLeft", steer_id: "s2" });
    expect(thinking()).toBe(true);
    expect(chat().watchdog.active).toBe(true);
  });

  it.each([
    ["desktop without a conversation", { channel: "desktop" }, true],
    ["desktop with a conversation", { channel: "desktop", conversation_id: "c1" }, false],
    ["no channel", {}, false],
  ])("TurnFailed, %s: warning %s", (_label, extra, warned) => {
    sent();
    feed("ana", { event_type: "TextDelta", text: "half", turn_id: "t3" }, { event_type: "TurnFailed", turn_id: "t3", ...extra });
    expect(systemTexts().includes("The agent couldn't answer your last message. Send it again.")).toBe(warned);
    expect(replies()[0]).toMatchObject({ streaming: false, content: "half" });
    expect(thinking()).toBe(false);
    expect(chat().turnSeen("t3")).toBe(true);
  });

  it("a turn of another channel streams but leaves the desktop's thinking alone", () => {
    sent();
    feed("ana", { event_type: "TextDelta", text: "for telegram", turn_id: "x1", channel: "telegram" });
    expect(thinking()).toBe(true);
    feed("ana", { type: "turn_result", turn_id: "x1", channel: "telegram", response: "for telegram" });
    expect(thinking()).toBe(true);
    expect(chat().lastSent).toBe("q");
  });
});

describe("turns that end early", () => {
  it.each([
    ["a turn error", { type: "error", message: "boom" }, "boom"],
    ["a turn error without text", { type: "error" }, "Turn error"],
    ["a bridge error", { event_type: "BridgeError" }, "Bridge error"],
    ["a cancel", { event_type: "TurnCancelled" }, null],
  ])("%s ends streaming, settles tools and questions, and stops thinking", (_label, frame: Record<string, unknown>, warning) => {
    sent();
    feed(
      "ana",
      { event_type: "TextDelta", text: "so far", turn_id: "t1" },
      { event_type: "ToolCall", tool_name: "Bash", tool_use_id: "u1", turn_id: "t1" },
      { event_type: "PermissionRequest", tool_use_id: "p1", turn_id: "t1" },
    );
    feed("ana", frame);
    expect(replies()[0]).toMatchObject({ streaming: false, content: "so far" });
    expect(replies()[0].toolCalls![0].status).toBe(frame.event_type === "TurnCancelled" ? "cancelled" : "done");
    expect(S().agentPendingPermissions.ana).toBeUndefined();
    expect(thinking()).toBe(false);
    expect(chat().watchdog.active).toBe(false);
    if (warning) expect(msgs().at(-1)).toMatchObject({ role: "system", content: warning, variant: "warning" });
  });
});

describe("notices and questions", () => {
  it("keeps one retry notice with the latest attempt, hides sign-in failures, and drops it when the turn moves on", () => {
    sent();
    feed(
      "ana",
      { event_type: "ModelRetrying", engine: "codex", attempt: 1, max_attempts: 5 },
      { event_type: "ModelRetrying", engine: "codex", attempt: 2, max_attempts: 5 },
      { event_type: "ModelRetrying", error: "authentication_failed", attempt: 3 },
    );
    expect(systemTexts()).toEqual(["ChatGPT is busy — retrying (attempt 2 of 5)…"]);
    feed("ana", { event_type: "ModelRetrying", engine: "gemini" });
    expect(systemTexts()).toEqual(["Gemini is busy — retrying…"]);
    feed("ana", { event_type: "ToolResult", tool_name: "x" });
    expect(systemTexts()).toHaveLength(1);
    feed("ana", { event_type: "TextDelta", text: "ok", turn_id: "t1" });
    expect(systemTexts()).toEqual([]);
  });

  it("gives the watchdog a new window on every frame, longer by a retry's announced wait", () => {
    sent();
    clock.advance(WATCHDOG_WINDOW_MS - 1);
    feed("ana", { event_type: "ModelRetrying", engine: "claude", delay_ms: 20_000 });
    clock.advance(WATCHDOG_WINDOW_MS + 19_999);
    expect(systemTexts().some((t) => t.includes("stopped responding"))).toBe(false);
    clock.advance(1);
    expect(systemTexts()).toContain("Ana stopped responding. It may still be working, so send another message to check in.");
    expect(thinking()).toBe(false);
  });

  it("shows lifecycle and configuration notices only in the chat they belong to", () => {
    feed(DESK_KEY, { event_type: "ConfigReloaded" }, { event_type: "AgentLifecycle", state: "started" });
    expect(systemTexts(DESK_KEY)).toEqual([]);
    feed(DESK_KEY, { event_type: "ConfigReloaded", session_slug: "desk-0123456789ab", changes: ["model"] });
    expect(systemTexts(DESK_KEY)).toEqual(["Config reloaded: model"]);
    feed(
      "ana",
      { event_type: "ConfigReloaded" },
      { event_type: "ConfigReloaded", changes: ["model", "tools"] },
      { event_type: "AgentLifecycle", detail: "Background task done: backup" },
      { event_type: "AgentLifecycle", state: "stopping" },
      { event_type: "AgentLifecycle" },
    );
    expect(systemTexts()).toEqual([
      "Config reloaded: config updated",
      "Config reloaded: model, tools",
      "Background task done: backup",
      "Agent stopping",
      "Agent event",
    ]);
    expect(msgs().find((m) => m.content.startsWith("Background"))?.id).toMatch(/^task_/);
    expect(msgs().find((m) => m.content === "Agent stopping")?.id).toMatch(/^lifecycle_/);
  });

  it("asks and settles permission questions with their defaults, and scrolls the chat for them", () => {
    feed("ana", { event_type: "PermissionRequest", tool_use_id: "p1", turn_id: "t1" });
    expect(S().agentPendingPermissions.ana.p1).toMatchObject({ tool_name: "tool", input_summary: "", tool_input: {} });
    expect(scrolls.attention).toEqual(["ana"]);
    feed("ana", { event_type: "PermissionRequest", turn_id: "t1" });
    expect(Object.keys(S().agentPendingPermissions.ana)).toEqual(["p1"]);
    feed("ana", { event_type: "PermissionResolved", tool_use_id: "p1" });
    expect(S().agentPendingPermissions.ana).toEqual({});
  });

  it("plan-limit questions go with the fallback of their turn", () => {
    feed(
      "ana",
      { event_type: "LimitFallbackRequest", request_id: "r1", turn_id: "t1" },
      { event_type: "LimitFallbackRequest", request_id: "r2", turn_id: "t2" },
    );
    expect(S().agentPendingLimitFallbacks.ana.r1).toMatchObject({ reset_hint: null, message: "" });
    feed("ana", { event_type: "LimitFallbackEngaged", turn_id: "t1" });
    expect(Object.keys(S().agentPendingLimitFallbacks.ana)).toEqual(["r2"]);
    expect(msgs().at(-1)).toMatchObject({ content: "Running on API key (usage limit reached).", variant: "billing" });
    feed("ana", { event_type: "SessionLimitReached", turn_id: "t2" });
    expect(S().agentPendingLimitFallbacks.ana).toEqual({});
  });

  it.each([
    ["AuthFallbackEngaged", "Subscription unavailable — continuing on your API key (token billing).", "billing"],
    ["AuthFallbackUnavailable", "Subscription unavailable and no fallback API key is set. Add one in Settings to continue.", "warning"],
    ["LimitFallbackUnavailable", "Usage limit reached and no fallback API key is set. Add one in Settings to continue.", "warning"],
  ])("%s says so, with the daemon's own words when it has some", (event, fallback, variant) => {
    feed("ana", { event_type: event }, { event_type: event, message: "Said by the daemon" });
    expect(msgs().map((m) => [m.content, m.variant])).toEqual([
      [fallback, variant],
      ["Said by the daemon", variant],
    ]);
  });

  it("brought-in files become chips of the turn's reply", () => {
    feed("ana", { event_type: "ContextInjected", source_path: "notes.md", reason: "asked", kind: "read", turn_id: "t1" });
    feed("ana", { event_type: "ContextInjected", source_path: "x.md", ok: false, turn_id: "t1" });
    expect(replies()).toHaveLength(1);
    expect(replies()[0].contextChips).toEqual([
      { sourcePath: "notes.md", reason: "asked", ok: true, detail: "", kind: "read" },
      { sourcePath: "x.md", reason: "", ok: false, detail: "", kind: "load" },
    ]);
  });

  it("records the Claude models that ran", () => {
    feed("ana", { event_type: "BridgeCompleted", model: "claude-sonnet-4-5" }, { event_type: "BridgeCompleted" });
    expect(S().agentRanModels.ana).toEqual(["claude-sonnet-4-5"]);
  });
});

describe("turn ends", () => {
  it("are announced for the chat's agent and session by the frames that end a turn, and only by those", () => {
    const ends: string[] = [];
    const off = subscribeTurnEnds((end) => ends.push(`${end.agentId}/${end.sessionSlug}`));
    try {
      feed("ana", { event_type: "TurnStarted", turn_id: "t1", channel: "desktop", session_slug: "main" });
      feed("ana", { event_type: "TextDelta", text: "Hi", turn_id: "t1", channel: "desktop", session_slug: "main" });
      feed("ana", { event_type: "TurnAnswered", turn_id: "t1", channel: "desktop", session_slug: "main", response: "Hi" });
      expect(ends).toEqual([]);
      feed("ana", { event_type: "TurnCompleted", turn_id: "t1", channel: "desktop", session_slug: "main", response: "Hi" });
      feed(DESK_KEY, { event_type: "TurnCancelled", turn_id: "t2", channel: "desktop", session_slug: "desk-0123456789ab" });
      expect(ends).toEqual(["ana/main", "ana/desk-0123456789ab"]);
    } finally {
      off();
    }
  });
});
