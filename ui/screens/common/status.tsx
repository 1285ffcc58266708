// The two state vocabularies every screen shares: `AgentStatus` for agents and
// `StatusWord` (with its icon) for tool calls and steps.

import type { ToolCallStatus } from "../../core/toolCalls";
import { AlertIcon, CheckIcon, DotIcon, FlameIcon, StopSquareIcon } from "./icons";

export type AgentStatusKind = "working" | "waiting" | "idle" | "off" | "error";

export const AGENT_STATUS_LABELS: Record<AgentStatusKind, string> = {
  working: "Working",
  waiting: "Waiting on you",
  idle: "Idle",
  off: "Off",
  error: "Stuck",
};

export function AgentStatus({ status, text, className }: { status: AgentStatusKind; text?: string; className?: string }) {
  return (
    <span className={`agent-status${className ? ` ${className}` : ""}`} data-s={status}>
      <span className="agent-status-dot" aria-hidden="true" />
      <span className="agent-status-label">{text ?? AGENT_STATUS_LABELS[status]}</span>
    </span>
  );
}

/** "Working" with the live flame, used where an agent is busy right now. */
export function WorkingFlame({ text = "Working" }: { text?: string }) {
  return (
    <span className="agent-status agent-status-flame" data-s="working">
      <FlameIcon size={12} className="flame-icon" />
      <span className="agent-status-label">{text}</span>
    </span>
  );
}

export const STATUS_WORDS: Record<ToolCallStatus, string> = {
  running: "running",
  done: "done",
  error: "failed",
  cancelled: "stopped",
  pending: "queued",
};

/** A screen-reader suffix ", <word>" for a step's state. */
export function StatusWord({ status }: { status: ToolCallStatus }) {
  return <span className="visually-hidden">, {STATUS_WORDS[status]}</span>;
}

export function StatusIcon({ status, size = 14 }: { status: ToolCallStatus; size?: number }) {
  let glyph: React.ReactNode;
  switch (status) {
    case "running":
      glyph = <span className="spinner status-spinner" style={{ width: size - 2, height: size - 2 }} />;
      break;
    case "error":
      glyph = <AlertIcon size={size} />;
      break;
    case "cancelled":
      glyph = <StopSquareIcon size={size} />;
      break;
    case "pending":
      glyph = <DotIcon size={size} />;
      break;
    default:
      glyph = <CheckIcon size={size} />;
  }
  return (
    <span className="status-icon" data-status={status} aria-hidden="true">
      {glyph}
    </span>
  );
}
