// The strip of open rooms above the chat: one tab per room with its
// participants, title, unread dot and the control that ends or dismisses it.

import { memo, useCallback, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import {
  EMPTY_ROOM_TURNS,
  isClosedRoom,
  isRoomSpeaking,
  roomHasUnread,
  roomTabTitle,
  type RoomRecord,
} from "../../core/rooms/records";
import { useChatStore } from "../../core/store";
import type { AgentRecord } from "../../core/store/types";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { ParticipantAvatar } from "./ParticipantAvatar";
import { useRooms } from "./roomConnection";

const END_FAILED = "Could not end that room — try again.";

interface TabProps {
  room: RoomRecord;
  active: boolean;
  unread: boolean;
  speaking: boolean;
  agents: readonly AgentRecord[];
  onOpen: (id: string) => void;
  onClose: (room: RoomRecord, speaking: boolean) => void;
}

const RoomTab = memo(function RoomTab({ room, active, unread, speaking, agents, onOpen, onClose }: TabProps) {
  const closed = isClosedRoom(room);
  const title = roomTabTitle(room);
  const tooltip = (typeof room.goal === "string" && room.goal.trim()) || room.id;
  const showUnread = !active && unread;
  return (
    <div className={`room-tab${active ? " is-active" : ""}${showUnread ? " is-unread" : ""}`} data-room-tab={room.id} data-active={active ? "true" : "false"}>
      <button type="button" className="room-tab-open" title={tooltip} onClick={() => onOpen(room.id)}>
        <span className="room-tab-faces">
          {(room.participants ?? []).slice(0, 3).map((p) => (
            <ParticipantAvatar key={p} address={p} agents={agents} size={16} />
          ))}
        </span>
        <span className="room-tab-title">{title}</span>
        {showUnread && (
          <span className="room-tab-unread" data-room-unread={room.id} role="img" aria-label={closed ? "This room ended" : "New activity in this room"} />
        )}
        {closed ? (
          <span className="room-tab-outcome">{room.outcome || "ended"}</span>
        ) : (
          speaking && <span className="room-tab-pulse" role="img" aria-label="a turn is in flight" />
        )}
      </button>
      <button
        type="button"
        className="room-tab-close"
        aria-label={closed ? `Dismiss room ${room.id}` : `End room ${room.id}`}
        title={closed ? "Dismiss — this room has already ended" : "End this room (closing the tab stops it)"}
        onClick={() => onClose(room, speaking)}
      >
        ×
      </button>
    </div>
  );
});

export function RoomTabs({ agents }: { agents: readonly AgentRecord[] }) {
  const rooms = useRooms();
  const { tabs, byId, active, activity, seen, speakers } = useChatStore(
    useShallow((s) => ({
      tabs: s.roomTabs,
      byId: s.rooms,
      active: s.activeRoomId,
      activity: s.roomActivity,
      seen: s.roomSeenActivity,
      speakers: s.roomSpeakers,
    })),
  );
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<RoomRecord | null>(null);
  const [ending, setEnding] = useState(false);
  const known = tabs.filter((id) => byId[id]);

  const end = useCallback(
    async (room: RoomRecord) => {
      setEnding(true);
      try {
        await rooms.terminateRoom(room.id);
      } catch {
        setError(END_FAILED);
      } finally {
        setAsking(null);
        setEnding(false);
      }
    },
    [rooms],
  );

  // One handler for every tab, so a tab redraws only when its own room does.
  const close = useCallback(
    (room: RoomRecord, speaking: boolean) => {
      setError(null);
      if (isClosedRoom(room)) rooms.dismissRoom(room.id);
      else if (speaking) setAsking(room);
      else void end(room);
    },
    [rooms, end],
  );

  if (known.length === 0) return null;

  return (
    <div className="room-tabs" data-room-tabs role="tablist" aria-label="Rooms">
      {known.map((id) => (
        <RoomTab
          key={id}
          room={byId[id]}
          active={id === active}
          unread={roomHasUnread(activity, seen, id)}
          speaking={isRoomSpeaking(byId[id], speakers[id] ?? EMPTY_ROOM_TURNS)}
          agents={agents}
          onOpen={openTab}
          onClose={close}
        />
      ))}
      {error && (
        <span className="room-tabs-error" role="alert">
          {error}
        </span>
      )}
      {asking && (
        <ConfirmDialog
          title="End this room?"
          body={`${roomTabTitle(asking)} — a turn is still in flight. Closing the tab ends the room: the agents stop mid-turn and the room reports back as blocked. The transcript is kept in history.`}
          confirmLabel="End room"
          danger
          busy={ending}
          onConfirm={() => void end(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
    </div>
  );
}

function openTab(id: string): void {
  useChatStore.getState().setActiveRoom(id);
}
