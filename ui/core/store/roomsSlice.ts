// The room part of the store: the rooms the daemon lists, their tabs, the
// open room, its transcript, who is speaking, the speakers' live output and
// the questions the room waits on. Nothing here is saved; a reload starts
// from the daemon's list again.

import {
  EMPTY_ROOM_TURNS,
  mergeRoomTurn,
  readTranscript,
  removeRoomTurn,
  roomActivityOf,
  sameRoom,
  turnsFromRecord,
  withRoomMessage,
  type RoomMessage,
  type RoomRecord,
  type RoomTurn,
} from "../rooms/records";
import { nextRoomStamp, PER_ROOM_FIELDS, syncRoomList, type RoomListState } from "../rooms/sync";
import { smartAppend } from "../connection/text";
import type { ToolCallRecord } from "../toolCalls";
import type { ChatStore, SliceCreator } from "./state";
import type { PermissionRequest } from "./types";

/** What one agent is doing in a room right now. */
export interface RoomLiveEntry {
  preview: string;
  toolCalls: ToolCallRecord[];
}

export interface RoomPermissionRequest extends PermissionRequest {
  agentSlug: string;
}

export interface RoomLimitNotice {
  request_id: string;
  agentSlug: string;
  turn_id?: string;
  message: string;
}

/** The questions a room waits on, as a snapshot carries them. */
export interface RoomPending {
  permissions: RoomPermissionRequest[];
  limits: RoomLimitNotice[];
}

export interface RoomsSlice extends RoomListState {
  roomTranscripts: Record<string, readonly RoomMessage[]>;
  roomLive: Record<string, Record<string, RoomLiveEntry>>;
  roomPendingPermissions: Record<string, Record<string, RoomPermissionRequest>>;
  roomLimitNotices: Record<string, Record<string, RoomLimitNotice>>;

  /** Applies one reply of the room list, asked for at `requestedAt` (a `nextRoomStamp`). */
  syncRooms(list: readonly RoomRecord[], requestedAt?: number): void;
  upsertRoom(room: RoomRecord): void;
  setActiveRoom(id: string | null): void;
  /** Opens a room the user chose: an agent-to-agent room gets its tab back. */
  openRoom(id: string): void;
  closeRoomTab(id: string): void;
  applyRoomSnapshot(id: string, room: RoomRecord | null, transcript: readonly RoomMessage[], pending?: RoomPending): void;
  appendRoomMessage(id: string, message: RoomMessage): void;
  addRoomSpeaker(id: string, turn: RoomTurn): void;
  removeRoomSpeaker(id: string, speaker: string): void;
  clearRoomSpeakers(id: string): void;
  appendRoomStreamPreview(id: string, agent: string, text: string): void;
  addRoomToolCall(id: string, agent: string, call: ToolCallRecord): void;
  resolveRoomToolCall(id: string, agent: string, match: { toolUseId?: string; name?: string; isError?: boolean }): void;
  clearRoomLive(id: string, agent?: string | null): void;
  addRoomPermissionRequest(id: string, request: RoomPermissionRequest): void;
  removeRoomPermissionRequest(id: string, toolUseId: string): void;
  clearRoomPermissionRequests(id: string): void;
  addRoomLimitNotice(id: string, notice: RoomLimitNotice): void;
  clearRoomLimitNotices(id: string): void;
  clearRoomLimitNoticesForTurn(id: string, agent: string, turnId?: string | null): void;
}

type RoomData = Omit<RoomsSlice, { [K in keyof RoomsSlice]: RoomsSlice[K] extends (...args: never[]) => unknown ? K : never }[keyof RoomsSlice]>;

/** The room fields as a page starts: nothing known yet. */
export function emptyRoomState(): RoomData {
  return {
    rooms: {},
    roomTabs: [],
    roomDismissed: {},
    activeRoomId: null,
    roomTranscripts: {},
    roomSpeakers: {},
    roomLive: {},
    roomPendingPermissions: {},
    roomLimitNotices: {},
    roomActivity: {},
    roomSeenActivity: {},
    roomsSynced: false,
    roomsHeldLocally: {},
  };
}

type Maps = Pick<RoomsSlice, (typeof PER_ROOM_FIELDS)[number] | "rooms" | "roomsHeldLocally">;

function put<T>(map: Record<string, T>, key: string, value: T): Record<string, T> {
  return map[key] === value && Object.hasOwn(map, key) ? map : { ...map, [key]: value };
}

function drop<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!Object.hasOwn(map, key)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

/** The field set to `value`, or the state itself when the value is the one stored. */
function changed<K extends keyof ChatStore>(s: ChatStore, field: K, value: ChatStore[K]): ChatStore | Pick<ChatStore, K> {
  return s[field] === value ? s : ({ [field]: value } as Pick<ChatStore, K>);
}

/** Fields of rooms no longer known, removed; the state itself when none held any. */
function forgetUnknownRooms(s: ChatStore & Maps): Partial<Maps> {
  const patch: Partial<Maps> = {};
  for (const field of ["roomTranscripts", "roomLive", "roomPendingPermissions", "roomLimitNotices"] as const) {
    const map = s[field] as Record<string, unknown>;
    const gone = Object.keys(map).filter((id) => !Object.hasOwn(s.rooms, id));
    if (gone.length === 0) continue;
    const next = { ...map };
    for (const id of gone) delete next[id];
    (patch as Record<string, unknown>)[field] = next;
  }
  return patch;
}

export const createRoomsSlice: SliceCreator<RoomsSlice> = (set, get) => {
  /** Stores a room unless an equal one is stored; marks it as known here before the list has it. */
  const storeRoom = (s: ChatStore, room: RoomRecord): Partial<ChatStore> => {
    const stored = s.rooms[room.id];
    const patch: Partial<ChatStore> = {};
    if (!stored || !sameRoom(stored, room)) patch.rooms = { ...s.rooms, [room.id]: room };
    if (!stored) patch.roomsHeldLocally = { ...s.roomsHeldLocally, [room.id]: nextRoomStamp() };
    const activity = roomActivityOf(room);
    if (s.roomActivity[room.id] !== activity) patch.roomActivity = { ...s.roomActivity, [room.id]: activity };
    return patch;
  };

  const setLive = (id: string, agent: string, update: (entry: RoomLiveEntry) => RoomLiveEntry) =>
    set((s) => {
      const room = s.roomLive[id] ?? {};
      const entry = room[agent] ?? { preview: "", toolCalls: [] };
      const next = update(entry);
      if (next === entry) return s;
      return { roomLive: { ...s.roomLive, [id]: { ...room, [agent]: next } } };
    });

  const setSpeakers = (id: string, update: (turns: readonly RoomTurn[]) => readonly RoomTurn[]) =>
    set((s) => {
      const turns = s.roomSpeakers[id] ?? EMPTY_ROOM_TURNS;
      const next = update(turns);
      return next === turns && Object.hasOwn(s.roomSpeakers, id) ? s : { roomSpeakers: { ...s.roomSpeakers, [id]: next } };
    });

  return {
    ...emptyRoomState(),

    syncRooms: (list, requestedAt = nextRoomStamp()) =>
      set((s) => {
        const patch = syncRoomList(s, list, requestedAt);
        if (Object.keys(patch).length === 0) return s;
        const next = { ...s, ...patch };
        return { ...patch, ...forgetUnknownRooms(next) };
      }),

    upsertRoom: (room) => set((s) => storeRoom(s, room)),

    setActiveRoom: (id) =>
      set((s) => {
        if (s.activeRoomId === id) return s;
        const patch: Partial<ChatStore> = { activeRoomId: id };
        if (id !== null) {
          const activity = s.roomActivity[id];
          if (activity !== undefined && s.roomSeenActivity[id] !== activity) {
            patch.roomSeenActivity = { ...s.roomSeenActivity, [id]: activity };
          }
          patch.activeSessionSlug = null;
          patch.activeArchivedChat = null;
        }
        return patch;
      }),

    openRoom: (id) => {
      set((s) => {
        const room = s.rooms[id];
        if (!room || room.kind === "group") return s;
        return {
          roomTabs: s.roomTabs.includes(id) ? s.roomTabs : [...s.roomTabs, id],
          roomDismissed: drop(s.roomDismissed, id),
        };
      });
      get().setActiveRoom(id);
    },

    closeRoomTab: (id) =>
      set((s) => {
        const patch: Record<string, unknown> = {
          roomTabs: s.roomTabs.filter((t) => t !== id),
          roomDismissed: put(s.roomDismissed, id, true as const),
        };
        for (const field of PER_ROOM_FIELDS) patch[field] = drop(s[field] as Record<string, unknown>, id);
        if (s.activeRoomId === id) patch.activeRoomId = null;
        return patch as Partial<ChatStore>;
      }),

    applyRoomSnapshot: (id, room, transcript, pending) =>
      set((s) => {
        const patch: Partial<ChatStore> = room ? storeRoom(s, room) : {};
        patch.roomTranscripts = { ...s.roomTranscripts, [id]: readTranscript(transcript) };
        const stored = s.roomSpeakers[id];
        const turns = room ? turnsFromRecord(stored, room) : stored ?? EMPTY_ROOM_TURNS;
        if (turns !== stored) patch.roomSpeakers = { ...s.roomSpeakers, [id]: turns };
        if (pending) {
          // The snapshot says what the room waits on now: questions answered while the stream was away go.
          patch.roomPendingPermissions = { ...s.roomPendingPermissions, [id]: Object.fromEntries(pending.permissions.map((p) => [p.tool_use_id, p])) };
          patch.roomLimitNotices = { ...s.roomLimitNotices, [id]: Object.fromEntries(pending.limits.map((n) => [n.request_id, n])) };
        }
        return patch;
      }),

    appendRoomMessage: (id, message) =>
      set((s) => {
        const list = s.roomTranscripts[id] ?? [];
        const next = withRoomMessage(list, message);
        return next === list ? s : { roomTranscripts: { ...s.roomTranscripts, [id]: next } };
      }),

    addRoomSpeaker: (id, turn) => setSpeakers(id, (turns) => mergeRoomTurn(turns, turn)),
    removeRoomSpeaker: (id, speaker) => setSpeakers(id, (turns) => removeRoomTurn(turns, speaker)),
    clearRoomSpeakers: (id) => setSpeakers(id, () => EMPTY_ROOM_TURNS),

    appendRoomStreamPreview: (id, agent, text) => {
      if (text === "") return;
      setLive(id, agent, (e) => ({ ...e, preview: smartAppend(e.preview, text) }));
    },

    addRoomToolCall: (id, agent, call) => setLive(id, agent, (e) => ({ ...e, toolCalls: [...e.toolCalls, call] })),

    resolveRoomToolCall: (id, agent, { toolUseId, name, isError }) =>
      setLive(id, agent, (e) => {
        const at = e.toolCalls.findIndex((c) => c.status === "running" && (toolUseId ? c.toolUseId === toolUseId : c.name === name));
        if (at < 0) return e;
        const calls = e.toolCalls.slice();
        calls[at] = { ...calls[at], status: isError ? "error" : "done", endedAt: Date.now() };
        return { ...e, toolCalls: calls };
      }),

    clearRoomLive: (id, agent) =>
      set((s) => {
        const room = s.roomLive[id];
        if (!room) return s;
        if (agent == null) return changed(s, "roomLive", drop(s.roomLive, id));
        const next = drop(room, agent);
        return next === room ? s : { roomLive: { ...s.roomLive, [id]: next } };
      }),

    addRoomPermissionRequest: (id, request) =>
      set((s) => ({ roomPendingPermissions: { ...s.roomPendingPermissions, [id]: { ...s.roomPendingPermissions[id], [request.tool_use_id]: request } } })),
    removeRoomPermissionRequest: (id, toolUseId) =>
      set((s) => {
        const room = s.roomPendingPermissions[id];
        const next = room ? drop(room, toolUseId) : room;
        return next === room ? s : { roomPendingPermissions: { ...s.roomPendingPermissions, [id]: next } };
      }),
    clearRoomPermissionRequests: (id) => set((s) => changed(s, "roomPendingPermissions", drop(s.roomPendingPermissions, id))),

    addRoomLimitNotice: (id, notice) =>
      set((s) => ({ roomLimitNotices: { ...s.roomLimitNotices, [id]: { ...s.roomLimitNotices[id], [notice.request_id]: notice } } })),
    clearRoomLimitNotices: (id) => set((s) => changed(s, "roomLimitNotices", drop(s.roomLimitNotices, id))),
    clearRoomLimitNoticesForTurn: (id, agent, turnId) =>
      set((s) => {
        const room = s.roomLimitNotices[id];
        if (!room) return s;
        const keep = Object.values(room).filter((n) => !(n.agentSlug === agent && (!turnId || !n.turn_id || n.turn_id === turnId)));
        if (keep.length === Object.keys(room).length) return s;
        return { roomLimitNotices: { ...s.roomLimitNotices, [id]: Object.fromEntries(keep.map((n) => [n.request_id, n])) } };
      }),
  };
};
