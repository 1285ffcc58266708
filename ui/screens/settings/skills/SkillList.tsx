// The skills list column: search, the agent's own skills, one group per
// bundle with its switches, and the folded archive.

import { useState } from "react";
import { api, errorText } from "../../../core/api";
import { ownSkillTags, type Skills } from "../../../core/settings/skills";
import { inAgentTurn } from "../shared/agentTurn";

/** A row's short word that the skill's front matter could not be read; the detail says why. */
function FrontMatterMark({ problem }: { problem: string | null }) {
  if (!problem) return null;
  return (
    <span className="sk-row-problem" title={problem} data-front-matter-mark>
      SKILL.md's front matter has a problem
    </span>
  );
}

export type SkillChoice = { kind: "bundle"; qualified: string } | { kind: "own"; name: string };

interface ListProps {
  agentId: string;
  agentName: string;
  skills: Skills;
  query: string;
  onQuery: (q: string) => void;
  choice: SkillChoice | null;
  onChoose: (c: SkillChoice) => void;
  reload: () => Promise<void>;
}

export function SkillList({ agentId, agentName, skills, query, onQuery, choice, onChoose, reload }: ListProps) {
  const [toggling, setToggling] = useState<ReadonlySet<string>>(new Set());
  const [toggleError, setToggleError] = useState<{ qualified: string; text: string } | null>(null);
  const [restoring, setRestoring] = useState<string | null>(null);
  const [restoreError, setRestoreError] = useState<{ name: string; text: string } | null>(null);

  const toggle = async (bundle: string, name: string, qualified: string, active: boolean) => {
    setToggling((s) => new Set(s).add(qualified));
    setToggleError(null);
    try {
      await inAgentTurn(agentId, () => api.toggleSkill(agentId, bundle, name, active));
    } catch (err) {
      setToggleError({ qualified, text: errorText(err) });
    } finally {
      setToggling((s) => {
        const next = new Set(s);
        next.delete(qualified);
        return next;
      });
      await reload();
    }
  };

  const unarchive = async (name: string) => {
    setRestoring(name);
    setRestoreError(null);
    try {
      await api.unarchiveOwnSkill(agentId, name);
    } catch (err) {
      setRestoreError({ name, text: errorText(err) });
    } finally {
      setRestoring(null);
      await reload();
    }
  };

  const isChosen = (c: SkillChoice) =>
    choice !== null && choice.kind === c.kind && (c.kind === "bundle" ? choice.kind === "bundle" && choice.qualified === c.qualified : choice.kind === "own" && choice.name === c.name);

  return (
    <div className="sk-list" data-skill-list>
      <input className="input sk-search" type="search" placeholder="Search skills…" aria-label="Search skills" value={query} onChange={(e) => onQuery(e.target.value)} />
      <div className="sk-group" data-skill-group="own">
        <h4 className="sk-group-title">
          {agentName}'s own skills ({skills.own.length})
        </h4>
        <p className="st-hint">Skills {agentName} wrote, and skills you added to its workspace.</p>
        {skills.own.map((s) => (
          <button
            key={s.name}
            type="button"
            className={`sk-row${isChosen({ kind: "own", name: s.name }) ? " is-chosen" : ""}${s.active ? "" : " is-off"}`}
            onClick={() => onChoose({ kind: "own", name: s.name })}
            data-own-skill={s.name}
          >
            <span className="sk-row-name">{s.name}</span>
            {ownSkillTags(s).map((t) => (
              <span key={t} className="st-badge">
                {t}
              </span>
            ))}
            <span className="sk-row-desc">{s.description}</span>
            <FrontMatterMark problem={s.frontMatterError} />
          </button>
        ))}
      </div>
      {skills.bundles.map((b) => (
        <div key={b.name} className="sk-group" data-skill-group={b.name}>
          <h4 className="sk-group-title">
            {b.name} ({b.skills.length})
          </h4>
          {b.skills.map((s) => (
            <div key={s.qualified} className={`sk-row sk-bundle-row${isChosen({ kind: "bundle", qualified: s.qualified }) ? " is-chosen" : ""}${s.active ? "" : " is-off"}`} data-bundle-skill={s.qualified}>
              <input
                type="checkbox"
                checked={s.active}
                disabled={toggling.has(s.qualified)}
                aria-label={`${s.active ? "Turn off" : "Turn on"} ${s.name}`}
                onChange={(e) => void toggle(b.name, s.name, s.qualified, e.target.checked)}
                data-skill-toggle
              />
              <button type="button" className="sk-row-main" onClick={() => onChoose({ kind: "bundle", qualified: s.qualified })}>
                <span className="sk-row-name">{s.name}</span>
                {s.autoload && <span className="st-badge">autoload</span>}
                <span className="sk-row-desc">{s.description}</span>
                <FrontMatterMark problem={s.frontMatterError} />
              </button>
              {toggleError?.qualified === s.qualified && (
                <span className="st-status is-error" role="alert">
                  {toggleError.text}
                </span>
              )}
            </div>
          ))}
        </div>
      ))}
      {skills.archived.length > 0 && (
        <details className="sk-group" data-skill-group="archived">
          <summary className="sk-group-title">Archived ({skills.archived.length})</summary>
          {skills.archived.map((s) => (
            <div key={s.name} className="sk-row is-off" data-archived-skill={s.name}>
              <span className="sk-row-name">{s.name}</span>
              <span className="sk-row-desc">{s.description}</span>
              <button type="button" className="btn btn-sm btn-ghost" disabled={restoring !== null} onClick={() => void unarchive(s.name)}>
                Restore
              </button>
              {restoreError?.name === s.name && (
                <span className="st-status is-error" role="alert">
                  {restoreError.text}
                </span>
              )}
            </div>
          ))}
        </details>
      )}
    </div>
  );
}
