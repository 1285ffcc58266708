import { describe, expect, it } from "vitest";
import { createChatStore } from "../store";
import type { RoomRecord } from "../api/types";
import {
  EMPTY_ROOM_TURNS,
  mergeRoomTurn,
  readRoom,
  readTranscript,
  removeRoomTurn,
  roomHasUnread,
  roomTabTitle,
  withRoomMessage,
  type RoomTurn,
} from "./records";
import { nextRoomStamp } from "./sync";

const open = (id: string, extra: Partial<RoomRecord> = {}): RoomRecord => ({ id, kind: "agents", status: "open", goal: `goal ${id}`, participants: ["agent:a", "agent:b"], turns_used: 0, ...extra });
const closed = (id: string, extra: Partial<RoomRecord> = {}) => open(id, { status: "closed", outcome: "reported", ...extra });
const group = (id: string, extra: Partial<RoomRecord> = {}) => open(id, { kind: "group", group_id: "g1", ...extra });

function fresh() {
  return createChatStore().store;
}

describe("room list sync", () => {
  it("gives a tab, marked unread, to a room that opened and ended between two polls", () => {
    const store = fresh();
    store.getState().syncRooms([]);
    store.getState().syncRooms([closed("r1", { turns_used: 2 })]);
    const s = store.getState();
    expect(s.roomTabs).toEqual(["r1"]);
    expect(roomHasUnread(s.roomActivity, s.roomSeenActivity, "r1")).toBe(true);
    expect(s.roomActivity.r1).toBe(3);
  });

  it("gives no tab to rooms already closed at the first sync, and nothing reads as new", () => {
    const store = fresh();
    store.getState().syncRooms([closed("r1"), open("r2")]);
    const s = store.getState();
    expect(s.roomTabs).toEqual(["r2"]);
    expect(roomHasUnread(s.roomActivity, s.roomSeenActivity, "r1")).toBe(false);
    expect(s.roomsSynced).toBe(true);
  });

  it("keeps a dismissed room's tab away for the page, and group rooms never get tabs", () => {
    const store = fresh();
    store.getState().syncRooms([open("r1"), group("g")]);
    store.getState().closeRoomTab("r1");
    store.getState().syncRooms([open("r1", { turns_used: 4 }), group("g")]);
    expect(store.getState().roomTabs).toEqual([]);
    expect(store.getState().roomDismissed).toEqual({ r1: true });
  });

  it.each([
    ["an open agent room stays", open("r1"), [open("r1")], "r1"],
    ["an agent room without a tab is cleared", closed("r1"), [closed("r1")], null],
    ["an open group room stays", group("g"), [group("g")], "g"],
    ["a closed group room is cleared", group("g"), [group("g", { status: "closed" })], null],
    ["a room no longer listed is cleared", open("r1"), [], null],
  ])("active room: %s", (_name, first, next, active) => {
    const store = fresh();
    store.getState().syncRooms([first]);
    store.getState().setActiveRoom(first.id);
    store.getState().syncRooms(next);
    expect(store.getState().activeRoomId).toBe(active);
  });

  it("keeps an ended agent room the user opened from the conversations: it gets its tab back", () => {
    const store = fresh();
    store.getState().syncRooms([closed("r1")]);
    store.getState().openRoom("r1");
    store.getState().syncRooms([closed("r1")]);
    expect([store.getState().activeRoomId, store.getState().roomTabs]).toEqual(["r1", ["r1"]]);
  });

  it("keeps a room opened before any list named it (a group's room just made)", () => {
    const store = fresh();
    store.getState().syncRooms([]);
    store.getState().setActiveRoom("g-new");
    store.getState().syncRooms([]);
    expect(store.getState().activeRoomId).toBe("g-new");
  });

  it("marks the active room's activity as seen, and opening a room clears the read-only views", () => {
    const store = fresh();
    store.getState().syncRooms([open("r1")]);
    store.getState().setActiveSessionSlug("telegram-1");
    store.getState().setActiveRoom("r1");
    store.getState().syncRooms([open("r1", { turns_used: 3 })]);
    const s = store.getState();
    expect(s.activeSessionSlug).toBeNull();
    expect(s.roomSeenActivity.r1).toBe(3);
  });

  it("opening a dismissed agent room from the list gives it its tab back", () => {
    const store = fresh();
    store.getState().syncRooms([closed("r1")]);
    store.getState().closeRoomTab("r1");
    store.getState().openRoom("r1");
    store.getState().syncRooms([closed("r1")]);
    expect(store.getState().roomTabs).toEqual(["r1"]);
    expect(store.getState().activeRoomId).toBe("r1");
  });

  it("leaves the state untouched for a list equal to the last, and keeps equal records' identity", () => {
    const store = fresh();
    store.getState().syncRooms([open("r1", { speaker: "agent:a", turn_started_at: "2024-05-01T10:00:00Z" }), group("g")]);
    const before = store.getState();
    store.getState().syncRooms([open("r1", { speaker: "agent:a", turn_started_at: "2024-05-01T10:00:00Z" }), group("g")]);
    expect(store.getState()).toBe(before);
    store.getState().syncRooms([open("r1", { speaker: "agent:a", turn_started_at: "2024-05-01T10:00:00Z" }), group("g", { turns_used: 1 })]);
    const after = store.getState();
    expect(after.rooms.r1).toBe(before.rooms.r1);
    expect(after.roomSpeakers.r1).toBe(before.roomSpeakers.r1);
    expect(after.rooms.g).not.toBe(before.rooms.g);
  });

  it("merges the listed turn into the stored ones, and a record naming no speaker leaves none", () => {
    const store = fresh();
    store.getState().syncRooms([open("r1")]);
    store.getState().addRoomSpeaker("r1", { speaker: "agent:b", startedAt: "2024-05-01T10:05:00Z" });
    store.getState().syncRooms([open("r1", { speaker: "agent:a", turn_started_at: "2024-05-01T10:00:00Z" })]);
    expect(store.getState().roomSpeakers.r1.map((t) => t.speaker)).toEqual(["agent:a", "agent:b"]);
    store.getState().syncRooms([open("r1")]);
    expect(store.getState().roomSpeakers.r1).toBe(EMPTY_ROOM_TURNS);
  });

  it("keeps a room stored here after the list was asked for, until a later list includes or omits it", () => {
    const store = fresh();
    store.getState().syncRooms([]);
    const askedBefore = nextRoomStamp();
    store.getState().upsertRoom(group("g2"));
    store.getState().setActiveRoom("g2");
    store.getState().syncRooms([], askedBefore);
    expect(store.getState().rooms.g2).toBeDefined();
    expect(store.getState().activeRoomId).toBe("g2");
    store.getState().syncRooms([]);
    expect(store.getState().rooms.g2).toBeUndefined();
    expect(store.getState().activeRoomId).toBeNull();
  });

  it("drops everything of a room that left the list", () => {
    const store = fresh();
    store.getState().syncRooms([open("r1")]);
    store.getState().appendRoomMessage("r1", { seq: 1, sender: "agent:a", kind: "text", body: "hi" });
    store.getState().appendRoomStreamPreview("r1", "a", "typing");
    store.getState().syncRooms([]);
    const s = store.getState();
    expect([s.roomTranscripts.r1, s.roomLive.r1, s.roomActivity.r1, s.roomTabs]).toEqual([undefined, undefined, undefined, []]);
  });
});

describe("room turns", () => {
  const t = (speaker: string, startedAt: string | null): RoomTurn => ({ speaker, startedAt });
  const a = t("agent:a", "2024-05-01T10:00:00Z");
  const b = t("agent:b", "2024-05-01T10:05:00Z");

  it.each([
    ["into nothing", [], a, ["agent:a"]],
    ["an earlier start goes first", [b], a, ["agent:a", "agent:b"]],
    ["a later start goes last", [a], b, ["agent:a", "agent:b"]],
    ["an unreadable start sorts last", [b, t("agent:c", "soon")], a, ["agent:a", "agent:b", "agent:c"]],
    ["a missing start sorts last", [a], t("agent:c", null), ["agent:a", "agent:c"]],
    ["a speaker's new turn replaces the old", [a, b], t("agent:a", "2024-05-01T10:10:00Z"), ["agent:b", "agent:a"]],
  ])("merging %s", (_name, list, turn, speakers) => {
    expect(mergeRoomTurn(list, turn).map((x) => x.speaker)).toEqual(speakers);
  });

  it("keeps the list's identity for an equal turn or an unknown speaker, and empties to the shared list", () => {
    const list = [a, b];
    expect(mergeRoomTurn(list, t("agent:a", "2024-05-01T10:00:00Z"))).toBe(list);
    expect(removeRoomTurn(list, "agent:z")).toBe(list);
    expect(removeRoomTurn([a], "agent:a")).toBe(EMPTY_ROOM_TURNS);
  });

  it("the store's speaker actions keep identity when nothing changes", () => {
    const store = fresh();
    store.getState().clearRoomSpeakers("r1");
    const before = store.getState();
    store.getState().clearRoomSpeakers("r1");
    store.getState().removeRoomSpeaker("r1", "agent:a");
    expect(store.getState()).toBe(before);
  });
});

describe("transcripts", () => {
  const line = (seq: number, body = `line ${seq}`) => ({ seq, sender: "agent:a", kind: "text", body });

  it("appends newer lines, sorts an older one in and drops a repeated seq", () => {
    const list = [line(1), line(3)];
    expect(withRoomMessage(list, line(4)).map((m) => m.seq)).toEqual([1, 3, 4]);
    expect(withRoomMessage(list, line(2)).map((m) => m.seq)).toEqual([1, 2, 3]);
    expect(withRoomMessage(list, line(3, "again"))).toBe(list);
  });

  it("reads a snapshot's transcript in seq order, skipping lines without a seq and repeats", () => {
    const read = readTranscript([line(2), { sender: "x", body: "no seq" }, line(1), "junk", { ...line(2), body: "dup" }, { seq: "3" }]);
    expect(read.map((m) => [m.seq, m.body])).toEqual([
      [1, "line 1"],
      [2, "line 2"],
    ]);
    expect(readTranscript("not a list")).toEqual([]);
  });
});

describe("room records", () => {
  it.each([
    ["no id", { kind: "group" }, null],
    ["an empty id", { id: "" }, null],
    ["not an object", ["r1"], null],
    ["no participants", { id: "r1" }, { id: "r1", participants: [] }],
    ["wrong member types", { id: "r1", status: 3, turns_used: "2", goal: null, participants: ["agent:a", 7], busy: true }, { id: "r1", goal: null, participants: ["agent:a"] }],
  ])("reading %s", (_name, value, expected) => {
    expect(readRoom(value)).toEqual(expected);
  });

  it.each([
    ["a 34-character goal shows whole", "x".repeat(34), "x".repeat(34)],
    ["a 35-character goal is cut to 33 and …", "y".repeat(35), `${"y".repeat(33)}…`],
    ["only the first line, trimmed", "  Plan the launch  \nmore", "Plan the launch"],
    ["an empty goal shows the id", "", "r9"],
    ["a blank first line shows the id", "   \nsecond line", "r9"],
  ])("tab title: %s", (_name, goal, title) => {
    expect(roomTabTitle({ id: "r9", goal })).toBe(title);
  });
});
