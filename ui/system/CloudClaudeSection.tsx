// A hosted workspace's Claude Code, connected to the user's own Claude plan:
// the sign-in with its pasted one-time code, and which of the plan, an
// Anthropic API key or OpenRouter pays for every agent.

import { useId, useRef, useState } from "react";
import { api } from "../core/api";
import { BILLING_NAMES, CLOUD_SIGN_IN_STEPS, createCloudSession, type CloudSession, type CloudSnapshot } from "../core/accounts/cloudClaude";
import { couldNotUpdate } from "../core/accounts/openRouter";
import { useOpenSession } from "../core/accounts/useOpenSession";
import { safeClaudeLoginUrl } from "../core/accounts/urls";
import { openExternalUrl } from "../core/bridge";
import { useDeploymentStore } from "../core/deployment";
import { Section } from "../screens/settings/widgets";
import { SimulatedTag } from "./Simulated";
import "./accounts.css";

const MAX_CODE = 8_192;

const STEP_TEXT: Record<string, string> = {
  starting: "Starting Claude Code sign-in…",
  verifying: "Claude Code is checking your sign-in…",
  waiting: "Finish signing in with Anthropic, then paste the one-time code here. This attempt expires after five minutes.",
};

function useCloudSession(onReady?: () => void): [CloudSnapshot, CloudSession] {
  const [snapshot, setSnapshot] = useState<CloudSnapshot>({ record: null, busy: false, error: null, failed: [] });
  const ready = useRef(onReady);
  ready.current = onReady;
  const session = useOpenSession(() =>
    createCloudSession({
      api,
      setAuthMode: (mode) => useDeploymentStore.getState().update({ auth_mode: mode }),
      onReady: () => ready.current?.(),
      onChange: setSnapshot,
    }),
  );
  return [snapshot, session];
}

export function CloudClaudeSection({ onReady }: { onReady?: () => void }) {
  const [{ record, busy, error, failed }, session] = useCloudSession(onReady);
  const [code, setCode] = useState("");
  const [openError, setOpenError] = useState<string | null>(null);
  const codeId = useId();

  const attempt = record?.attempt ?? null;
  const stepping = attempt?.state ? CLOUD_SIGN_IN_STEPS.has(attempt.state) : false;
  const attemptReady = attempt?.state === "ready";
  const signInUrl = safeClaudeLoginUrl(attempt?.url);
  const played = record?.simulated === true || attempt?.simulated === true;
  const alert = openError ?? error ?? record?.authError ?? attempt?.error ?? null;
  const mode = record?.authMode ?? null;

  const submit = async () => {
    const value = code.trim();
    if (value === "" || busy) return;
    // The field empties only once the daemon took the code; a refused one can be corrected.
    if (await session.submitCode(value)) setCode("");
  };

  return (
    <Section title="Claude subscription" role="cloud-claude">
      <div aria-label="Claude Code account" data-cloud-claude>
        <p className="st-hint">
          Connect Claude Code in your private workspace to your own Claude plan. Your plan must include Claude Code; its normal usage limits apply.
        </p>
        {record ? (
          <p className="sys-account-line" data-cloud-billing={mode ?? "unknown"}>
            Current billing: {BILLING_NAMES[mode ?? ""] ?? mode ?? "unknown"}.{mode === "subscription" && " A saved API key is never used automatically."}
            {played && <SimulatedTag />}
          </p>
        ) : (
          <p className="sys-muted">Checking Claude Code connection…</p>
        )}
        {alert && (
          <p className="st-status is-error" role="alert" data-account-error>
            {alert}
          </p>
        )}
        {failed.length > 0 && (
          <div className="st-row" data-cloud-failed>
            <span className="st-status is-error">Billing saved. {couldNotUpdate(failed)}</span>
            <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void session.reload()}>
              Retry updating agents
            </button>
          </div>
        )}
        {record && stepping && attempt && (
          <div className="sys-account" data-sign-in-state={attempt.state}>
            {attempt.url !== null && signInUrl === null && (
              <p className="st-status is-error" role="alert" data-sign-in-rejected>
                The sign-in address the workspace sent is not Anthropic's, so Tamsel did not open it. Cancel and start again.
              </p>
            )}
            {signInUrl && (
              <p>
                <a
                  href={signInUrl}
                  target="_blank"
                  rel="noreferrer noopener"
                  onClick={(e) => {
                    e.preventDefault();
                    setOpenError(null);
                    void openExternalUrl(signInUrl).then((opened) => !opened && setOpenError("Could not open your browser. Try opening sign-in again."));
                  }}
                  data-sign-in-open
                >
                  Open Anthropic sign-in
                </a>
              </p>
            )}
            <p className="sys-muted" role="status">
              {attempt.state !== "waiting" && <span className="spinner" />}{" "}
              {played && attempt.state === "waiting" && attempt.url === null
                ? "Simulated sign-in: there is no Anthropic page to open. Paste any one-word code here. This attempt expires after five minutes."
                : STEP_TEXT[attempt.state!]}
            </p>
            {attempt.state === "waiting" && (
              <form
                className="sys-key-row"
                onSubmit={(e) => {
                  e.preventDefault();
                  void submit();
                }}
              >
                <label htmlFor={codeId} className="field-label">
                  One-time code
                </label>
                <input
                  id={codeId}
                  className="input sys-code"
                  type="password"
                  autoComplete="one-time-code"
                  spellCheck={false}
                  maxLength={MAX_CODE}
                  value={code}
                  disabled={busy}
                  onChange={(e) => setCode(e.target.value)}
                  data-cloud-code
                />
                <button type="submit" className="btn btn-sm btn-primary" disabled={busy || code.trim() === ""} data-cloud-action="submit">
                  Submit code
                </button>
              </form>
            )}
            <div className="st-row">
              <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void session.cancel()} data-cloud-action="cancel">
                Cancel sign-in
              </button>
            </div>
          </div>
        )}
        {record && !stepping && (
          <div className="st-row">
            {attemptReady ? (
              <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void session.cancel()} data-cloud-action="cancel">
                Cancel sign-in
              </button>
            ) : (
              <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void session.start()} data-cloud-action="connect">
                {record.connected ? "Reconnect Claude Code" : "Connect Claude Code"}
              </button>
            )}
            {(attemptReady || (record.connected && mode !== "subscription")) && (
              <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void session.choose("subscription")} data-cloud-action="subscription">
                Use subscription for all agents
              </button>
            )}
            {record.connected && mode === "subscription" && onReady && failed.length === 0 && !attemptReady && (
              <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={onReady} data-cloud-action="continue">
                Continue
              </button>
            )}
            {(record.connected || record.logoutPending) && (
              <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void session.logout()} data-cloud-action="sign-out">
                {record.logoutPending ? "Retry sign-out" : "Sign out of Claude Code"}
              </button>
            )}
            {mode !== "api_key" && record.apiKeySet && (
              <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void session.choose("api_key")} data-cloud-action="api-key">
                Use API key for all agents
              </button>
            )}
          </div>
        )}
        {record && (attemptReady || record.connected) && (
          <p className="st-hint">Switching billing applies to all agents. A running turn finishes with its original billing method.</p>
        )}
        {record?.cleanupPending && <p className="st-status is-warn">Finishing sign-out of an earlier connection…</p>}
      </div>
    </Section>
  );
}
