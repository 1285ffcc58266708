// The open room as the main pane shows it: its header, its view and, for a
// group's room, the group composer.

import { useMemo } from "react";
import { postToRoom } from "../../core/groups";
import { EMPTY_ROOM_TURNS, isClosedRoom, isGroupRoom, isRoomSpeaking, type RoomRecord } from "../../core/rooms/records";
import { useChatStore } from "../../core/store";
import type { AgentGroup, AgentRecord } from "../../core/store/types";
import { GroupComposer } from "../composer/GroupComposer";
import { useConnection } from "../frame/connection";
import { RoomHeader } from "./RoomHeader";
import { RoomView } from "./RoomView";
import { useRooms } from "./roomConnection";

/**
 * The stored room, or, for a group's room the list has not named yet (just
 * opened from the sidebar), what its group says of it until the stream's
 * snapshot arrives.
 */
function roomOrGroupRoom(id: string, stored: RoomRecord | undefined, groups: readonly AgentGroup[]): RoomRecord {
  if (stored) return stored;
  const group = groups.find((g) => g.room_id === id);
  if (!group) return { id, participants: [] };
  return { id, kind: "group", group_id: group.id, status: "open", goal: group.name, participants: group.members };
}

/** A group's room is open (the conversations column steps aside for it). */
export function useGroupRoomOpen(): boolean {
  return useChatStore((s) => {
    const id = s.activeRoomId;
    if (id === null) return false;
    const kind = s.rooms[id]?.kind;
    return kind === "group" || (kind === undefined && s.groups.some((g) => g.room_id === id));
  });
}

export function useActiveRoom(): { roomId: string; room: RoomRecord; speaking: boolean } | null {
  const roomId = useChatStore((s) => s.activeRoomId);
  const stored = useChatStore((s) => (roomId ? s.rooms[roomId] : undefined));
  const groups = useChatStore((s) => s.groups);
  const turns = useChatStore((s) => (roomId ? s.roomSpeakers[roomId] : undefined) ?? EMPTY_ROOM_TURNS);
  return useMemo(() => {
    if (!roomId) return null;
    const room = roomOrGroupRoom(roomId, stored, groups);
    return { roomId, room, speaking: isRoomSpeaking(room, turns) };
  }, [roomId, stored, groups, turns]);
}

export function ActiveRoomHeader({ room, speaking, agents }: { room: RoomRecord; speaking: boolean; agents: readonly AgentRecord[] }) {
  const conn = useConnection();
  const agent = conn.activeAgent;
  return (
    <RoomHeader
      room={room}
      agents={agents}
      activeAgent={agent}
      speaking={speaking}
      onStopAgent={() => (agent ? conn.handleEmergencyStop(agent.slug) : undefined)}
    />
  );
}

export function ActiveRoomView({ roomId, room, agents }: { roomId: string; room: RoomRecord; agents: readonly AgentRecord[] }) {
  const conn = useConnection();
  const openAgentChat = (slug: string) => {
    useChatStore.getState().setActiveRoom(null);
    conn.handleSwitchAgent(slug);
  };
  return <RoomView roomId={roomId} room={room} agents={agents} onOpenAgentChat={openAgentChat} />;
}

/** The group composer under a group's room; an agent-to-agent room has none. */
export function ActiveRoomComposer({ room, speaking, agents }: { room: RoomRecord; speaking: boolean; agents: readonly AgentRecord[] }) {
  const rooms = useRooms();
  const groups = useChatStore((s) => s.groups);
  const agentsBySlug = useMemo(() => Object.fromEntries(agents.map((a) => [a.slug, a])), [agents]);
  if (!isGroupRoom(room) || isClosedRoom(room)) return null;
  const group = groups.find((g) => g.id === room.group_id || g.room_id === room.id);
  return (
    <GroupComposer
      group={{
        roomId: room.id,
        groupName: group?.name || "Group",
        participants: room.participants ?? [],
        agentsBySlug,
        send: (text) => postToRoom(room.id, text),
      }}
      onStop={() => rooms.stopRoomTurns(room.id)}
      generating={speaking}
    />
  );
}
