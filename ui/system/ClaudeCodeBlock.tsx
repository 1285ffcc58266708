// The Claude Code block at the end of "Updates": the installed version, a
// newer one when there is one, and the update with what it reported.

import { useEffect, useState } from "react";
import { api } from "../core/api";
import type { ClaudeUpdateCheck, ClaudeUpdateReply } from "../core/api/types";
import { CLAUDE_CODE_MISSING } from "./ClaudeAccount";

export function claudeCodeStatus(check: ClaudeUpdateCheck | null): string | null {
  if (!check) return null;
  if (!check.installed) return CLAUDE_CODE_MISSING;
  if (!check.latest && check.error) return "Couldn't check for a newer version right now.";
  if (!check.updateAvailable) return "Up to date.";
  return null;
}

/** What the updater printed, when the reply carries it. */
function updaterOutput(result: ClaudeUpdateReply): string {
  const output = (result as ClaudeUpdateReply & { output?: unknown }).output;
  return typeof output === "string" ? output : "";
}

export function ClaudeCodeBlock() {
  const [check, setCheck] = useState<ClaudeUpdateCheck | null>(null);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<ClaudeUpdateReply | null>(null);

  useEffect(() => {
    let alive = true;
    void api.getClaudeUpdateCheck().then((c) => alive && setCheck(c));
    return () => {
      alive = false;
    };
  }, []);

  const update = async () => {
    setRunning(true);
    setResult(null);
    try {
      setResult(await api.claudeUpdate());
      setCheck(await api.getClaudeUpdateCheck());
    } finally {
      setRunning(false);
    }
  };

  const version = check === null ? "Checking…" : check.installed ? `v${check.installed}` : "Not installed";
  const status = claudeCodeStatus(check);
  return (
    <div className="sys-block" data-claude-code>
      <h4 className="sys-block-title">Claude Code</h4>
      <div className="st-row">
        <span className="sys-version" data-claude-code-version>
          {version}
        </span>
        {check?.updateAvailable && check.latest && <span className="sys-badge">v{check.latest} available</span>}
        {check?.updateAvailable && (
          <button type="button" className="btn btn-sm" disabled={running} onClick={() => void update()} data-claude-code-update>
            {running && <span className="spinner" />}
            {running ? "Updating…" : "Update"}
          </button>
        )}
      </div>
      {running ? (
        <p className="st-hint" role="status">
          Downloading and installing Claude Code. This can take a minute — you can leave this open.
        </p>
      ) : result ? (
        result.updated ? (
          <p className="st-status is-saved" role="status">
            Updated to v{result.to}.
          </p>
        ) : (
          <div>
            <p className="st-status is-error" role="alert">
              {result.error || "Update ran but the version did not change."}
            </p>
            {updaterOutput(result) !== "" && (
              <details className="sys-output">
                <summary>Show updater output</summary>
                <pre>{updaterOutput(result)}</pre>
              </details>
            )}
          </div>
        )
      ) : (
        status && (
          <p className="st-hint" data-claude-code-status>
            {status}
          </p>
        )
      )}
    </div>
  );
}
