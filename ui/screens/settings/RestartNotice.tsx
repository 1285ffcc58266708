// Shown where a saved change only takes effect after the agent restarts. While
// quor.yaml holds a value the agent cannot start with, "Restart" stays off
// and the notice names the field to correct: restarting then would only stop
// the agent.

import { useEffect, useState } from "react";
import { api, errorText, isApiError } from "../../core/api";
import type { ConfigError } from "../../core/api/types";
import { settingsChain, type SaveOutcome } from "../../core/settings/saveChain";

export const STOP_TIMED_OUT = "The agent didn't stop in time. Try again, or restart Tamsel.";

export function restartNoticeText(outcome: SaveOutcome): string | null {
  if (!outcome.reloadFailed) return null;
  const fields = outcome.blockedBy;
  if (fields.length === 0) return "Couldn't reach the running agent, so these changes aren't live yet.";
  const many = fields.length > 1;
  return `These changes are saved but aren't live: ${fields.join(", ")} in this agent's quor.yaml ${many ? "have values" : "has a value"} Tamsel can't use. Correct ${many ? "them" : "it"} before you restart: until then the agent won't start.`;
}

/** The fields that keep "Restart" off: the live problems once known, else what the save's reply named. */
export function restartBlockers(outcome: SaveOutcome, problems: readonly ConfigError[] | null): string[] {
  if (problems === null) return outcome.blockedBy;
  return [...new Set(problems.filter((p) => p.blocks_start === true).map((p) => p.field))];
}

function useBlockingProblems(agent: string): ConfigError[] | null {
  const [problems, setProblems] = useState<ConfigError[] | null>(null);
  useEffect(() => {
    let alive = true;
    const load = () =>
      api.getAgentConfigErrors(agent).then(
        (reply) => alive && setProblems(Array.isArray(reply.config_errors) ? reply.config_errors : []),
        () => undefined,
      );
    void load();
    const off = settingsChain.onChange(agent, () => void load());
    // A hand edit of quor.yaml happens outside the window; look again when the user comes back.
    window.addEventListener("focus", load);
    return () => {
      alive = false;
      off();
      window.removeEventListener("focus", load);
    };
  }, [agent]);
  return problems;
}

export function RestartNotice({ agent, outcome, onRestarted }: { agent: string; outcome: SaveOutcome; onRestarted: () => void }) {
  const problems = useBlockingProblems(agent);
  const [restarting, setRestarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const blockers = restartBlockers(outcome, problems);
  const text = restartNoticeText(outcome);

  const restart = async () => {
    setRestarting(true);
    setError(null);
    try {
      try {
        await api.stopAgent(agent);
      } catch (err) {
        throw isApiError(err) && err.status === 504 ? new Error(STOP_TIMED_OUT) : err;
      }
      await api.startAgent(agent);
      onRestarted();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setRestarting(false);
    }
  };

  return (
    <div className="st-restart" role="status" data-restart-notice>
      {text && <p className="st-restart-text">{text}</p>}
      <p className="st-restart-text">Restart applies these changes and ends the current conversation.</p>
      {blockers.length > 0 && (
        <p className="st-restart-blocked" data-restart-blocked>
          Restart is off until {blockers.join(", ")} in quor.yaml {blockers.length > 1 ? "are" : "is"} corrected.
        </p>
      )}
      <div className="st-row">
        <button
          type="button"
          className="btn btn-sm btn-primary"
          disabled={restarting || blockers.length > 0}
          onClick={() => void restart()}
          data-restart-agent
        >
          {restarting && <span className="spinner" />}
          {restarting ? "Restarting…" : "Restart"}
        </button>
        {error && (
          <span className="st-status is-error" role="alert">
            {error}
          </span>
        )}
      </div>
    </div>
  );
}
