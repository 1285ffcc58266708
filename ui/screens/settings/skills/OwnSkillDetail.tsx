// The detail of one of the agent's own skills: tags and use, notices about
// changes made elsewhere, a pending proposal, the switches, the files, the
// history and "Archive". Every action keeps the pane disabled while it runs
// and reloads the list afterwards.

import { useCallback, useEffect, useState } from "react";
import { api, errorText } from "../../../core/api";
import { ownSkillTags, readHistory, restoreTarget, useLine, type OwnSkill, type SkillHistory } from "../../../core/settings/skills";
import { inAgentTurn } from "../shared/agentTurn";
import { FrontMatterNotice, HistoryList, ProposalView, SkillFiles } from "./SkillParts";

interface Props {
  agentId: string;
  agentName: string;
  skill: OwnSkill;
  reload: () => Promise<void>;
}

export function OwnSkillDetail({ agentId, agentName, skill, reload }: Props) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [history, setHistory] = useState<SkillHistory | null>(null);
  const [round, setRound] = useState(0);

  useEffect(() => {
    let alive = true;
    api.getOwnSkillHistory(agentId, skill.name).then(
      (h) => alive && setHistory(readHistory(h)),
      () => alive && setHistory({ current: null, versions: [] }),
    );
    return () => {
      alive = false;
    };
  }, [agentId, skill.name, skill.n, round]);

  const act = useCallback(
    (work: () => Promise<unknown>) => {
      setBusy(true);
      setError(null);
      void (async () => {
        try {
          await work();
        } catch (err) {
          setError(errorText(err));
        } finally {
          await reload();
          setRound((r) => r + 1);
          setBusy(false);
        }
      })();
    },
    [reload],
  );

  const pending = skill.pending;
  const target = history ? restoreTarget(history) : null;
  const active = skill.status === "active";

  return (
    <fieldset className="sk-detail-body" disabled={busy} data-own-detail={skill.name}>
      <h3 className="sk-detail-name">
        {skill.name}
        {ownSkillTags(skill).map((t) => (
          <span key={t} className="st-badge">
            {t}
          </span>
        ))}
      </h3>
      <p className="st-hint">{skill.description}</p>
      {active && <p className="st-muted">{useLine(skill)}</p>}
      {error && (
        <p className="st-status is-error" role="alert">
          {error}
        </p>
      )}

      <FrontMatterNotice problem={skill.frontMatterError} />
      {skill.nameMismatch && (
        <p className="st-warning">
          The name inside SKILL.md ({skill.nameMismatch}) doesn't match its folder ({skill.name}). Tamsel uses the folder name.
        </p>
      )}
      {skill.shadowedLegacy.map((n) => (
        <p key={n} className="st-warning">
          skills/{n} has the same name as this skill and is ignored. Rename or remove it.
        </p>
      ))}
      {skill.changedWhileLocked && (
        <div className="st-warning" data-changed-while-locked>
          Changed outside Tamsel while locked{" "}
          {target !== null && (
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => act(() => api.restoreOwnSkill(agentId, skill.name, target))}>
              Restore
            </button>
          )}
        </div>
      )}
      {skill.changedOutside && (
        <p className="st-warning">Changed outside Tamsel. If it loads by itself, that's paused until you mark it as yours or restore an earlier version.</p>
      )}
      {pending?.stale && (
        <p className="st-warning">
          This skill changed after {agentName} proposed this change, so it wasn't applied. Ask {agentName} to propose it again.
        </p>
      )}
      {pending && !pending.stale && <ProposalView agentId={agentId} skill={skill} proposal={pending} busy={busy} act={act} />}

      {active && (
        <div className="sk-switches">
          <label className="st-row">
            <input
              type="checkbox"
              checked={skill.active}
              onChange={(e) => {
                const on = e.target.checked;
                act(() => inAgentTurn(agentId, () => api.toggleSkill(agentId, "custom", skill.name, on)));
              }}
              data-own-skill-on
            />{" "}
            On
          </label>
          <label className="st-row">
            <input type="checkbox" checked={skill.locked} onChange={(e) => {
              const locked = e.target.checked;
              act(() => api.lockOwnSkill(agentId, skill.name, locked));
            }} data-own-skill-lock />{" "}
            Lock
          </label>
          <p className="st-hint">Locked skills can't be changed or archived by {agentName}'s skill tools. A change made to the file some other way shows up here.</p>
          {(skill.provenance === "outside" || skill.changedOutside) && (
            <div className="st-row">
              <span className="st-hint">Treat this skill as one you wrote. {agentName}'s changes to it will need your OK.</span>
              <button type="button" className="btn btn-sm btn-ghost" onClick={() => act(() => api.markOwnSkillMine(agentId, skill.name))} data-mark-mine>
                Mark as mine
              </button>
            </div>
          )}
        </div>
      )}

      <SkillFiles agentId={agentId} skill={skill} version={round} />
      {history && <HistoryList agentId={agentId} agentName={agentName} skill={skill} history={history} busy={busy} act={act} />}
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-danger" onClick={() => act(() => api.archiveOwnSkill(agentId, skill.name))} data-archive-skill>
          Archive
        </button>
      </div>
    </fieldset>
  );
}
