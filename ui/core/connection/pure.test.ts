import { describe, expect, it } from "vitest";
import type { Message } from "../store/types";
import { DEFAULT_BUSY_MODE, agentFromApi, readBusyMode } from "./agents";
import { computeGate } from "./gate";
import { announceTurnStart, formatTokens, greetingText, subscribeTurnStarts } from "./helpers";
import { historyToMessages } from "./history";
import { finalReplyText, replyForResult, streamingReplyOf } from "./replies";

describe("formatTokens", () => {
  it.each([
    [999, "999"],
    [1_000, "1k"],
    [1_499, "1k"],
    [1_500, "2k"],
    [999_999, "1000k"],
    [1_000_000, "1.0M"],
    [1_500_000, "1.5M"],
  ])("%d → %s", (n, text) => {
    expect(formatTokens(n)).toBe(text);
  });
});

describe("agent records", () => {
  it("builds a record from summary and configuration", () => {
    const r = agentFromApi(
      { slug: "ana", status: "running", directory: "/w/ana", hidden: "yes" as unknown as boolean },
      { name: "Ana", emoji: "🌱", main_human: { telegram_user_id: 42 }, busy_mode: { desktop: "queue" } },
    );
    expect(r).toEqual({
      id: "ana",
      slug: "ana",
      name: "Ana",
      emoji: "🌱",
      configLoaded: true,
      status: "running",
      directory: "/w/ana",
      hidden: false,
      mainHumanOnTelegram: true,
      busyModeDesktop: "queue",
    });
  });

  it("names an agent from its slug when no configuration could be read", () => {
    const r = agentFromApi({ slug: "my-research_bot", status: "stopped" });
    expect(r.name).toBe("My Research Bot");
    expect(r.configLoaded).toBe(false);
    expect(r.busyModeDesktop).toBeUndefined();
    expect(r.mainHumanOnTelegram).toBe(false);
    expect(agentFromApi({ slug: "x" }, { main_human: { telegram_user_id: "" } }).mainHumanOnTelegram).toBe(false);
  });

  it.each([
    ["steer", "steer"],
    ["interrupt", "interrupt"],
    ["queue", "queue"],
    ["QUEUE", DEFAULT_BUSY_MODE],
    [undefined, DEFAULT_BUSY_MODE],
  ])("busy mode %j → %j", (v, mode) => {
    expect(readBusyMode(v)).toBe(mode);
  });
});

describe("historyToMessages", () => {
  it("keeps user and assistant messages, with tools, times and fallbacks", () => {
    const start = Date.UTC(2024, 0, 1);
    const out = historyToMessages(
      [
        { message_id: 1, role: "system", content: "x", created_at: "2024-05-01 10:00:00" },
        { message_id: 2, role: "user", content: "hi", created_at: "garbage" },
        { message_id: 3, role: "tool", content: "out" },
        { message_id: 4, role: "assistant", content: "", tools: [{ id: "t1", name: "Bash", status: "ok", input: { command: "ls" }, text_at: 0 }] },
        { message_id: 5, role: "assistant", content: "  ", tools: [] },
        { message_id: "m6", role: "assistant", content: "😀 done", created_at: "2024-05-01 10:00:00", tools: [{ name: "Read", status: "error", text_at: 1, parent: "t1" }, "junk"] },
        "not an object",
        { message_id: 7, role: "user", content: "later" },
      ],
      start,
    );
    expect(out.map((m) => m.id)).toEqual(["2", "4", "m6", "7"]);
    expect(out[0].timestamp.getTime()).toBe(start);
    expect(out[1].toolCalls).toEqual([
      { name: "Bash", status: "done", brief: { kind: "command", key: "ls" }, toolUseId: "t1", input: { command: "ls" }, textAt: 0 },
    ]);
    expect(out[2].toolCalls?.[0]).toMatchObject({ name: "Read", status: "error", parentToolUseId: "t1", textAt: 2 });
    expect(out[2].timestamp.getTime()).toBe(Date.UTC(2024, 4, 1, 10));
    expect(out[3].timestamp.getTime()).toBe(Date.UTC(2024, 4, 1, 10));
  });

  it("gives nothing for a reply that is not a list", () => {
    expect(historyToMessages({ detail: "oops" })).toEqual([]);
    expect(historyToMessages("<html>")).toEqual([]);
  });

  it("leaves out the hidden greeting a new agent was sent, in any locale, but not a user quoting its words later", () => {
    const out = historyToMessages([
      { message_id: "g", role: "user", content: greetingText("pt-BR"), turn_id: "t0" },
      { message_id: "a", role: "assistant", content: "Olá!", turn_id: "t0" },
      { message_id: "q", role: "user", content: `why did you get "${greetingText("en")}"?`, turn_id: "t1" },
    ]);
    expect(out.map((m) => m.id)).toEqual(["a", "q"]);
  });
});

describe("reply lookup", () => {
  const m = (id: string, extra: Partial<Message>): Message => ({ id, role: "assistant", content: "", timestamp: new Date(0), ...extra });
  const list = [
    m("done1", { turnId: "t1" }),
    m("s-untagged", { streaming: true }),
    m("s2", { streaming: true, turnId: "t2" }),
  ];

  it.each([
    ["t2", "s2"],
    ["t9", "s-untagged"],
    [undefined, "s-untagged"],
  ])("streaming reply of turn %j is %j", (turn, id) => {
    expect(streamingReplyOf(list, turn)?.id).toBe(id);
  });

  it("finalizes a finished message of the turn when none of it streams", () => {
    expect(replyForResult(list, "t1")?.id).toBe("done1");
    expect(replyForResult(list, "t2")?.id).toBe("s2");
    expect(replyForResult([m("x", {})], "t5")).toBeUndefined();
  });

  it("cuts the text of frozen segments off the final response and moves offsets", () => {
    const frozen = m("f", { frozenSegment: true, turnId: "t", content: "First part.", streamPreview: "First part.[[load: a]]" });
    const reply = m("r", { streaming: true, turnId: "t" });
    const all = [frozen, { id: "u", role: "user", content: "steer", timestamp: new Date(0) } as Message, reply];
    expect(finalReplyText(all, reply, "First part.\n\nSecond 😀 part", "t", { a: 2, b: 16 })).toEqual({
      text: "Second 😀 part",
      offsets: { a: 0, b: 3 },
    });
    // A response that does not start with the frozen text is used whole.
    expect(finalReplyText(all, reply, "Something else", "t", { a: 2 })).toEqual({ text: "Something else", offsets: { a: 2 } });
    // Frozen segments of another turn do not count; a frozen reply takes the response as it is.
    expect(finalReplyText(all, reply, "First part. x", "other", undefined).text).toBe("First part. x");
    expect(finalReplyText(all, frozen, "First part. x", "t", undefined).text).toBe("First part. x");
  });
});

describe("gate", () => {
  const base = { connecting: false, disabled: false, enabled: null as boolean | null };
  it.each([
    [{ ...base, connecting: true }, { kind: "reconnecting", retryCount: 0 }],
    [{ ...base, view: { status: "starting", supervisorState: "ok" as const, restartCount: 2 } }, { kind: "reconnecting", retryCount: 2 }],
    [{ ...base, view: { status: "stopped", supervisorState: "failed" as const, restartCount: 3 } }, { kind: "failed", retryCount: 3 }],
    [{ ...base, enabled: false }, { kind: "disabled", retryCount: 0 }],
    [{ ...base, disabled: true, view: { status: "crashed", supervisorState: "ok" as const, restartCount: 1 } }, { kind: "disabled", retryCount: 0 }],
    [{ ...base, recordStatus: "crashed" }, { kind: "crashed", retryCount: 0 }],
    [{ ...base, view: { status: "stopped", supervisorState: "ok" as const, restartCount: 4 } }, { kind: "crashed", retryCount: 4 }],
    [{ ...base }, { kind: "stopped", retryCount: 0 }],
  ])("%j → %j", (input, gate) => {
    expect(computeGate(input)).toEqual(gate);
  });
});

describe("turn-start announcements", () => {
  it("calls the listeners registered at that moment and stops after unsubscribe", () => {
    const seen: string[] = [];
    const off = subscribeTurnStarts((s) => seen.push(`${s.agentId}/${s.sessionSlug}/${s.turnId}`));
    announceTurnStart({ agentId: "a", sessionSlug: "main", turnId: "t1" });
    off();
    announceTurnStart({ agentId: "a", sessionSlug: "main", turnId: "t2" });
    expect(seen).toEqual(["a/main/t1"]);
  });
});
