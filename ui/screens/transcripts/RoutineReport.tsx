// A routine's report: what it is, when it runs next, every run on record with
// what it said, and the transcript of a run.

import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../core/api/base";
import { api } from "../../core/api/catalogue";
import type { SessionRow } from "../../core/api/types";
import { parseStamp } from "../../core/chatKeys";
import { archivedChatSession } from "../../core/chatList";
import { filesToPutBack, readRoutineDetail, type Routine, type RoutineDetail, type RoutineRun } from "../../core/conversations/lists";
import { nextRunOf, onRecordText, reportSignature, runButtonLabel, runDuration, runStory, selectedRunIndex } from "../../core/conversations/report";
import { isAgentRoutine, isOwnWork, outcomeWord, routineWhen } from "../../core/conversations/routines";
import { countdownText, runDayText } from "../../core/conversations/schedule";
import { dayKey } from "../../core/conversations/transcript";
import { refreshConversations } from "../../core/conversations/useConversations";
import { useChatStore } from "../../core/store";
import type { AgentRecord } from "../../core/store/types";
import { AlertIcon, CheckIcon, StopSquareIcon } from "../common/icons";
import { ExportMenuButton } from "../conversations/ExportMenu";
import { useNow } from "../conversations/useNow";
import { formatClock } from "../render/MessageView";
import { SessionTranscript } from "./SessionTranscript";

const CLOCK_REFRESH_MS = 30_000;

function clock(time: string | null | undefined): string {
  const ms = parseStamp(time);
  return ms === null ? "" : formatClock(ms);
}

/** Today's runs by their time, older ones by their day and month. */
function runTime(run: RoutineRun, now: number): string {
  const ms = parseStamp(run.started_at);
  if (ms === null) return "unknown";
  if (dayKey(ms) === dayKey(now)) return clock(run.started_at);
  return new Date(ms).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

function Ring({ share }: { share: number }) {
  const r = 15;
  const length = 2 * Math.PI * r;
  return (
    <svg width="40" height="40" viewBox="0 0 40 40" className="ro-ring" aria-hidden="true">
      <circle cx="20" cy="20" r={r} className="ro-ring-track" />
      <circle cx="20" cy="20" r={r} className="ro-ring-fill" strokeDasharray={`${share * length} ${length}`} transform="rotate(-90 20 20)" />
    </svg>
  );
}

function Seal({ outcome }: { outcome: string | null | undefined }) {
  if (outcome === "reported") return <CheckIcon size={16} />;
  if (outcome === "failed") return <AlertIcon size={16} />;
  if (outcome === "stopped") return <StopSquareIcon size={16} />;
  return <span className="ro-seal-dot" aria-hidden="true" />;
}

function backToMainChat(agent: AgentRecord): void {
  const s = useChatStore.getState();
  s.setActiveSessionSlug(null);
  s.setActiveArchivedChat(null);
  s.setActiveChat(agent.id, agent.id);
}

export function RoutineReport({ agent, routine, session, agentRunning }: { agent: AgentRecord; routine: Routine; session: SessionRow | null; agentRunning: boolean }) {
  const now = useNow(CLOCK_REFRESH_MS);
  const [detail, setDetail] = useState<RoutineDetail | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [chosen, setChosen] = useState<string | null>(null);
  const [triggering, setTriggering] = useState(false);
  const [runError, setRunError] = useState<string | null>(null);
  const [runView, setRunView] = useState<{ conversationId: string; heading: string } | null>(null);
  const [puttingBack, setPuttingBack] = useState(false);
  const agentOwn = isAgentRoutine(routine);
  const signature = reportSignature(routine);

  const load = useCallback(async () => {
    try {
      const reply = await api.getRoutine(agent.slug, routine.name, agentOwn ? "agent" : null);
      const read = readRoutineDetail(reply);
      if (read) setDetail(read);
      setLoadError(null);
    } catch (err) {
      setLoadError(errorText(err));
    } finally {
      setLoading(false);
    }
  }, [agent.slug, routine.name, agentOwn]);

  useEffect(() => {
    void load();
  }, [load, signature]);

  if (runView) {
    return (
      <SessionTranscript
        agent={agent}
        session={archivedChatSession({ instanceId: `run:${runView.conversationId}`, conversationId: runView.conversationId, title: runView.heading })}
        mode={{ kind: "run", heading: runView.heading, onBack: () => setRunView(null) }}
        stale={false}
        userLabel="The routine's instruction"
      />
    );
  }

  const shown = detail ? { ...detail, ...routine, runs: detail.runs } : { ...routine, runs: [] as RoutineRun[] };
  const runs = shown.runs;
  const at = selectedRunIndex(detail, chosen);
  const run = at >= 0 ? runs[at] : null;
  const inProgress = routine.running ?? (session?.running ? { started_at: session.running.started_at ?? null } : null);
  const next = nextRunOf(shown, now, agentRunning);
  const choose = (i: number) => setChosen(i === runs.length - 1 ? null : (runs[i].started_at ?? null));

  const runNow = async () => {
    setTriggering(true);
    setRunError(null);
    try {
      await api.triggerCron(agent.slug, routine.name);
      refreshConversations();
      await load();
    } catch (err) {
      setRunError(errorText(err));
    } finally {
      setTriggering(false);
    }
  };

  const putBack = async (startedAt: string) => {
    setPuttingBack(true);
    setRunError(null);
    try {
      await api.undoRoutineRun(agent.slug, routine.name, startedAt);
      await load();
    } catch (err) {
      setRunError(errorText(err));
    } finally {
      setPuttingBack(false);
    }
  };
  const putBackFiles = run ? filesToPutBack(run) : [];

  return (
    <div className="ro-pane ro-report" data-routine-report={routine.name}>
      <div className="ro-report-main">
        <div className="ro-header">
          <div className="ro-eyebrow">Routine · {routineWhen(shown)}</div>
          <div className="ro-title-line">
            <span className={`ro-title conv-mono${inProgress ? " is-pulsing" : ""}`}>{routine.name}</span>
            {!agentOwn && (
              <button type="button" className="btn btn-sm btn-primary" disabled={!!inProgress || !agentRunning || triggering} title={agentRunning ? undefined : `Start ${agent.name} to run this now`} onClick={() => void runNow()} data-run-now>
                {triggering ? "Running…" : "Run now"}
              </button>
            )}
          </div>
          {agentOwn && <div className="ro-sub">Set by your agent in {routine.origin_label || "its main session"}</div>}
          <p className="ro-description">{routine.description || `No description yet. Ask ${agent.name} to add one to this routine.`}</p>
          {runError && <p className="conv-row-error">{runError}</p>}
        </div>

        <section className="ro-next" data-next-run>
          <h3>Next run</h3>
          {next.kind === "text" ? (
            <p>{next.text}</p>
          ) : (
            <div className="ro-next-time">
              <Ring share={next.share} />
              <div>
                <div>{runDayText(next.at, now)}</div>
                <div className="ro-sub">{next.paused ? `Paused while ${agent.name} is stopped` : countdownText(next.at, now)}</div>
              </div>
            </div>
          )}
        </section>

        <section className="ro-runs" data-runs>
          {routine.problem && (
            <div className="ro-alert" role="alert">
              {!agentOwn && <b>This routine will not run. </b>}
              {routine.problem}
            </div>
          )}
          {inProgress && <p className="ro-sub">Running now · started {clock(inProgress.started_at)}</p>}
          {loading && !detail && <p className="ro-state">Loading the runs…</p>}
          {loadError && <p className="conv-row-error">Couldn&apos;t load the runs: {loadError}</p>}
          {!loading && runs.length === 0 && <p className="ro-state">No runs on record yet. Each run from now on is listed here: when it ran, how it ended and what {agent.name} said.</p>}
          {runs.length > 0 && (
            <>
              <div className="ro-run-strip">
                {runs.map((r, i) => (
                  <button key={`${r.started_at}:${i}`} type="button" className={`ro-run-btn${i === at ? " is-selected" : ""}`} data-outcome={r.outcome ?? ""} aria-pressed={i === at} onClick={() => choose(i)}>
                    {runButtonLabel(r, runTime(r, now))}
                  </button>
                ))}
              </div>
              <div className="ro-run-steps">
                <button type="button" className="btn btn-sm btn-ghost" disabled={at <= 0} onClick={() => choose(at - 1)}>
                  Older run
                </button>
                <span>
                  {at + 1} of {runs.length}
                </span>
                <button type="button" className="btn btn-sm btn-ghost" disabled={at >= runs.length - 1} onClick={() => choose(at + 1)}>
                  Newer run
                </button>
              </div>
            </>
          )}
          {run && (
            <div className="ro-run" data-run={run.started_at ?? ""}>
              <div className="ro-run-head">
                <span className="ro-seal" data-outcome={run.outcome ?? ""}>
                  <Seal outcome={run.outcome} />
                </span>
                <b>{outcomeWord(run.outcome)}</b>
                <span className="ro-sub">
                  {[runTime(run, now), runDuration(run)].filter(Boolean).join(" · ")}
                </span>
              </div>
              <p className="ro-run-story">{runStory(run, routine, agent.name)}</p>
              {run.note && <p className="ro-sub">{run.note}</p>}
              {putBackFiles.length > 0 && run.started_at && (
                <button type="button" className="btn btn-sm" disabled={puttingBack} onClick={() => void putBack(run.started_at as string)} data-put-back>
                  {puttingBack ? "Putting back…" : `Put back ${putBackFiles.join(", ")} as it was before this run`}
                </button>
              )}
              {run.undone_at && <p className="ro-sub">Put back as it was before this run, {clock(run.undone_at)}.</p>}
              {run.conversation_id ? (
                <div className="ro-run-actions">
                  <button type="button" className="btn btn-sm" onClick={() => setRunView({ conversationId: run.conversation_id as string, heading: `${routine.name} · ${runTime(run, now)}` })} data-show-transcript>
                    Show the transcript
                  </button>
                  <ExportMenuButton source={{ agent: agent.slug, conversationId: run.conversation_id }} label="Export this run's transcript" className="btn btn-sm" />
                </div>
              ) : (
                <p className="ro-sub">This run has no transcript of its own.</p>
              )}
            </div>
          )}
        </section>

        <footer className="ro-footer">
          {agentOwn ? (
            <>
              {agent.name} set this with its schedule tool.{" "}
              {routine.held ? `Agent schedules are turned off in Settings, under Routines. To change or delete it, turn them back on, then ask ${agent.name} in the ` : `To change or delete it, ask ${agent.name} in the `}
            </>
          ) : isOwnWork(routine) ? (
            <>{agent.name} does this on its own. Change it in {agent.name}&apos;s settings, under Routines, or talk it over in the </>
          ) : (
            <>A routine runs on its own. To change what it does, ask {agent.name} in the </>
          )}
          <button type="button" className="ro-link" onClick={() => backToMainChat(agent)}>
            main session
          </button>
          .
        </footer>
      </div>

      <aside className="ro-about" aria-label="About this routine">
        <h3>About this routine</h3>
        <dl>
          <dt>Schedule</dt>
          <dd>{routineWhen(shown)}</dd>
          {agentOwn ? (
            <>
              <dt>Results go to</dt>
              <dd>{routine.deliver === "none" ? "Nowhere (stays here)" : routine.origin_label || "its main session"}</dd>
            </>
          ) : (
            <>
              <dt>Reports to</dt>
              <dd>{routine.delivery === "telegram" ? "Your Telegram, when it has something to say" : "Here only"}</dd>
            </>
          )}
          <dt>On record</dt>
          <dd>{onRecordText(runs)}</dd>
          {agentOwn && routine.last_error && (
            <>
              <dt>Last error</dt>
              <dd>{routine.last_error}</dd>
            </>
          )}
          {routine.last_skip && (
            <>
              <dt>Last skipped</dt>
              <dd>{[runDayText(routine.last_skip.at, now), routine.last_skip.reason].filter(Boolean).join(" · ")}</dd>
            </>
          )}
        </dl>
      </aside>
    </div>
  );
}
