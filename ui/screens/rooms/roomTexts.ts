// The words the room screens show: elapsed time of a turn, who is in the
// room, the header's state line and a person's initials. Pure.

import { roomAddressSlug } from "../../core/api/base";
import { parseStamp } from "../../core/chatKeys";
import { isClosedRoom, isGroupRoom, personName, type RoomRecord } from "../../core/rooms/records";

const WEEK_MINUTES = 10_080;

/**
 * How long a turn has run, after a leading space: " <m>m" under an hour,
 * " <h>h <m>m" from an hour on; nothing under a minute or past a week (or
 * for a start that cannot be read).
 */
export function turnElapsedText(startedAt: string | null, now: number): string {
  const start = parseStamp(startedAt);
  if (start === null) return "";
  const minutes = Math.floor((now - start) / 60_000);
  if (minutes < 1 || minutes > WEEK_MINUTES) return "";
  return minutes < 60 ? ` ${minutes}m` : ` ${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

/** A participant's shown name: an agent's name (else its slug), a person's name after the colon. */
export function participantName(address: string, agents: readonly { slug: string; name: string }[]): string {
  const slug = roomAddressSlug(address);
  if (slug === null) return personName(address);
  return agents.find((a) => a.slug === slug)?.name || slug;
}

/** The participant list of the header: names joined by " · ", for a group after "<n> agents: ". */
export function participantsLine(room: Pick<RoomRecord, "kind" | "participants">, agents: readonly { slug: string; name: string }[]): string {
  const participants = room.participants ?? [];
  const names = participants.map((p) => participantName(p, agents)).join(" · ");
  if (!isGroupRoom(room)) return names;
  const count = participants.filter((p) => roomAddressSlug(p) !== null).length;
  return `${count} ${count === 1 ? "agent" : "agents"}: ${names}`;
}

/** The header's state: ended, a turn in flight, between turns, or still attaching. */
export function roomStateText(
  room: RoomRecord,
  o: { connected: boolean; speaking: boolean; agents: readonly { slug: string; name: string }[] },
): string {
  if (isClosedRoom(room)) return room.outcome ? `Ended — ${room.outcome}` : "Ended";
  if (!o.connected) return "Attaching…";
  return `${o.speaking ? "A turn is in flight" : "Open, between turns"} — ${participantsLine(room, o.agents)}`;
}

/** The title over a room: a group's name, else the goal, else the id. */
export function roomHeaderTitle(room: Pick<RoomRecord, "id" | "kind" | "goal">, groupName: string | null): string {
  if (isGroupRoom(room)) return groupName || "Group";
  return (typeof room.goal === "string" && room.goal.trim()) || room.id;
}

/** A person's initials: the first word's first letter, and the second word's from 22 pixels on; "?" when empty. */
export function personInitials(name: string, size: number): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const letters = words.slice(0, size >= 22 ? 2 : 1).map((w) => [...w][0]);
  return letters.length > 0 ? letters.join("").toUpperCase() : "?";
}

export function initialsFontSize(size: number): number {
  return Math.max(11, Math.round(0.38 * size));
}
