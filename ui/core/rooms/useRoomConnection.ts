// The rooms as the main screen runs them: the room list poll and the active
// room's stream live as long as the screen, and the room operations the
// screens call (end, stop turns, dismiss, a group's new chat).

import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { api } from "../api/catalogue";
import { systemClock } from "../connection/clock";
import { loadGroups, stopRoomTurns } from "../groups";
import { tagged } from "../log";
import { useChatStore } from "../store";
import { isObject } from "../guards";
import { ActiveRoomStream } from "./activeStream";
import { RoomListPoll } from "./listPoll";
import { readRoom } from "./records";

const log = tagged("useRoomConnection");

export interface RoomConnection {
  /** The active room's stream is open. */
  roomConnected: boolean;
  terminateRoom(roomId: string, reason?: string): Promise<void>;
  /** Resolves with the daemon's `stopped`: how many turns it stopped. */
  stopRoomTurns(roomId: string): Promise<unknown>;
  dismissRoom(roomId: string): void;
  /** Starts a fresh room for the group and opens it; resolves with its id. */
  newGroupChat(groupId: string): Promise<string>;
}

/** Ends a room; its tab closes once the daemon has taken it. Failures propagate. */
export async function terminateRoom(roomId: string, reason = "closed from the desktop"): Promise<void> {
  await api.terminateConversation(roomId, reason);
  useChatStore.getState().closeRoomTab(roomId);
}

export function dismissRoom(roomId: string): void {
  useChatStore.getState().closeRoomTab(roomId);
}

export async function newGroupChat(groupId: string): Promise<string> {
  const reply: unknown = await api.groupNewChat(groupId);
  const room = readRoom(isObject(reply) ? reply.room : null);
  if (!room) throw new Error("The daemon did not say which room the new chat is.");
  const s = useChatStore.getState();
  s.upsertRoom(room);
  s.setActiveRoom(room.id);
  void loadGroups().then((ok) => {
    if (!ok) log.warn("new chat: could not re-read groups");
  });
  return room.id;
}

export function useRoomConnection(): RoomConnection {
  const [parts] = useState(() => ({
    poll: new RoomListPoll({
      clock: systemClock,
      listConversations: () => api.listConversations(),
      syncRooms: (list, requestedAt) => useChatStore.getState().syncRooms(list, requestedAt),
    }),
    stream: new ActiveRoomStream(useChatStore),
  }));

  useEffect(() => {
    parts.poll.start();
    parts.stream.start();
    return () => {
      parts.poll.stop();
      parts.stream.stop();
    };
  }, [parts]);

  const roomConnected = useStore(parts.stream.view, (v) => v.roomConnected);
  return useMemo(() => ({ roomConnected, terminateRoom, stopRoomTurns, dismissRoom, newGroupChat }), [roomConnected]);
}
