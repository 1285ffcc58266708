// Rooms as the interface keeps them: the records the daemon lists and
// streams, read defensively (the daemon is another program), the transcript
// lines, the turns in flight, and the small rules every room screen shares.

import type { RoomRecord } from "../api/types";
import { parseStamp } from "../chatKeys";
import { isNonEmptyString, isObject, sameJson } from "../guards";

export type { RoomRecord } from "../api/types";

/** One line of a room's transcript. */
export interface RoomMessage {
  seq: number;
  /** Address of who said it ("agent:<slug>", "human:<name>", "system:…"). */
  sender: string;
  /** "system", "silence", "report" or "text". */
  kind: string;
  body: string;
  /** For a text line whose body is the raw output: the answer part. */
  answer?: string;
  at?: string;
}

/** Who is speaking: one turn in flight. */
export interface RoomTurn {
  speaker: string;
  startedAt: string | null;
}

/** One shared empty turn list, so "nobody speaks" compares equal everywhere. */
export const EMPTY_ROOM_TURNS: readonly RoomTurn[] = Object.freeze([]);

const TEXT_MEMBERS = ["kind", "group_id", "status", "outcome", "goal", "speaker", "turn_started_at"] as const;
const NUMBER_MEMBERS = ["turns_used", "turn_budget"] as const;

/**
 * A room record from the daemon, or null when it has no id. Members of the
 * wrong type are dropped (null stays: it is how the daemon says "none"), the
 * participants keep their text entries, and `busy` (a list-only hint) goes.
 */
export function readRoom(value: unknown): RoomRecord | null {
  if (!isObject(value) || !isNonEmptyString(value.id)) return null;
  const room: Record<string, unknown> = { ...value };
  delete room.busy;
  for (const member of TEXT_MEMBERS) {
    const v = room[member];
    if (v !== undefined && v !== null && typeof v !== "string") delete room[member];
  }
  for (const member of NUMBER_MEMBERS) {
    const v = room[member];
    if (v !== undefined && v !== null && !(typeof v === "number" && Number.isFinite(v))) delete room[member];
  }
  room.participants = Array.isArray(value.participants) ? value.participants.filter((p): p is string => typeof p === "string") : [];
  return room as RoomRecord;
}

/** A transcript line, or null without a numeric `seq`. */
export function readRoomMessage(value: unknown): RoomMessage | null {
  if (!isObject(value) || typeof value.seq !== "number" || !Number.isFinite(value.seq)) return null;
  const message: RoomMessage = {
    seq: value.seq,
    sender: typeof value.sender === "string" ? value.sender : "",
    kind: typeof value.kind === "string" ? value.kind : "text",
    body: typeof value.body === "string" ? value.body : "",
  };
  if (isNonEmptyString(value.answer)) message.answer = value.answer;
  if (typeof value.at === "string") message.at = value.at;
  return message;
}

/** Transcript lines sorted by `seq`, each `seq` once (the first one kept); unreadable lines skipped. */
export function readTranscript(value: unknown): RoomMessage[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<number>();
  const out: RoomMessage[] = [];
  for (const v of value) {
    const m = readRoomMessage(v);
    if (!m || seen.has(m.seq)) continue;
    seen.add(m.seq);
    out.push(m);
  }
  return out.sort((a, b) => a.seq - b.seq);
}

/** Appends a line in `seq` order; a `seq` already present leaves the list as it is. */
export function withRoomMessage(list: readonly RoomMessage[], message: RoomMessage): readonly RoomMessage[] {
  const last = list[list.length - 1];
  if (!last || message.seq > last.seq) return [...list, message];
  if (list.some((m) => m.seq === message.seq)) return list;
  return [...list, message].sort((a, b) => a.seq - b.seq);
}

export function isGroupRoom(room: Pick<RoomRecord, "kind"> | null | undefined): boolean {
  return room?.kind === "group";
}

export function isClosedRoom(room: Pick<RoomRecord, "status"> | null | undefined): boolean {
  return room?.status === "closed";
}

/** Equal records keep the stored object, so screens that read it do not redraw. */
export function sameRoom(a: RoomRecord | undefined, b: RoomRecord): boolean {
  return sameJson(a, b);
}

/** The activity count the unread mark follows: turns used, plus one once the room has ended. */
export function roomActivityOf(room: RoomRecord): number {
  const used = typeof room.turns_used === "number" ? room.turns_used : 0;
  return used + (isClosedRoom(room) ? 1 : 0);
}

export function roomHasUnread(activity: Record<string, number>, seen: Record<string, number>, id: string): boolean {
  const count = activity[id];
  if (count === undefined) return false;
  return count > (seen[id] ?? count);
}

// -- turns in flight ---------------------------------------------------------------

export function roomTurnOf(room: RoomRecord | null | undefined): RoomTurn | null {
  if (!room || !isNonEmptyString(room.speaker)) return null;
  return { speaker: room.speaker, startedAt: typeof room.turn_started_at === "string" ? room.turn_started_at : null };
}

function startOf(turn: RoomTurn): number {
  return parseStamp(turn.startedAt) ?? Infinity;
}

/**
 * Puts the speaker's turn in start order (a missing or unreadable start sorts
 * last). An equal turn already listed leaves the list as it is.
 */
export function mergeRoomTurn(list: readonly RoomTurn[], turn: RoomTurn): readonly RoomTurn[] {
  if (list.some((t) => t.speaker === turn.speaker && t.startedAt === turn.startedAt)) return list;
  const rest = list.filter((t) => t.speaker !== turn.speaker);
  const start = startOf(turn);
  const at = rest.findIndex((t) => startOf(t) > start);
  if (at < 0) rest.push(turn);
  else rest.splice(at, 0, turn);
  return rest;
}

export function removeRoomTurn(list: readonly RoomTurn[], speaker: string): readonly RoomTurn[] {
  if (!list.some((t) => t.speaker === speaker)) return list;
  const rest = list.filter((t) => t.speaker !== speaker);
  return rest.length === 0 ? EMPTY_ROOM_TURNS : rest;
}

export function sameRoomTurns(a: readonly RoomTurn[], b: readonly RoomTurn[]): boolean {
  return a === b || (a.length === b.length && a.every((t, i) => t.speaker === b[i].speaker && t.startedAt === b[i].startedAt));
}

/** The turns a room record implies, merged into the stored ones; none when it names no speaker. */
export function turnsFromRecord(stored: readonly RoomTurn[] | undefined, room: RoomRecord): readonly RoomTurn[] {
  const turn = roomTurnOf(room);
  return turn ? mergeRoomTurn(stored ?? EMPTY_ROOM_TURNS, turn) : EMPTY_ROOM_TURNS;
}

export function isRoomSpeaking(room: RoomRecord | null | undefined, turns: readonly RoomTurn[] | undefined): boolean {
  return !!room && !isClosedRoom(room) && !!turns && turns.some((t) => isNonEmptyString(t.speaker));
}

export function roomTurnsInFlight(room: RoomRecord | null | undefined, turns: readonly RoomTurn[] | undefined): readonly RoomTurn[] {
  return room && !isClosedRoom(room) && turns && turns.length > 0 ? turns : EMPTY_ROOM_TURNS;
}

// -- names and titles -----------------------------------------------------------------

const TAB_TITLE_MAX = 34;

/** The goal's first line, cut to 33 characters and "…" when longer than 34; the id when empty. */
export function roomTabTitle(room: Pick<RoomRecord, "id" | "goal">): string {
  const line = (typeof room.goal === "string" ? room.goal.split("\n")[0] : "").trim();
  if (line === "") return room.id;
  return line.length > TAB_TITLE_MAX ? `${line.slice(0, TAB_TITLE_MAX - 1)}…` : line;
}

/** A person's shown name: the text after the first colon, else the whole address. */
export function personName(address: string): string {
  const colon = address.indexOf(":");
  return colon >= 0 ? address.slice(colon + 1) : address;
}
