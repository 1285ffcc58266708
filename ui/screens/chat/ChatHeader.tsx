// The header over an agent's chat: who it is, what it is doing, and the
// control that stops the agent altogether.

import { useState } from "react";
import type { AgentRecord } from "../../core/store/types";
import AgentAvatar from "../avatar/Avatar";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { ColumnsIcon, PowerIcon } from "../common/icons";
import { AgentStatus, WorkingFlame } from "../common/status";
import { HeaderQuickControls } from "./HeaderControls";

export type HeaderStatus = "working" | "waiting" | "idle";

const STOP_AGENT_TIP = "Stop this agent (halts its background crons, heartbeats & inbox until re-enabled)";

export function StopAgentControl({
  agentName,
  disabled,
  onStop,
  label = "Stop",
}: {
  agentName: string;
  disabled: boolean;
  onStop: () => Promise<unknown> | unknown;
  label?: string;
}) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await onStop();
      setOpen(false);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : "Failed to stop agent");
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <button
        type="button"
        className="btn btn-sm header-stop"
        disabled={disabled}
        title={STOP_AGENT_TIP}
        // The bare "Stop" would read like the composer's stop of the current reply.
        aria-label={label === "Stop" ? STOP_AGENT_TIP : undefined}
        onClick={() => {
          setError(null);
          setOpen(true);
        }}
        data-stop-agent
      >
        <PowerIcon size={13} />
        {label}
      </button>
      {open && (
        <ConfirmDialog
          title={`Stop ${agentName}?`}
          body="This stops the agent and halts its background activity — crons, heartbeats, and inbox — until you re-enable it. It won't restart on its own."
          confirmLabel="Stop agent"
          busyLabel="Stopping…"
          danger
          busy={busy}
          error={error}
          onConfirm={() => void confirm()}
          onCancel={() => setOpen(false)}
        />
      )}
    </>
  );
}

export function ChatHeader({
  agent,
  connected,
  reconnecting = false,
  status,
  readOnly = false,
  onConversations,
  onStopAgent,
}: {
  agent: AgentRecord | null | undefined;
  connected: boolean;
  /** Not connected, and on the way back (the socket or the engine itself reconnecting). */
  reconnecting?: boolean;
  status: HeaderStatus;
  readOnly?: boolean;
  onConversations?: () => void;
  onStopAgent: () => Promise<unknown> | unknown;
}) {
  const name = agent?.name || "Agent";
  return (
    <header className="chat-header" data-chat-header data-tamsel-drag-region="true">
      {onConversations && (
        <button type="button" className="icon-btn" title="Show this agent's conversations on every channel" aria-label="Conversations" onClick={onConversations}>
          <ColumnsIcon size={17} />
        </button>
      )}
      <div className="chat-header-who" data-tamsel-drag-region="true">
        <AgentAvatar agent={agent ?? null} size={30} />
        <div className="chat-header-titles" data-tamsel-drag-region="true">
          <h1 className="chat-header-name" data-tamsel-drag-region="true">
            {name}
          </h1>
          {!readOnly && (
            <div
              className="chat-header-status"
              data-tamsel-drag-region="true"
              data-header-status={connected ? status : reconnecting ? "reconnecting" : "disconnected"}
            >
              {!connected ? (
                reconnecting ? (
                  <AgentStatus status="off" text="Reconnecting…" />
                ) : (
                  <AgentStatus status="error" text="Disconnected" />
                )
              ) : status === "working" ? (
                <WorkingFlame />
              ) : (
                <AgentStatus status={status} />
              )}
            </div>
          )}
        </div>
      </div>
      <div className="chat-header-spacer" data-tamsel-drag-region="true" />
      <div className="chat-header-controls">
        {agent && !readOnly && <HeaderQuickControls agent={agent.id} agentName={name} />}
        <StopAgentControl agentName={name} disabled={!connected} onStop={onStopAgent} />
      </div>
    </header>
  );
}
