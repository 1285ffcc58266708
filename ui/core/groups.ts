// Groups of agents: the list the sidebar shows, the edits the user makes to
// it, and the standing room each group talks in. Each edit resolves once the
// daemon has taken it; the list is then read again from the daemon (without
// holding the caller up), so the sidebar shows the groups the daemon has.

import { roomAddressSlug } from "./api/base";
import { api } from "./api/catalogue";
import { isNonEmptyString, isObject } from "./guards";
import { tagged } from "./log";
import { useChatStore } from "./store";
import type { AgentGroup } from "./store/types";

const log = tagged("groups");

/** A group member's address for an agent. */
export function memberAddress(slug: string): string {
  return `agent:${slug}`;
}

/** The groups of a list reply that can be shown; members that are not texts are dropped. */
export function readGroups(list: readonly unknown[]): AgentGroup[] {
  const out: AgentGroup[] = [];
  for (const g of list) {
    if (!isObject(g) || typeof g.id !== "string" || typeof g.name !== "string") continue;
    const members = Array.isArray(g.members) ? g.members.filter((m): m is string => typeof m === "string") : [];
    out.push({ ...g, id: g.id, name: g.name, members });
  }
  return out;
}

/** The group's members that are agents known here, in member order. */
export function groupAgents<A extends { slug: string }>(group: Pick<AgentGroup, "members">, agents: readonly A[]): A[] {
  const out: A[] = [];
  for (const member of group.members) {
    const slug = roomAddressSlug(member);
    const agent = slug === null ? undefined : agents.find((a) => a.slug === slug);
    if (agent) out.push(agent);
  }
  return out;
}

/** The name a member goes by in a list: the agent's name, else its slug, else the address. */
export function memberName(member: string, agents: readonly { slug: string; name: string }[]): string {
  const slug = roomAddressSlug(member);
  return agents.find((a) => a.slug === (slug ?? member))?.name ?? slug ?? member;
}

/** Reads the groups again into the store; false when that failed (the last list stays, the failure is logged). */
export async function loadGroups(): Promise<boolean> {
  try {
    useChatStore.getState().setGroups(readGroups(await api.listGroups()));
    return true;
  } catch (err) {
    log.warn("loading groups failed:", err);
    return false;
  }
}

/** Creates a group of the agents with these slugs. */
export async function createGroup(name: string, slugs: readonly string[]): Promise<void> {
  await api.createGroup(name.trim(), slugs.map(memberAddress));
  void loadGroups();
}

export async function renameGroup(group: AgentGroup, name: string): Promise<void> {
  await api.updateGroup(group.id, { name: name.trim() });
  void loadGroups();
}

/** Adds agents after the members the group already has. */
export async function addGroupMembers(group: AgentGroup, slugs: readonly string[]): Promise<void> {
  await api.updateGroup(group.id, { members: [...group.members, ...slugs.map(memberAddress)] });
  void loadGroups();
}

export async function removeGroupMember(group: AgentGroup, member: string): Promise<void> {
  await api.updateGroup(group.id, { members: group.members.filter((m) => m !== member) });
  void loadGroups();
}

/** Deletes a group; its room, when open, closes with it. */
export async function deleteGroup(group: AgentGroup): Promise<void> {
  await api.deleteGroup(group.id);
  const s = useChatStore.getState();
  if (s.activeRoomId !== null && s.activeRoomId === group.room_id) s.setActiveRoom(null);
  void loadGroups();
}

export type GroupRoom = { ok: true; roomId: string } | { ok: false; message: string };

/** The room a group talks in, or the line that tells the user it has none. */
export function groupRoom(group: Pick<AgentGroup, "name" | "room_id">): GroupRoom {
  if (isNonEmptyString(group.room_id)) return { ok: true, roomId: group.room_id };
  return { ok: false, message: `${group.name} has no room — try restarting Tamsel.` };
}

/** Posts the user's message to a group's room; the daemon wakes whom it reaches. */
export async function postToRoom(roomId: string, text: string): Promise<void> {
  await api.postRoomMessage(roomId, text);
}

/** Opens a group's standing room in the room view; false (with the line to show) when it has none. */
export function openGroupRoom(group: Pick<AgentGroup, "name" | "room_id">): GroupRoom {
  const room = groupRoom(group);
  if (room.ok) useChatStore.getState().setActiveRoom(room.roomId);
  return room;
}

/** Stops the turns in flight in a room; resolves with the daemon's `stopped` (how many it stopped). */
export async function stopRoomTurns(roomId: string): Promise<unknown> {
  const reply: unknown = await api.stopRoomTurns(roomId);
  return isObject(reply) ? reply.stopped : undefined;
}
