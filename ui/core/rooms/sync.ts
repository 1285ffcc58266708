// The room list sync: what one reply of the room list poll changes in the
// store. Pure: it reads the room fields and returns only those that changed,
// each unchanged record, list and map keeping its identity.

import type { RoomRecord } from "../api/types";
import {
  EMPTY_ROOM_TURNS,
  isClosedRoom,
  isGroupRoom,
  roomActivityOf,
  sameRoom,
  sameRoomTurns,
  turnsFromRecord,
  type RoomTurn,
} from "./records";

export interface RoomListState {
  rooms: Record<string, RoomRecord>;
  roomTabs: string[];
  roomDismissed: Record<string, true>;
  activeRoomId: string | null;
  roomActivity: Record<string, number>;
  roomSeenActivity: Record<string, number>;
  roomSpeakers: Record<string, readonly RoomTurn[]>;
  roomsSynced: boolean;
  /**
   * Rooms stored here before the daemon listed them (a new group chat, a
   * stream's snapshot), with the stamp of that moment. A list asked for
   * before then cannot know them and must not drop them.
   */
  roomsHeldLocally: Record<string, number>;
}

/** Per-room fields that go when a room drops out of the list. */
export const PER_ROOM_FIELDS = [
  "roomTranscripts",
  "roomSpeakers",
  "roomLive",
  "roomPendingPermissions",
  "roomLimitNotices",
  "roomActivity",
  "roomSeenActivity",
] as const;

let lastStamp = 0;

/** A page-wide increasing stamp: the moment a list request starts or a room is stored locally. */
export function nextRoomStamp(): number {
  lastStamp += 1;
  return lastStamp;
}

function sameMap<T>(a: Record<string, T>, b: Record<string, T>): boolean {
  const keys = Object.keys(b);
  return keys.length === Object.keys(a).length && keys.every((k) => Object.hasOwn(a, k) && a[k] === b[k]);
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

/**
 * Applies one list reply (records already read, `busy` gone) that was asked
 * for at `requestedAt`. Returns the changed fields; an empty object when
 * nothing changed.
 */
export function syncRoomList(s: RoomListState, listed: readonly RoomRecord[], requestedAt: number): Partial<RoomListState> {
  // 1. Rooms: the listed ones, plus the ones stored here after the request left.
  const rooms: Record<string, RoomRecord> = {};
  const order: RoomRecord[] = [];
  const held: Record<string, number> = {};
  for (const fresh of listed) {
    if (Object.hasOwn(rooms, fresh.id)) continue;
    const stored = s.rooms[fresh.id];
    const room = stored && sameRoom(stored, fresh) ? stored : fresh;
    rooms[room.id] = room;
    order.push(room);
  }
  for (const [id, stamp] of Object.entries(s.roomsHeldLocally)) {
    if (Object.hasOwn(rooms, id) || stamp <= requestedAt || !s.rooms[id]) continue;
    rooms[id] = s.rooms[id];
    order.push(s.rooms[id]);
    held[id] = stamp;
  }
  const firstSeen = (id: string) => !Object.hasOwn(s.rooms, id);
  const tabbable = (r: RoomRecord) => !isGroupRoom(r) && !s.roomDismissed[r.id];

  // 2. Tabs: the kept ones in their order, then new rooms in list order.
  const tabs = s.roomTabs.filter((id) => rooms[id] && tabbable(rooms[id]));
  for (const room of order) {
    if (!tabbable(room) || tabs.includes(room.id)) continue;
    // A room that opened and ended between two polls still gets its tab;
    // rooms that had already ended when this page first looked do not.
    if (!isClosedRoom(room) || (firstSeen(room.id) && s.roomsSynced)) tabs.push(room.id);
  }

  // 3. The active room stays until it drops out of the list, unless it is a group's room that ended
  // or an agents' room without a tab (opening one from the conversations gives it its tab back).
  // A room opened before any list named it (a group's room just made) waits for its stream.
  let active = s.activeRoomId;
  if (active !== null) {
    const room = rooms[active];
    const gone = room ? (isGroupRoom(room) ? isClosedRoom(room) : !tabs.includes(active)) : Object.hasOwn(s.rooms, active);
    if (gone) active = null;
  }

  // 4. Activity and what the user has seen of it.
  const activity: Record<string, number> = {};
  const seen: Record<string, number> = {};
  for (const room of order) {
    const count = roomActivityOf(room);
    activity[room.id] = count;
    if (room.id === active) seen[room.id] = count;
    else if (firstSeen(room.id)) seen[room.id] = isClosedRoom(room) && s.roomsSynced && tabs.includes(room.id) ? 0 : count;
    else seen[room.id] = s.roomSeenActivity[room.id] ?? count;
  }

  // 5. Speakers: the record's turn merged into the stored ones (a held room keeps its own).
  const speakers: Record<string, readonly RoomTurn[]> = {};
  for (const room of order) {
    const stored = s.roomSpeakers[room.id];
    const next = Object.hasOwn(held, room.id) ? stored ?? EMPTY_ROOM_TURNS : turnsFromRecord(stored, room);
    speakers[room.id] = stored && sameRoomTurns(stored, next) ? stored : next;
  }

  // 6. Only what changed.
  const patch: Partial<RoomListState> = {};
  if (!sameMap(s.rooms, rooms)) patch.rooms = rooms;
  if (!sameList(s.roomTabs, tabs)) patch.roomTabs = tabs;
  if (active !== s.activeRoomId) patch.activeRoomId = active;
  if (!sameMap(s.roomActivity, activity)) patch.roomActivity = activity;
  if (!sameMap(s.roomSeenActivity, seen)) patch.roomSeenActivity = seen;
  if (!sameMap(s.roomSpeakers, speakers)) patch.roomSpeakers = speakers;
  if (!sameMap(s.roomsHeldLocally, held)) patch.roomsHeldLocally = held;
  if (!s.roomsSynced) patch.roomsSynced = true;
  return patch;
}

/** Whether the list has something going on: the poll keeps its quick pace while it does. */
export function roomListActive(list: readonly { kind?: string; status?: string; busy?: unknown }[]): boolean {
  return list.some((r) => (r.kind === "group" ? r.busy === true : r.status !== "closed"));
}
