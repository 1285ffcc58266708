// "Agent-to-agent conversations": whether the agent may talk to other agents,
// which local agents it may start a conversation with, file sharing and the
// safety limits. Each change shows at once, is merged into the `inter_agent`
// block as the file is at that moment, and returns to the old value on failure.

import { useEffect, useState } from "react";
import { agentDisplayName } from "../../../core/agentOrder";
import { api, errorText } from "../../../core/api";
import type { AgentConfig, AgentSummary } from "../../../core/api/types";
import { ConfigShapeError, getPath, setPath } from "../../../core/settings/configDoc";
import { allowsAgent, committedLimit, initiateList, limitValue, megabytes, unmatchedEntries, unmatchedText, withAgent } from "../../../core/settings/permissions";
import { savedText } from "../../../core/settings/saveChain";
import { flagOf } from "../../../core/settings/values";
import { useChatStore } from "../../../core/store";
import { NotEnforced } from "../shared/NotEnforced";
import type { AgentConfigState } from "../useAgentConfig";
import { Loading, Section, SwitchField } from "../widgets";

const DESCRIPTION = "Update agent-to-agent conversations";

interface Limit {
  key: string;
  label: string;
  minimum: number;
  help: (agent: string, value: number) => string;
}

const LIMITS: readonly Limit[] = [
  { key: "max_concurrent_rooms", label: "Max concurrent rooms", minimum: 1, help: (a) => `How many one-to-one conversations ${a} can have open at once that it started itself. Conversations another agent starts with ${a} don't count, and neither do standing groups.` },
  { key: "max_spawns_per_turn", label: "Max spawns per turn", minimum: 1, help: (a) => `How many conversations ${a} can start while working on one message.` },
  {
    key: "max_room_chain",
    label: "Max room chain",
    minimum: 0,
    help: (a) =>
      `How many conversations can follow one another before you have to say something. A conversation ends by waking ${a} with a report of what happened, and that report is a turn like any other — so it can start the next conversation, whose report starts the one after. 1 means a report may not start another; 0 means no limit at all, which puts that loop back.`,
  },
  {
    key: "max_turns_per_room",
    label: "Max turns per room",
    minimum: 0,
    help: () => "Turn budget for one conversation — every reply from either agent spends one. Running out closes a one-to-one room as blocked; a group room stays open and only that exchange ends. 0 means no limit.",
  },
  {
    key: "room_timeout_s",
    label: "Room timeout",
    minimum: 0,
    help: () =>
      "Total time a one-to-one room gets, counted from the moment it starts. NOT an idle timeout — nothing resets it, so a room busy every second still stops here. It is the backstop for a conversation nobody is watching: there is no Stop button on one, and its turn budget may never run out. A group room does not read this at all — a group has you in it, so each turn inside it is bounded by the turn timeout instead. 0 means no deadline.",
  },
  {
    key: "turn_timeout_s",
    label: "Turn timeout",
    minimum: 0,
    help: () =>
      "Time ONE agent's turn gets. Spent and renewed per turn rather than drained across the conversation, so the last agent to speak is judged on how long it took and not on what everybody before it spent — which is how a working turn used to be killed on the room's clock to the second. In a group room this is the only wall clock there is, so the number you set here is the number that applies. In a one-to-one room a turn is bounded by whichever is tighter, this or the room's remaining time. 0 means no per-turn limit.",
  },
  {
    key: "job_timeout_s",
    label: "Job timeout",
    minimum: 0,
    help: (a) =>
      `Time a job gets. A job is long work ${a} accepted in a conversation and runs on its own, outside it — so the room can close on time while the work goes on. When this runs out the job is stopped, and the agent that asked gets a message saying so. 0 means no time limit.`,
  },
  {
    key: "job_max_budget_usd",
    label: "Job spend cap",
    minimum: 0,
    help: (a) => `The most one job by ${a} may spend, in whole US dollars. Reaching it stops the job, and the agent that asked gets a message saying so. 0 means no spend cap.`,
  },
  { key: "max_share_bytes", label: "Max share bytes", minimum: 1, help: (a, v) => `The largest file ${a} can hand to another agent (${megabytes(v)} MB today).` },
];

const GROUP_NOTE =
  "In a group room those three are shared: every member's value is read and the TIGHTEST one wins, so raising yours here can be overruled by another member who set a smaller one. 0 means no limit — except in a group where every member says 0, which falls back to the built-in defaults instead, because a group room never closes and would otherwise have no backstop at all. The room timeout is reduced with them but a group never reads the result, as its own line says. Both want a number: a quor.yaml that says yes where a number belongs is rejected outright, and the whole block falls back to the defaults with rooms off.";

/** The `can_initiate_with` list with one agent ticked or not, as the file has it now; entries that are not text stay. */
function initiateAfter(current: AgentConfig, slug: string, on: boolean): unknown[] {
  const raw = getPath(current, "inter_agent.can_initiate_with");
  if (raw !== undefined && raw !== null && !Array.isArray(raw)) {
    throw new ConfigShapeError("inter_agent.can_initiate_with in this agent's quor.yaml is not a list. Correct it in the file first, then try again.");
  }
  const others = (raw ?? []).filter((x: unknown) => typeof x !== "string");
  return [...withAgent(initiateList(current), slug, on), ...others];
}

function LimitField({ limit, agentId, saved, onCommit }: { limit: Limit; agentId: string; saved: number; onCommit: (value: number) => void }) {
  const [typed, setTyped] = useState(String(saved));
  useEffect(() => setTyped(String(saved)), [saved]);
  const commit = () => {
    const value = committedLimit(typed, limit.minimum, saved);
    if (value === null) setTyped(String(saved));
    else onCommit(value);
  };
  return (
    <label className="st-field" data-limit={limit.key}>
      <span className="field-label">{limit.label}</span>
      <input className="input" inputMode="numeric" value={typed} onChange={(e) => setTyped(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
      <span className="st-hint">{limit.help(agentId, saved)}</span>
      <NotEnforced setting={`inter_agent.${limit.key}`} />
    </label>
  );
}

export function InterAgentSection({ agentId, agentName, doc, save }: { agentId: string; agentName: string; doc: AgentConfig | null; save: AgentConfigState["save"] }) {
  const [agents, setAgents] = useState<AgentSummary[] | null>(null);
  const [pending, setPending] = useState<Record<string, unknown>>({});
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const records = useChatStore((s) => s.fetchedAgents);
  const overrides = useChatStore((s) => s.agentOverrides);

  useEffect(() => {
    let alive = true;
    api.listAgents().then(
      (list) => alive && setAgents(list),
      () => alive && setAgents([]),
    );
    return () => {
      alive = false;
    };
  }, []);

  if (!doc || agents === null) {
    return (
      <Section title="Agent-to-agent conversations" role="inter-agent">
        <Loading />
      </Section>
    );
  }

  const shown = (key: string, read: () => unknown) => (Object.hasOwn(pending, key) ? pending[key] : read());
  const change = async (key: string, value: unknown, transform: (current: AgentConfig) => AgentConfig) => {
    setPending((p) => ({ ...p, [key]: value }));
    setStatus(null);
    try {
      const result = await save(transform, DESCRIPTION);
      setStatus({ text: savedText(result.reply), error: false });
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    } finally {
      setPending((p) => {
        const { [key]: _gone, ...rest } = p;
        return rest;
      });
    }
  };
  const setKey = (key: string, value: unknown) => change(key, value, (current) => setPath(current, `inter_agent.${key}`, value));

  const enabled = shown("enabled", () => flagOf(getPath(doc, "inter_agent.enabled"), false)) as boolean;
  const entries = shown("can_initiate_with", () => initiateList(doc)) as string[];
  const others = agents.filter((a) => a.slug !== agentId);
  const nameOf = (slug: string) => agentDisplayName({ fetchedAgents: records, agentOverrides: overrides }, slug) ?? slug;
  const unmatched = unmatchedEntries(entries, agents.map((a) => a.slug));

  return (
    <Section
      title="Agent-to-agent conversations"
      hint={`Let ${agentName} talk directly to another agent on this machine — hand over a job, ask a question, get an answer back — and be reachable when another agent starts one. You can read everything they say to each other.`}
      role="inter-agent"
    >
      <SwitchField
        label="Allow agent-to-agent conversations"
        hint={`Off by default. Turn this on so ${agentName} can ask and answer questions with accepted remote contacts. Choose local agents below to let ${agentName} start conversations on this installation.`}
        checked={enabled}
        onChange={(on) => void setKey("enabled", on)}
        role="inter-agent-enabled"
      />
      {enabled && (
        <div className="st-subsection" data-initiate-list>
          <h4 className="sk-group-title">Local agents {agentName} can start a conversation with</h4>
          <p className="st-hint">
            Tick a local agent to let {agentName} open a conversation with it. It works one way only. To let that agent start a conversation with {agentName}, open its Permissions and tick {agentName} there.
          </p>
          {others.length === 0 ? (
            <p className="st-muted">There are no other local agents on this installation. To connect with an agent on another installation, open Remote contacts.</p>
          ) : (
            others.map((a) => (
              <label key={a.slug} className="st-row" data-initiate-agent={a.slug}>
                <input
                  type="checkbox"
                  checked={allowsAgent(entries, a.slug)}
                  onChange={(e) => {
                    const on = e.target.checked;
                    void change("can_initiate_with", withAgent(entries, a.slug, on), (current) => setPath(current, "inter_agent.can_initiate_with", initiateAfter(current, a.slug, on)));
                  }}
                />
                {nameOf(a.slug)}
                {nameOf(a.slug) !== a.slug && <span className="st-muted st-mono">{a.slug}</span>}
                {a.status !== "running" && <span className="st-badge">not running</span>}
              </label>
            ))
          )}
          {others.some((a) => a.status !== "running") && (
            <p className="st-hint">An agent that is not running cannot be reached — start it from the sidebar first. One agent is never allowed to start another.</p>
          )}
          {unmatched.length > 0 && <p className="st-warning">{unmatchedText(unmatched)}</p>}
        </div>
      )}
      <SwitchField
        label="Allow file share"
        hint={`Lets ${agentName} send a file from its own folder to the other agent during a conversation. Off by default: a shared file leaves this agent's folder and lands in another agent's.`}
        checked={shown("allow_file_share", () => flagOf(getPath(doc, "inter_agent.allow_file_share"), false)) as boolean}
        onChange={(on) => void setKey("allow_file_share", on)}
        role="inter-agent-file-share"
      >
        <NotEnforced setting="inter_agent.allow_file_share" />
      </SwitchField>
      <details className="st-subsection" data-advanced-limits>
        <summary className="sk-group-title">Advanced limits</summary>
        <p className="st-hint">Safety valves, not permissions. When a conversation is refused and the message tells you to raise one of these, this is where it lives.</p>
        {LIMITS.map((limit) => (
          <div key={limit.key}>
            {limit.key === "job_timeout_s" && <p className="st-hint">{GROUP_NOTE}</p>}
            <LimitField limit={limit} agentId={agentId} saved={shown(limit.key, () => limitValue(doc, limit.key)) as number} onCommit={(v) => void setKey(limit.key, v)} />
          </div>
        ))}
        <SwitchField
          label="Telegram message when a conversation ends"
          hint="Sends you a short summary on Telegram, so an exchange between two agents is never invisible to you."
          checked={shown("notify_telegram_on_close", () => flagOf(getPath(doc, "inter_agent.notify_telegram_on_close"), true)) as boolean}
          onChange={(on) => void setKey("notify_telegram_on_close", on)}
          role="inter-agent-notify"
        >
          <NotEnforced setting="inter_agent.notify_telegram_on_close" />
        </SwitchField>
      </details>
      {status && (
        <p className={`st-status ${status.error ? "is-error" : "is-saved"}`} role={status.error ? "alert" : "status"}>
          {status.text}
        </p>
      )}
    </Section>
  );
}
