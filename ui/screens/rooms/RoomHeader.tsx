// The header over an open room: the way back, who is in it, its state and
// budget, and its controls (a group's stop and new chat; a two-agent room's
// stop and end).

import { ExportMenuButton } from "../conversations/ExportMenu";
import { useState } from "react";
import { errorText } from "../../core/api/base";
import { isClosedRoom, isGroupRoom, type RoomRecord } from "../../core/rooms/records";
import { useChatStore } from "../../core/store";
import type { AgentGroup, AgentRecord } from "../../core/store/types";
import { StopAgentControl } from "../chat/ChatHeader";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { ParticipantAvatar } from "./ParticipantAvatar";
import { useRooms } from "./roomConnection";
import { roomHeaderTitle, roomStateText } from "./roomTexts";

type Asking = "stop" | "new" | "end" | null;

function messageOr(err: unknown, fallback: string): string {
  const text = err instanceof Error ? errorText(err) : "";
  return text || fallback;
}

function GroupControls({ room, group, speaking }: { room: RoomRecord; group: AgentGroup | null; speaking: boolean }) {
  const rooms = useRooms();
  const [asking, setAsking] = useState<Asking>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [nothing, setNothing] = useState(false);
  const name = group?.name || "Group";

  const ask = (what: Asking) => {
    setError(null);
    setNothing(false);
    setAsking(what);
  };
  const stop = async () => {
    setBusy(true);
    try {
      const stopped = await rooms.stopRoomTurns(room.id);
      if (stopped === 0) setNothing(true);
      else setAsking(null);
    } catch {
      setError("Failed to stop the group's turns");
    } finally {
      setBusy(false);
    }
  };
  const fresh = async () => {
    if (!group) return;
    setBusy(true);
    try {
      await rooms.newGroupChat(group.id);
      setAsking(null);
    } catch {
      setError("Failed to start a new chat");
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <button type="button" className="btn btn-sm" disabled={!speaking} onClick={() => ask("stop")} data-room-stop>
        Stop group
      </button>
      <button
        type="button"
        className="btn btn-sm"
        title="Clear this group's conversation and start fresh"
        disabled={isClosedRoom(room) || !group}
        onClick={() => ask("new")}
        data-room-new-chat
      >
        New Chat
      </button>
      {asking === "stop" && (
        <ConfirmDialog
          title="Stop this group’s turns?"
          body={
            nothing
              ? "Nothing was running — the exchange had already finished."
              : "Whoever is speaking right now stops mid-turn, and the transcript says so. That is all it does: the group, its members and everything said in here are left exactly as they are, and you can send the next message straight away."
          }
          confirmLabel="Stop turns"
          cancelLabel={nothing ? "Close" : "Cancel"}
          hideConfirm={nothing}
          danger
          busy={busy}
          error={error}
          onConfirm={() => void stop()}
          onCancel={() => setAsking(null)}
        />
      )}
      {asking === "new" && (
        <ConfirmDialog
          title={`Start a new chat in ${name}?`}
          body=""
          confirmLabel="New Chat"
          busyLabel="Starting…"
          busy={busy}
          error={error}
          onConfirm={() => void fresh()}
          onCancel={() => setAsking(null)}
        />
      )}
    </>
  );
}

function AgentRoomControls({ room, agent, onStopAgent }: { room: RoomRecord; agent: AgentRecord | undefined; onStopAgent: () => unknown }) {
  const rooms = useRooms();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const closed = isClosedRoom(room);
  const end = async () => {
    setBusy(true);
    setError(null);
    try {
      await rooms.terminateRoom(room.id);
      setAsking(false);
    } catch (err) {
      setError(messageOr(err, "Failed to end the room"));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      {agent && <StopAgentControl agentName={agent.name} disabled={false} onStop={onStopAgent} label={`Stop ${agent.name}`} />}
      <button type="button" className="btn btn-sm" title="End this room (stops the turns in flight)" disabled={closed} onClick={() => setAsking(true)} data-room-end>
        End room
      </button>
      {asking && (
        <ConfirmDialog
          title="End this room?"
          body="The agents stop mid-turn and the room reports back as blocked. There is no pause — a room only ends. The transcript is kept in history."
          confirmLabel="End room"
          busyLabel="Ending…"
          danger
          busy={busy}
          error={error}
          onConfirm={() => void end()}
          onCancel={() => setAsking(false)}
        />
      )}
    </>
  );
}

export function RoomHeader({
  room,
  agents,
  activeAgent,
  speaking,
  onStopAgent,
}: {
  room: RoomRecord;
  agents: readonly AgentRecord[];
  activeAgent: AgentRecord | undefined;
  speaking: boolean;
  onStopAgent: () => unknown;
}) {
  const rooms = useRooms();
  const groups = useChatStore((s) => s.groups);
  const group = isGroupRoom(room) ? groups.find((g) => g.id === room.group_id || g.room_id === room.id) ?? null : null;
  const closed = isClosedRoom(room);
  const budget = typeof room.turn_budget === "number" && room.turn_budget > 0 ? room.turn_budget : 0;
  return (
    <header className="chat-header room-header" data-chat-header data-room-header={room.id} data-tamsel-drag-region="true">
      {!isGroupRoom(room) && activeAgent && (
        <button type="button" className="btn btn-sm btn-ghost" aria-label={`Back to ${activeAgent.name}'s chat`} onClick={() => useChatStore.getState().setActiveRoom(null)}>
          ← {activeAgent.name}
        </button>
      )}
      <span className="room-header-faces">
        {(room.participants ?? []).map((p) => (
          <ParticipantAvatar key={p} address={p} agents={agents} size={24} />
        ))}
      </span>
      <div className="chat-header-titles" data-tamsel-drag-region="true">
        <h1 className="chat-header-name" data-tamsel-drag-region="true">
          {roomHeaderTitle(room, group?.name ?? null)}
        </h1>
        <div className="room-header-state" data-room-state={closed ? "closed" : rooms.roomConnected ? (speaking ? "speaking" : "open") : "attaching"}>
          {!closed && rooms.roomConnected && <span className={`room-state-dot${speaking ? " is-pulsing" : ""}`} aria-hidden="true" />}
          {roomStateText(room, { connected: rooms.roomConnected, speaking, agents })}
        </div>
      </div>
      <div className="chat-header-spacer" data-tamsel-drag-region="true" />
      {budget > 0 && (
        <span className="room-budget" title="Turns used of this room's budget">
          {room.turns_used ?? 0}/{budget} turns
        </span>
      )}
      <div className="chat-header-controls">
        <ExportMenuButton source={{ roomId: room.id }} />
        {isGroupRoom(room) ? (
          <GroupControls room={room} group={group} speaking={speaking} />
        ) : (
          <AgentRoomControls room={room} agent={activeAgent} onStopAgent={onStopAgent} />
        )}
      </div>
    </header>
  );
}
