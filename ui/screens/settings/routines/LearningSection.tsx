// The learning review section of "Routines", and the list of the routines the
// agent's cron.yaml holds, each with its schedule, its last outcome and "Run now".

import { useCallback, useEffect, useState } from "react";
import { api, errorText } from "../../../core/api";
import { readRoutines, type Routine } from "../../../core/conversations/lists";
import { outcomeWord, routineWhen } from "../../../core/conversations/routines";
import { setPath, setPaths } from "../../../core/settings/configDoc";
import { learningChanges, readLearning, reviewLine, todayLine, type LearningStatus } from "../../../core/settings/learning";
import { useFieldRunner, type AgentConfigState } from "../useAgentConfig";
import { FieldStatus, Section, SwitchField } from "../widgets";

const HINT =
  "After a conversation goes quiet, your agent looks back at it for corrections, preferences and repeated mistakes, and saves what's worth keeping. Only conversations with a sign of something to learn are reviewed, and there's a daily limit.";

export function LearningSection({ agentId, save }: { agentId: string; save: AgentConfigState["save"] }) {
  const [status, setStatus] = useState<LearningStatus | null>(null);
  const [failed, setFailed] = useState(false);
  const [form, setForm] = useState({ enabled: false, reviews: "", budget: "" });
  const runner = useFieldRunner<true>();

  const load = useCallback(async () => {
    try {
      const s = readLearning(await api.getAgentLearning(agentId));
      setStatus(s);
      setFailed(false);
      setForm({ enabled: s.enabled, reviews: s.maxReviews === null ? "" : String(s.maxReviews), budget: s.dailyBudgetUsd === null ? "" : String(s.dailyBudgetUsd) });
    } catch {
      setFailed(true);
    }
  }, [agentId]);

  useEffect(() => {
    void load();
  }, [load]);

  const submit = () => {
    if (!status) return;
    void runner
      .run(true, async () => {
        const out = learningChanges(form, status);
        if (!out.ok) throw new Error(out.message);
        if (out.changes.length > 0) await save((doc) => setPaths(doc, out.changes), "Updated learning review settings");
      })
      .then(() => load());
  };

  const useDefault = () => {
    void runner.run(true, () => save((doc) => setPath(doc, "learning.enabled", undefined), "Learning review back to the default")).then(() => load());
  };

  return (
    <Section title="Learning review" hint={HINT} role="learning">
      {failed && !status ? (
        <p className="st-status is-error">Couldn't load the learning review.</p>
      ) : !status ? (
        <p className="st-muted">Loading…</p>
      ) : (
        <>
          <SwitchField
            label="Review conversations after they go quiet"
            hint={status.automatic ? status.why ?? undefined : undefined}
            checked={form.enabled}
            onChange={(enabled) => setForm((f) => ({ ...f, enabled }))}
            role="learning-enabled"
          />
          {!status.automatic && (
            <button type="button" className="btn btn-sm btn-ghost" disabled={runner.saving} onClick={useDefault} data-learning-default>
              Use the default (on with a plan, off with pay-per-use keys)
            </button>
          )}
          <label className="st-field">
            <span className="field-label">Reviews per day</span>
            <input className="input" inputMode="numeric" value={form.reviews} onChange={(e) => setForm((f) => ({ ...f, reviews: e.target.value }))} data-learning-reviews />
            <span className="st-hint">Each review is preceded by a quick check; up to four quick checks per review.</span>
          </label>
          {status.today.metered && (
            <label className="st-field">
              <span className="field-label">Daily spend limit (USD)</span>
              <input className="input" inputMode="decimal" value={form.budget} onChange={(e) => setForm((f) => ({ ...f, budget: e.target.value }))} data-learning-budget />
            </label>
          )}
          <div className="st-row">
            <button type="button" className="btn btn-sm btn-primary" disabled={runner.saving} onClick={submit} data-save-section="learning">
              Save
            </button>
            <FieldStatus runner={runner} />
          </div>
          <p className="st-muted" data-learning-today>
            {todayLine(status.today)}
          </p>
          {status.recent.length > 0 && (
            <ul className="st-list-rows">
              {status.recent.map((r, i) => (
                <li key={i} className="st-mono">
                  {reviewLine(r)}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </Section>
  );
}

export function UserRoutines({ agentId, agentName }: { agentId: string; agentName: string }) {
  const [routines, setRoutines] = useState<Routine[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const [runError, setRunError] = useState<{ name: string; text: string } | null>(null);

  const load = useCallback(async () => {
    try {
      setRoutines(readRoutines(await api.listRoutines(agentId)).filter((r) => r.source !== "agent"));
      setError(null);
    } catch (err) {
      setError(errorText(err));
    }
  }, [agentId]);

  useEffect(() => {
    void load();
  }, [load]);

  const runNow = async (name: string) => {
    setRunning(name);
    setRunError(null);
    try {
      await api.triggerCron(agentId, name);
    } catch (err) {
      setRunError({ name, text: errorText(err) });
    } finally {
      setRunning(null);
      await load();
    }
  };

  return (
    <Section title="Your routines" hint={`The routines in ${agentName}'s cron.yaml. Each runs in its own chat.`} role="user-routines">
      {error && <p className="st-status is-error">{error}</p>}
      {routines === null && !error && <p className="st-muted">Loading…</p>}
      {routines?.length === 0 && <p className="st-muted">No routines yet.</p>}
      <div className="st-list-rows">
        {routines?.map((r) => (
          <div key={r.name} className="st-list-row" data-user-routine={r.name}>
            <div className="st-list-row-main">
              <strong>{r.name}</strong> <span className="st-muted">{routineWhen(r)}</span>
              {r.enabled === false && <span className="st-badge">off</span>}
              {r.description && <p className="st-hint">{r.description}</p>}
              {r.problem && <p className="st-status is-error">{r.problem}</p>}
              {r.recent.length > 0 && <p className="st-hint">Last run: {outcomeWord(r.recent[r.recent.length - 1])}</p>}
              {runError?.name === r.name && (
                <p className="st-status is-error" role="alert">
                  {runError.text}
                </p>
              )}
            </div>
            <button type="button" className="btn btn-sm btn-ghost" disabled={running !== null || Boolean(r.problem) || Boolean(r.running)} onClick={() => void runNow(r.name)}>
              {r.running ? "Running…" : "Run now"}
            </button>
          </div>
        ))}
      </div>
    </Section>
  );
}
