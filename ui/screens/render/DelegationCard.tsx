// Work the agent handed to someone else: a request to another agent, or a
// sub-agent with its own calls.

import { useState } from "react";
import { withAgentOverride } from "../../core/agentOrder";
import { useChatStore } from "../../core/store";
import type { ToolCallRecord } from "../../core/toolCalls";
import AgentAvatar from "../avatar/Avatar";
import { ChevronRightIcon } from "../common/icons";
import { AgentStatus, StatusIcon, type AgentStatusKind } from "../common/status";
import { CallRow } from "./WorkGroup";
import { briefFor, formatDuration, prettifyToolName, workLabel } from "./timeline";

/** Initials of a slug: the first letters of its first two alphanumeric runs; "?" when none. */
export function slugInitials(slug: string): string {
  const runs = slug.match(/[\p{L}\p{N}]+/gu) ?? [];
  const letters = runs
    .slice(0, 2)
    .map((r) => r[0].toUpperCase())
    .join("");
  return letters || "?";
}

function AskAgentCard({ call }: { call: ToolCallRecord }) {
  const ask = briefFor(call).ask;
  const slug = ask?.agent ?? "";
  const agent = useChatStore((s) => (slug ? s.fetchedAgents.find((a) => a.slug === slug) : undefined));
  const override = useChatStore((s) => (agent ? s.agentOverrides[agent.id] : undefined));
  const shown = agent ? withAgentOverride(agent, override) : undefined;
  const name = shown?.name || slug || "Another agent";
  const outcome = call.status === "error" ? "Failed" : call.status === "cancelled" ? "Stopped" : "Asked";
  return (
    <div className="delegate-card" data-delegation="ask-agent" data-status={call.status}>
      <div className="delegate-main">
        {shown ? (
          <AgentAvatar agent={shown} size={28} />
        ) : (
          <span className="initials-tile" aria-hidden="true">
            {slugInitials(slug)}
          </span>
        )}
        <div className="delegate-text">
          <div className="delegate-title">{name}</div>
          {ask?.goal && <div className="delegate-goal">{ask.goal}</div>}
        </div>
        <span className="delegate-state">
          <StatusIcon status={call.status} size={13} />
          {outcome}
        </span>
      </div>
    </div>
  );
}

const SUBAGENT_STATUS: Record<string, { status: AgentStatusKind; text: string }> = {
  running: { status: "working", text: "Working" },
  pending: { status: "working", text: "Working" },
  done: { status: "idle", text: "Done" },
  error: { status: "error", text: "Failed" },
  cancelled: { status: "off", text: "Stopped" },
};

function SubagentCard({ call, childCalls }: { call: ToolCallRecord; childCalls: ToolCallRecord[] }) {
  const [open, setOpen] = useState(false);
  const [promptOpen, setPromptOpen] = useState(false);
  const task = briefFor(call).task;
  const title = task?.description || prettifyToolName(call.name);
  const running = call.status === "running";
  const duration =
    !running && typeof call.startedAt === "number" && typeof call.endedAt === "number"
      ? formatDuration(call.endedAt - call.startedAt)
      : null;
  const state = SUBAGENT_STATUS[call.status] ?? SUBAGENT_STATUS.done;
  const newest = childCalls[childCalls.length - 1];
  const prompt = typeof call.input?.prompt === "string" ? call.input.prompt : "";

  return (
    <div className={`delegate-card${open ? " is-open" : ""}`} data-delegation="subagent" data-status={call.status}>
      <button type="button" className="delegate-main delegate-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <ChevronRightIcon size={14} className="work-chevron" />
        <div className="delegate-text">
          <div className="delegate-title">
            {title}
            {task?.type && <code className="delegate-type">{task.type}</code>}
          </div>
          {running && newest && <div className="delegate-goal">{workLabel([newest], 0, true)}</div>}
        </div>
        {duration && <span className="work-meta">{duration}</span>}
        <AgentStatus status={state.status} text={state.text} />
      </button>
      {open && (
        <div className="delegate-body">
          {childCalls.length > 0 && (
            <ul className="work-list">
              {childCalls.map((c, i) => (
                <CallRow key={c.toolUseId ?? `${c.name}-${i}`} call={c} />
              ))}
            </ul>
          )}
          {prompt !== "" && (
            <div className="delegate-prompt">
              <button type="button" className="link-btn" aria-expanded={promptOpen} onClick={() => setPromptOpen((o) => !o)}>
                Prompt
              </button>
              {promptOpen && <pre className="call-input">{prompt}</pre>}
            </div>
          )}
          {childCalls.length === 0 && prompt === "" && <p className="muted-line">No calls to show.</p>}
        </div>
      )}
    </div>
  );
}

export function DelegationCard({ call, childCalls }: { call: ToolCallRecord; childCalls: ToolCallRecord[] }) {
  return briefFor(call).kind === "ask-agent" ? <AskAgentCard call={call} /> : <SubagentCard call={call} childCalls={childCalls} />;
}
