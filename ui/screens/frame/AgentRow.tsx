// One agent in the sidebar: its avatar (the handle for dragging), its name
// and state, and a dot when it waits on the user or has news.

import type { CSSProperties, MouseEvent, PointerEvent } from "react";
import { useChatStore } from "../../core/store";
import type { AgentNotify, AgentRecord } from "../../core/store/types";
import AgentAvatar from "../avatar/Avatar";
import { stableHash } from "../avatar/beings";
import { AGENT_STATUS_LABELS, AgentStatus, WorkingFlame } from "../common/status";
import { isUnread, pulseDelaySeconds, sidebarState } from "./agentList";
import type { DragState } from "./useAgentDrag";

export function AgentRow({
  agent,
  notify,
  wide,
  lit,
  backToChat = false,
  dragState,
  onPointerDown,
  onSelect,
  onMenu,
  rowRef,
}: {
  agent: AgentRecord;
  notify: Record<string, AgentNotify>;
  wide: boolean;
  lit: boolean;
  /** A room is open over this agent's chat: the row leads back to it. */
  backToChat?: boolean;
  dragState: DragState | null;
  onPointerDown: (e: PointerEvent, id: string) => void;
  onSelect: (agent: AgentRecord) => void;
  onMenu: (e: MouseEvent, agent: AgentRecord) => void;
  rowRef: (el: HTMLDivElement | null) => void;
}) {
  const seen = useChatStore((s) => s.agentSeenCompletion);
  const limits = useChatStore((s) => s.agentPendingLimitFallbacks);
  const state = sidebarState(agent.id, notify, limits);
  const unread = isUnread(agent.id, notify, seen);
  const pending = notify[agent.id]?.hasPendingPermission === true;
  const busy = notify[agent.id]?.busy === true;
  const accessible = `${agent.name}: ${AGENT_STATUS_LABELS[state]}${unread ? ", new messages" : ""}`;
  const dot = !lit && (pending || unread) ? (pending ? "Permission request pending" : "Unread messages") : null;
  const tip = backToChat ? `Back to ${agent.name}'s chat` : dot ? `${agent.name} ${pending ? "(needs approval)" : "(new)"}` : agent.name;
  const dragging = dragState?.dragging && dragState.id === agent.id;
  const dropEdge = dragState?.dragging && dragState.target === agent.id && dragState.id !== agent.id ? (dragState.after ? "after" : "before") : null;
  const pulse = { animationDelay: `${pulseDelaySeconds(stableHash(agent.slug))}s` } as CSSProperties;

  return (
    <div
      ref={rowRef}
      className={`agent-row${lit ? " is-lit" : ""}${dragging ? " is-dragging" : ""}${wide ? "" : " is-narrow"}`}
      data-agent-row={agent.id}
      data-state={state}
      data-lit={lit ? "true" : "false"}
      data-unread={unread ? "true" : undefined}
      data-drop={dropEdge ?? undefined}
      onContextMenu={(e) => onMenu(e, agent)}
    >
      {dropEdge && <span className={`drop-line drop-${dropEdge}`} aria-hidden="true" />}
      <button
        type="button"
        className="agent-row-btn"
        aria-label={accessible}
        aria-current={lit ? "true" : undefined}
        title={tip}
        onClick={() => onSelect(agent)}
      >
        <span
          className={`agent-row-avatar${busy ? " is-busy" : ""}`}
          onPointerDown={(e) => onPointerDown(e, agent.id)}
          style={busy ? pulse : undefined}
        >
          {busy && <span className="busy-ring" style={pulse} aria-hidden="true" />}
          <AgentAvatar agent={agent} size={wide ? 32 : 30} />
        </span>
        {wide ? (
          <span className="agent-row-text">
            <span className="agent-row-name">{agent.name}</span>{" "}
            <span className="agent-row-state">{state === "working" ? <WorkingFlame /> : <AgentStatus status={state} />}</span>
          </span>
        ) : (
          <span className="agent-row-name agent-row-name-narrow">{agent.name}</span>
        )}
      </button>
      {dot && <span className="row-dot" data-dot={pending ? "permission" : "unread"} role="img" aria-label={dot} title={dot} />}
    </div>
  );
}
