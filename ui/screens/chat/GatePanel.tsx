// The panel that stands in for the chat while the agent is not running:
// reconnecting, crashed (restarting by itself), failed (retrying paused),
// stopped by the user, or simply not started. While Tamsel's engine itself is
// away nothing can start an agent, so the panel offers no action then.

import { useEffect, useState } from "react";
import { api } from "../../core/api";
import { useDaemonState } from "../../core/daemonHealth";
import type { AgentRecord } from "../../core/store/types";
import AgentAvatar from "../avatar/Avatar";
import { AlertIcon } from "../common/icons";
import { blockingProblems, fixSentence, problemText, type ConfigProblem } from "./configFix";

const PROBLEM_POLL_MS = 5000;

function useBlockingProblems(slug: string, active: boolean, retryCount: number): ConfigProblem[] {
  // Kept with the agent they were read for, so another agent's problems never
  // show while its own are being read.
  const [read, setRead] = useState<{ slug: string; problems: ConfigProblem[] }>({ slug: "", problems: [] });
  useEffect(() => {
    if (!active || !slug) {
      setRead({ slug: "", problems: [] });
      return;
    }
    let live = true;
    const ask = () => {
      api.getAgentConfigErrors(slug).then(
        (reply) => {
          if (live) setRead({ slug, problems: blockingProblems(reply) });
        },
        () => {
          // Silent: the next read retries.
        },
      );
    };
    ask();
    const timer = setInterval(ask, PROBLEM_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [slug, active, retryCount]);
  return active && read.slug === slug ? read.problems : [];
}

function Problems({ problems }: { problems: ConfigProblem[] }) {
  return (
    <ul className="gate-problems">
      {problems.map((p, i) => (
        <li key={`${p.field}-${i}`}>
          <code>{p.field}</code> — {problemText(p)}
        </li>
      ))}
    </ul>
  );
}

export function GatePanel({
  gate,
  agent,
  onStart,
  onReEnable,
}: {
  /** The controller's gate; a kind this panel does not know reads as stopped. */
  gate: { kind: string; retryCount: number };
  agent: AgentRecord | null | undefined;
  onStart: () => Promise<unknown> | unknown;
  onReEnable: () => Promise<unknown> | unknown;
}) {
  const name = agent?.name || "The agent";
  const kind = ["reconnecting", "crashed", "failed", "disabled"].includes(gate.kind) ? gate.kind : "stopped";
  const problems = useBlockingProblems(agent?.slug ?? "", kind === "crashed" || kind === "failed" || kind === "stopped", gate.retryCount);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const engineAway = useDaemonState().kind !== "ok";

  const act = async (fn: () => Promise<unknown> | unknown) => {
    if (running) return;
    setRunning(true);
    setError(null);
    try {
      await fn();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : "Action failed");
    } finally {
      setRunning(false);
    }
  };

  let heading: string;
  let body: React.ReactNode;
  let action: { label: string; busy: string; run: () => Promise<unknown> | unknown } | null = null;
  let spinner: string | null = null;
  const blocked = problems.length > 0;

  switch (kind) {
    case "reconnecting":
      heading = "Reconnecting…";
      body = <p>{name} is coming back online.</p>;
      spinner = " One moment";
      break;
    case "crashed":
      heading = `Crashed · retrying${gate.retryCount > 0 ? ` (${gate.retryCount})` : ""}`;
      body = blocked ? (
        <>
          <p>{name} can't start because of what is in its quor.yaml:</p>
          <Problems problems={problems} />
          <p>{fixSentence(problems, `. Each automatic retry reads the file again, so once it is fixed ${name} starts by itself — no click needed.`, name)}</p>
        </>
      ) : (
        <p>{name} stopped unexpectedly. It's being restarted automatically — no action needed.</p>
      );
      spinner = " Restarting…";
      action = { label: "Restart now", busy: "Restarting…", run: onStart };
      break;
    case "failed":
      heading = `${name} couldn't stay running`;
      body = blocked ? (
        <>
          <p>What is stopping it is in its quor.yaml:</p>
          <Problems problems={problems} />
          <p>{fixSentence(problems, `, then click Retry. Fixing the file alone won't start ${name} now: automatic retrying has paused.`, name)}</p>
        </>
      ) : (
        <p>
          It stopped after repeated restart attempts, so automatic retrying has paused. Retry to give it another go — this resets the
          restart budget.
        </p>
      );
      action = { label: "Retry", busy: "Retrying…", run: onStart };
      break;
    case "disabled":
      heading = "Stopped by you";
      body = (
        <p>
          You stopped {name}. Its background activity — crons, heartbeats, and inbox — stays paused until you re-enable it.
        </p>
      );
      action = { label: "Re-enable", busy: "Re-enabling…", run: onReEnable };
      break;
    default:
      heading = `${name} is not running`;
      body = blocked ? (
        <>
          <p>It can't start until this is fixed in its quor.yaml:</p>
          <Problems problems={problems} />
          <p>{fixSentence(problems, `, then start ${name}.`, name)}</p>
        </>
      ) : (
        <p>Start the agent to begin chatting.</p>
      );
      action = { label: `Start ${name}`, busy: "Starting…", run: onStart };
  }

  return (
    <div className="gate-panel" data-gate-panel={kind}>
      <div className="gate-visual">
        {kind === "failed" ? (
          <span className="gate-alert">
            <AlertIcon size={56} />
          </span>
        ) : (
          <AgentAvatar agent={agent ?? null} size={96} />
        )}
      </div>
      <h2 className="gate-heading">{heading}</h2>
      <div className="gate-text">{body}</div>
      {spinner && (
        <p className="gate-spinner">
          <span className="spinner" />
          {spinner}
        </p>
      )}
      {action && engineAway && (
        <p className="gate-spinner" data-gate-engine-away>
          <span className="spinner" />
          {" Waiting for Tamsel's engine to come back…"}
        </p>
      )}
      {action && !engineAway && (
        <button type="button" className="btn btn-primary btn-lg" disabled={running} onClick={() => void act(action.run)}>
          {running && <span className="spinner" />}
          {running ? action.busy : action.label}
        </button>
      )}
      {error && (
        <div className="gate-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
