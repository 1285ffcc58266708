// Above every agent tab: the "Configuring" picker that chooses the agent, and
// the notice about settings of its quor.yaml the daemon ignored.

import { useEffect, useId, useState } from "react";
import { api } from "../../core/api";
import type { ConfigError } from "../../core/api/types";
import { isObject } from "../../core/guards";
import { settingsChain } from "../../core/settings/saveChain";
import type { AgentRecord } from "../../core/store/types";
import AgentAvatar from "../avatar/Avatar";

export function AgentPicker({ agents, value, onChange }: { agents: readonly AgentRecord[]; value: string; onChange: (id: string) => void }) {
  const id = useId();
  const current = agents.find((a) => a.id === value) ?? agents[0];
  return (
    <div className="st-picker" data-agent-picker>
      <label htmlFor={id} className="st-picker-label">
        Configuring
      </label>
      {agents.length === 0 ? (
        <span className="st-muted" data-no-agents>
          No agents
        </span>
      ) : (
        <>
          <AgentAvatar agent={current} size={26} />
          <select id={id} className="input st-select st-picker-select" value={current.id} onChange={(e) => onChange(e.target.value)}>
            {agents.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
          <span className="st-picker-slug">{current.slug}</span>
        </>
      )}
    </div>
  );
}

/** "reason" with a full stop unless it already ends a sentence. */
function sentence(text: string): string {
  const t = text.trim();
  if (t === "") return "";
  return /[.!?…]["'”’)\]]*$/.test(t) ? t : `${t}.`;
}

export function problemLine(p: Pick<ConfigError, "field" | "reason" | "effect">): string {
  const effect = typeof p.effect === "string" ? sentence(p.effect) : "";
  return `${p.field} — ${sentence(p.reason)}${effect ? ` ${effect}` : ""}`;
}

export function problemsHeadline(count: number, agent: string): string {
  return count === 1 ? `1 setting in ${agent}'s quor.yaml was ignored.` : `${count} settings in ${agent}'s quor.yaml were ignored.`;
}

function readProblems(reply: unknown): ConfigError[] {
  const list = isObject(reply) && Array.isArray(reply.config_errors) ? reply.config_errors : [];
  return list.filter((p): p is ConfigError => isObject(p) && typeof p.field === "string" && typeof p.reason === "string");
}

export function ConfigProblemsNotice({ agentId, agentName }: { agentId: string; agentName: string }) {
  const [problems, setProblems] = useState<{ agent: string; list: ConfigError[] } | null>(null);
  const [open, setOpen] = useState(false);
  const listId = useId();

  useEffect(() => {
    let alive = true;
    const load = () =>
      api.getAgentConfigErrors(agentId).then(
        (reply) => alive && setProblems({ agent: agentId, list: readProblems(reply) }),
        // A failed check shows nothing: the notice is a help, not a gate.
        () => alive && setProblems(null),
      );
    void load();
    const off = settingsChain.onChange(agentId, () => void load());
    return () => {
      alive = false;
      off();
    };
  }, [agentId]);

  const list = problems?.agent === agentId ? problems.list : [];
  if (list.length === 0) return null;
  return (
    <div className="st-problems" role="status" data-config-problems>
      <div className="st-row">
        <span className="st-problems-text">{problemsHeadline(list.length, agentName)}</span>
        <button type="button" className="link-btn" aria-expanded={open} aria-controls={listId} onClick={() => setOpen((o) => !o)}>
          {open ? "Hide details" : "Show details"}
        </button>
      </div>
      {open && (
        <ul id={listId} className="st-problems-list" data-config-problem-list>
          {list.map((p, i) => (
            <li key={`${i}:${p.field}`}>{problemLine(p)}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
