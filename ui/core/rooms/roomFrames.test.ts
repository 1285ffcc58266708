import { beforeEach, describe, expect, it, vi } from "vitest";
import { createChatStore } from "../store";
import type { RoomRecord } from "../api/types";
import { EMPTY_ROOM_TURNS } from "./records";
import { handleRoomFrame, parseRoomFrame, roomFrameFromObject } from "./roomFrames";

const log = { warn: vi.fn() };
let store: ReturnType<typeof createChatStore>["store"];

const room = (extra: Partial<RoomRecord> = {}): RoomRecord => ({ id: "r1", kind: "agents", status: "open", goal: "g", participants: ["agent:ana", "agent:bo"], ...extra });

/** Feeds frames as the stream would: each checked, then handled. */
function feed(...frames: unknown[]) {
  for (const f of frames) {
    const frame = roomFrameFromObject(f, "roomGateway:r1", log);
    if (frame) handleRoomFrame(store.getState(), "r1", frame);
  }
}

beforeEach(() => {
  store = createChatStore().store;
  log.warn.mockReset();
});

const ev = (event_type: string, extra: Record<string, unknown> = {}) => ({ event_type, agent_slug: "ana", turn_id: "t1", ...extra });

describe("room stream frames", () => {
  it("a snapshot stores the room, its sorted transcript and its speaker, and forgets live output", () => {
    feed(ev("TextDelta", { text: "old" }));
    feed({
      type: "snapshot",
      room: room({ speaker: "agent:bo", turn_started_at: "2024-05-01T10:00:00Z", busy: true }),
      transcript: [{ seq: 2, sender: "agent:ana", kind: "text", body: "b" }, { seq: 1, sender: "human:you", kind: "text", body: "a" }],
    });
    const s = store.getState();
    expect(s.rooms.r1).toEqual(room({ speaker: "agent:bo", turn_started_at: "2024-05-01T10:00:00Z" }));
    expect(s.roomTranscripts.r1.map((m) => m.seq)).toEqual([1, 2]);
    expect(s.roomSpeakers.r1).toEqual([{ speaker: "agent:bo", startedAt: "2024-05-01T10:00:00Z" }]);
    expect(s.roomLive.r1).toBeUndefined();
  });

  it("a snapshot's pending questions replace the room's, so answered ones go and waiting ones come back", () => {
    feed(ev("PermissionRequest", { tool_use_id: "gone", tool_name: "Bash" }), ev("LimitFallbackRequest", { request_id: "old" }));
    feed({
      type: "snapshot",
      room: room(),
      transcript: [],
      pending: [
        ev("PermissionRequest", { tool_use_id: "p2", tool_name: "Write", input_summary: "notes.md" }),
        ev("LimitFallbackRequest", { agent_slug: "bo", request_id: "l2", message: "limit" }),
        { event_type: "PermissionRequest", tool_use_id: "no-agent" },
        "junk",
      ],
    });
    const s = store.getState();
    expect(Object.keys(s.roomPendingPermissions.r1)).toEqual(["p2"]);
    expect(s.roomPendingPermissions.r1.p2).toMatchObject({ agentSlug: "ana", tool_name: "Write", input_summary: "notes.md", tool_input: {} });
    expect(s.roomLimitNotices.r1).toEqual({ l2: { request_id: "l2", agentSlug: "bo", turn_id: "t1", message: "limit" } });
  });

  it("turns start and end; an ending person's turn clears the whole room's live output", () => {
    feed(
      { type: "room_turn_started", speaker: "agent:ana", turn_started_at: "2024-05-01T10:00:00Z" },
      { type: "room_turn_started", speaker: "agent:bo", turn_started_at: "2024-05-01T10:01:00Z" },
      ev("TextDelta", { text: "ana's" }),
      ev("TextDelta", { agent_slug: "bo", text: "bo's" }),
      { type: "room_turn_ended", speaker: "agent:ana" },
    );
    let s = store.getState();
    expect(s.roomSpeakers.r1.map((t) => t.speaker)).toEqual(["agent:bo"]);
    expect(Object.keys(s.roomLive.r1)).toEqual(["bo"]);
    feed({ type: "room_turn_ended", speaker: "human:you" });
    s = store.getState();
    expect(s.roomLive.r1).toBeUndefined();
    feed({ type: "room_turn_ended" });
    expect(store.getState().roomSpeakers.r1).toBe(EMPTY_ROOM_TURNS);
  });

  it("live output joins the agent's text, skips a sub-task's, and tracks tool calls to done or error", () => {
    feed(
      ev("TextDelta", { text: "Looking." }),
      ev("TextDelta", { text: "inside a sub-task", sidechain: true }),
      ev("ToolCall", { tool_name: "Read", tool_use_id: "u1", tool_input: { file_path: "/a/b.md" } }),
      ev("ToolCall", { tool_name: "Bash", tool_use_id: "u2", tool_input: "not an object" }),
      ev("ToolCall", { tool_use_id: "u3" }),
      ev("ToolResult", { tool_use_id: "u1", tool_name: "Read", is_error: false }),
      ev("ToolResult", { tool_use_id: "u2", tool_name: "Bash", is_error: true }),
      ev("ToolResult", { tool_use_id: "nope" }),
    );
    const live = store.getState().roomLive.r1.ana;
    expect(live.preview).toBe("Looking.");
    expect(live.toolCalls.map((c) => [c.name, c.status, c.input !== undefined])).toEqual([
      ["Read", "done", true],
      ["Bash", "error", false],
      ["tool", "running", false],
    ]);
  });

  it("permission requests come and go by tool-use id; a closed room forgets every question and speaker", () => {
    feed(
      { type: "room_turn_started", speaker: "agent:ana" },
      ev("PermissionRequest", { tool_use_id: "p1", tool_name: "Bash" }),
      ev("PermissionRequest", { tool_use_id: "p2" }),
      ev("PermissionResolved", { tool_use_id: "p1" }),
    );
    expect(Object.keys(store.getState().roomPendingPermissions.r1)).toEqual(["p2"]);
    feed({ type: "room_closed", room: room({ status: "closed", outcome: "blocked" }) });
    const s = store.getState();
    expect([s.rooms.r1.status, s.roomPendingPermissions.r1, s.roomSpeakers.r1]).toEqual(["closed", undefined, EMPTY_ROOM_TURNS]);
  });

  it.each([
    ["an engaged fallback of that turn", ev("LimitFallbackEngaged", { turn_id: "t1" }), ["l-other-agent", "l-other-turn"]],
    ["a limit reached without a turn id", ev("SessionLimitReached", { turn_id: undefined }), ["l-other-agent"]],
    ["a turn starting", { type: "room_turn_started", speaker: "agent:bo" }, []],
  ])("plan-limit notices are cleared by %s", (_name, frame, left) => {
    feed(
      ev("LimitFallbackRequest", { request_id: "l1" }),
      ev("LimitFallbackRequest", { request_id: "l-other-turn", turn_id: "t2" }),
      ev("LimitFallbackRequest", { request_id: "l-other-agent", agent_slug: "bo" }),
    );
    feed(frame);
    expect(Object.keys(store.getState().roomLimitNotices.r1 ?? {}).sort()).toEqual(left);
  });

  it("appends transcript lines by seq and drops repeats", () => {
    feed(
      { type: "room_message", message: { seq: 2, sender: "agent:ana", kind: "text", body: "two" } },
      { type: "room_message", message: { seq: 1, sender: "human:you", kind: "text", body: "one" } },
      { type: "room_message", message: { seq: 2, sender: "agent:ana", kind: "text", body: "two again" } },
    );
    expect(store.getState().roomTranscripts.r1.map((m) => m.body)).toEqual(["one", "two"]);
  });

  it("ignores frames without members, with wrong types or of unknown kinds, and keeps working", () => {
    const before = store.getState();
    feed(
      { type: "snapshot" },
      { type: "snapshot", room: "r1", transcript: "x" },
      { type: "room_message", message: { sender: "agent:ana", body: "no seq" } },
      { type: "room_message", message: "text" },
      { type: "room_turn_started", speaker: 42 },
      { type: "room_opened", room: { goal: "no id" } },
      { type: "room_weather", room: room() },
      ev("TextDelta", { text: 5 }),
      ev("ToolCall", { agent_slug: 3 }),
      ev("PermissionRequest", { tool_use_id: "" }),
      { event_type: "MadeUp", agent_slug: "ana" },
      7,
    );
    expect(store.getState().rooms).toBe(before.rooms);
    expect(store.getState().roomTranscripts.r1 ?? []).toEqual([]);
    expect(store.getState().roomLive).toEqual({});
    feed({ type: "room_message", message: { seq: 1, sender: "agent:ana", kind: "text", body: "fine" } });
    expect(store.getState().roomTranscripts.r1).toHaveLength(1);
  });

  it("parses text frames and reports what it cannot read", () => {
    expect(parseRoomFrame("{not json", "t", log)).toBeNull();
    expect(parseRoomFrame(new ArrayBuffer(2), "t", log)).toBeNull();
    expect(parseRoomFrame('{"type":"room_turn_ended","speaker":"agent:a"}', "t", log)).toEqual({ type: "room_turn_ended", speaker: "agent:a" });
    expect(log.warn).toHaveBeenCalledTimes(2);
  });
});
