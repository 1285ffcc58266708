// What the room stream says, and what each frame changes in the store. A
// frame with a `type` is the room's own (snapshot, lines, turns, opening and
// closing); anything else is an event of a speaking agent, forwarded with
// `agent_slug`. Every frame is checked before it is read: the daemon is
// another program, and one odd frame must not stop the room.

import { roomAddressSlug } from "../api/base";
import { frameFromObject, type EventFrame, type EventFrameOf, type QuorFrame } from "../frames";
import { isNonEmptyString, isObject, messageOf } from "../guards";
import { tagged, type LogSink } from "../log";
import type { RoomLimitNotice, RoomPending, RoomPermissionRequest, RoomsSlice } from "../store/roomsSlice";
import { briefOf, type ToolCallRecord } from "../toolCalls";
import { readRoom, readRoomMessage, readTranscript } from "./records";

type RoomMemberKind = "object" | "objectArray" | "string";

/** The room stream's own frames and the kinds of their members (the daemon's frames module has the same table). */
export const ROOM_FRAME_MEMBERS: Record<string, Record<string, RoomMemberKind>> = {
  snapshot: { room: "object", transcript: "objectArray", pending: "objectArray" },
  room_message: { message: "object" },
  room_turn_started: { speaker: "string", turn_started_at: "string" },
  room_turn_ended: { speaker: "string" },
  room_opened: { room: "object" },
  room_closed: { room: "object" },
};

/** A room frame with its members checked, or an agent event. */
export type RoomStreamFrame = { type: string; [member: string]: unknown } | EventFrame;

function conforms(value: unknown, kind: RoomMemberKind): boolean {
  if (kind === "string") return typeof value === "string";
  if (kind === "object") return isObject(value);
  return Array.isArray(value);
}

/**
 * Checks one decoded frame. Room frames of an unknown type are kept (the
 * handler ignores them: a newer daemon may send more); members of the wrong
 * kind are dropped. Anything else must be an agent event the chat socket
 * would accept.
 */
export function roomFrameFromObject(value: unknown, tag: string, log: LogSink = console): RoomStreamFrame | null {
  if (!isObject(value)) {
    tagged(tag, log).warn("frame is not an object — skipped");
    return null;
  }
  if (isNonEmptyString(value.type)) {
    const frame: Record<string, unknown> = { ...value };
    for (const [member, kind] of Object.entries(ROOM_FRAME_MEMBERS[value.type] ?? {})) {
      if (member in frame && frame[member] !== null && !conforms(frame[member], kind)) {
        tagged(tag, log).warn(`${value.type}: member ${member} has the wrong type — dropped`);
        delete frame[member];
      }
    }
    return frame as RoomStreamFrame;
  }
  const event: QuorFrame | null = frameFromObject(value, tag, log);
  return event && "event_type" in event ? event : null;
}

export function parseRoomFrame(data: unknown, tag: string, log: LogSink = console): RoomStreamFrame | null {
  if (typeof data !== "string") {
    tagged(tag, log).warn("parse error", "non-text frame");
    return null;
  }
  try {
    return roomFrameFromObject(JSON.parse(data), tag, log);
  } catch (err) {
    tagged(tag, log).warn("parse error", messageOf(err) || String(err));
    return null;
  }
}

/** The store actions the room stream drives. */
export type RoomFrameTarget = Pick<
  RoomsSlice,
  | "applyRoomSnapshot"
  | "upsertRoom"
  | "appendRoomMessage"
  | "addRoomSpeaker"
  | "removeRoomSpeaker"
  | "clearRoomSpeakers"
  | "appendRoomStreamPreview"
  | "addRoomToolCall"
  | "resolveRoomToolCall"
  | "clearRoomLive"
  | "addRoomPermissionRequest"
  | "removeRoomPermissionRequest"
  | "clearRoomPermissionRequests"
  | "addRoomLimitNotice"
  | "clearRoomLimitNotices"
  | "clearRoomLimitNoticesForTurn"
>;

function permissionOf(frame: EventFrameOf<"PermissionRequest">, agentSlug: string): RoomPermissionRequest | null {
  if (!isNonEmptyString(frame.tool_use_id)) return null;
  return {
    event_type: frame.event_type,
    agentSlug,
    turn_id: frame.turn_id,
    tool_use_id: frame.tool_use_id,
    tool_name: frame.tool_name || "tool",
    input_summary: frame.input_summary ?? "",
    tool_input: frame.tool_input ?? {},
    timestamp: frame.timestamp,
  };
}

function limitNoticeOf(frame: EventFrameOf<"LimitFallbackRequest">, agentSlug: string): RoomLimitNotice | null {
  if (!isNonEmptyString(frame.request_id)) return null;
  return { request_id: frame.request_id, agentSlug, turn_id: frame.turn_id, message: frame.message ?? "" };
}

/** The questions a snapshot says the room waits on (its `pending` holds the agents' question frames). */
export function readPending(value: unknown[], tag: string, log: LogSink = console): RoomPending {
  const pending: RoomPending = { permissions: [], limits: [] };
  for (const item of value) {
    const frame = isObject(item) && !("type" in item) ? roomFrameFromObject(item, tag, log) : null;
    if (!frame || !("event_type" in frame) || !isNonEmptyString(frame.agent_slug)) continue;
    if (frame.event_type === "PermissionRequest") {
      const p = permissionOf(frame, frame.agent_slug);
      if (p) pending.permissions.push(p);
    } else if (frame.event_type === "LimitFallbackRequest") {
      const n = limitNoticeOf(frame, frame.agent_slug);
      if (n) pending.limits.push(n);
    }
  }
  return pending;
}

function handleRoomOwnFrame(store: RoomFrameTarget, id: string, frame: { type: string; [member: string]: unknown }, tag: string): void {
  switch (frame.type) {
    case "snapshot": {
      const room = readRoom(frame.room);
      const transcript = readTranscript(frame.transcript);
      store.clearRoomLive(id);
      if (Array.isArray(frame.pending)) {
        // The daemon says which questions still wait: they replace what this page had.
        if (room) store.applyRoomSnapshot(id, room, transcript, readPending(frame.pending, tag));
        return;
      }
      if (room) store.applyRoomSnapshot(id, room, transcript);
      store.clearRoomLimitNotices(id);
      return;
    }
    case "room_opened": {
      const room = readRoom(frame.room);
      if (room) store.upsertRoom(room);
      return;
    }
    case "room_message": {
      const message = readRoomMessage(frame.message);
      if (message) store.appendRoomMessage(id, message);
      return;
    }
    case "room_turn_started":
      if (isNonEmptyString(frame.speaker)) {
        store.addRoomSpeaker(id, { speaker: frame.speaker, startedAt: typeof frame.turn_started_at === "string" ? frame.turn_started_at : null });
      }
      store.clearRoomLimitNotices(id);
      return;
    case "room_turn_ended": {
      const speaker = isNonEmptyString(frame.speaker) ? frame.speaker : null;
      if (speaker) store.removeRoomSpeaker(id, speaker);
      else store.clearRoomSpeakers(id);
      store.clearRoomLimitNotices(id);
      store.clearRoomLive(id, roomAddressSlug(speaker));
      return;
    }
    case "room_closed": {
      const room = readRoom(frame.room);
      if (room) store.upsertRoom(room);
      store.clearRoomSpeakers(id);
      store.clearRoomPermissionRequests(id);
      store.clearRoomLimitNotices(id);
      store.clearRoomLive(id);
      return;
    }
  }
}

function handleAgentEvent(store: RoomFrameTarget, id: string, frame: EventFrame): void {
  const agent = isNonEmptyString(frame.agent_slug) ? frame.agent_slug : null;
  switch (frame.event_type) {
    case "TextDelta":
      // A sub-task's text is not the speaker's own output.
      if (agent && isNonEmptyString(frame.text) && frame.sidechain !== true) store.appendRoomStreamPreview(id, agent, frame.text);
      return;
    case "ToolCall": {
      if (!agent) return;
      const name = frame.tool_name || "tool";
      const call: ToolCallRecord = { name, status: "running", startedAt: Date.now(), brief: briefOf(name, frame.tool_input) };
      if (isNonEmptyString(frame.tool_use_id)) call.toolUseId = frame.tool_use_id;
      if (frame.tool_input) call.input = frame.tool_input;
      if (isNonEmptyString(frame.parent_tool_use_id)) call.parentToolUseId = frame.parent_tool_use_id;
      store.addRoomToolCall(id, agent, call);
      return;
    }
    case "ToolResult":
      if (agent) store.resolveRoomToolCall(id, agent, { toolUseId: frame.tool_use_id || undefined, name: frame.tool_name, isError: frame.is_error === true });
      return;
    case "PermissionRequest": {
      const request = agent ? permissionOf(frame, agent) : null;
      if (request) store.addRoomPermissionRequest(id, request);
      return;
    }
    case "PermissionResolved":
      if (isNonEmptyString(frame.tool_use_id)) store.removeRoomPermissionRequest(id, frame.tool_use_id);
      return;
    case "LimitFallbackRequest": {
      const notice = agent ? limitNoticeOf(frame, agent) : null;
      if (notice) store.addRoomLimitNotice(id, notice);
      return;
    }
    case "LimitFallbackEngaged":
    case "SessionLimitReached":
    case "LimitFallbackUnavailable":
      if (agent) store.clearRoomLimitNoticesForTurn(id, agent, frame.turn_id);
      return;
  }
}

/** Applies one checked frame of the stream of room `id`. */
export function handleRoomFrame(store: RoomFrameTarget, id: string, frame: RoomStreamFrame, tag = `roomGateway:${id}`): void {
  if ("type" in frame && isNonEmptyString(frame.type)) handleRoomOwnFrame(store, id, frame, tag);
  else if ("event_type" in frame) handleAgentEvent(store, id, frame as EventFrame);
}
