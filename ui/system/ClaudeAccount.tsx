// The status card and the account blocks of "AI providers": the Claude
// account (sign in, sign out), reconnecting a previous Claude account while
// OpenRouter is in use, and logging out of a hosted workspace.

import { useEffect, useState } from "react";
import { api } from "../core/api";
import { logOutOfCloud } from "../core/deployment";
import { messageOf } from "../core/guards";
import { AlertIcon } from "../screens/common/icons";
import { Section } from "../screens/settings/widgets";
import { providerStatus } from "./providerStatus";
import type { ProviderContext } from "./ProvidersTab";
import { tagged } from "../core/log";

const log = tagged("ClaudeAccount");

/** What the Claude Code block of "Updates" says when the tool is missing; the account block says the same. */
export const CLAUDE_CODE_MISSING = "Tamsel couldn't find the Claude Code CLI on this machine.";

export const SIGN_OUT_QUESTION = "Sign out of Claude? Your Claude agents cannot run until you sign back in. You'll go back to the sign-in screen.";

export function StatusCard(ctx: ProviderContext) {
  const card = providerStatus(ctx);
  return (
    <div className="sys-status" data-tone={card.tone} role="status" data-provider-status={card.tone}>
      <span className="sys-status-dot" aria-hidden="true" />
      <div>
        <p className="sys-status-title">
          {card.tone !== "fine" && <AlertIcon size={14} />}
          {card.title}
        </p>
        <p className="sys-status-detail">{card.detail}</p>
      </div>
    </div>
  );
}

export interface SignOutDeps {
  confirm: (question: string) => boolean;
  reload: () => void;
}

const browserDeps: SignOutDeps = {
  confirm: (q) => window.confirm(q),
  reload: () => window.location.reload(),
};

/** Whether Claude Code is on this computer, as the daemon last found it (null until it answers, or when it cannot say). */
function useClaudeInstalled(): boolean | null {
  const [installed, setInstalled] = useState<boolean | null>(null);
  useEffect(() => {
    let alive = true;
    api.getAuthState().then(
      (reply) => {
        const value = (reply as { claude_installed?: unknown }).claude_installed;
        if (alive && typeof value === "boolean") setInstalled(value);
      },
      (err: unknown) => log.warn("could not read the sign-in state:", messageOf(err)),
    );
    return () => {
      alive = false;
    };
  }, []);
  return installed;
}

export function ClaudeAccountBlock({ authSignedOut, signingIn, onClaudeLogin, deps = browserDeps }: ProviderContext & { deps?: SignOutDeps }) {
  const [signingOut, setSigningOut] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const installed = useClaudeInstalled();

  const signOut = async () => {
    if (!deps.confirm(SIGN_OUT_QUESTION)) return;
    setSigningOut(true);
    setError(null);
    try {
      const reply = await api.claudeLogout();
      if (reply.ok) {
        deps.reload();
        return;
      }
      setError(reply.error || "Couldn't sign out. Please try again.");
    } catch (err) {
      setError(messageOf(err) || "Couldn't sign out. Please try again.");
    }
    setSigningOut(false);
  };

  if (installed === false) {
    // No account to sign in to or out of: there is no Claude Code to hold one.
    return (
      <Section title="Claude account" role="claude-account">
        <div className="st-row">
          <span className="st-badge" data-claude-installed="false">
            Not installed
          </span>
        </div>
        <p className="st-hint" data-claude-missing>
          {CLAUDE_CODE_MISSING}
        </p>
      </Section>
    );
  }

  return (
    <Section title="Claude account" role="claude-account">
      <p className="st-hint">Your Claude agents run on the Claude account you're signed in to. Sign out to switch accounts or sign in again.</p>
      {error && (
        <p className="ob-error st-error" role="alert">
          {error}
        </p>
      )}
      {signingIn && <p className="st-hint">Waiting for you to sign in through your browser. This can take up to 2 minutes.</p>}
      <div className="st-row">
        {authSignedOut ? (
          <button type="button" className="btn btn-sm btn-primary" disabled={signingIn} onClick={onClaudeLogin} data-claude-sign-in>
            {signingIn && <span className="spinner" />}
            {signingIn ? "Signing in…" : "Sign in to Claude"}
          </button>
        ) : (
          <button type="button" className="btn btn-sm" disabled={signingOut} onClick={() => void signOut()} data-claude-sign-out>
            {signingOut && <span className="spinner" />}
            {signingOut ? "Signing out…" : "Sign out of Claude"}
          </button>
        )}
      </div>
    </Section>
  );
}

export function PreviousClaudeAccountBlock() {
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);

  const reconnect = async () => {
    setRunning(true);
    setStatus(null);
    try {
      const outcome = await api.claudeLogin();
      setStatus(
        outcome.ok
          ? { text: "Claude sign-in finished. Use Restore previous provider above when ready.", error: false }
          : { text: outcome.error || "Could not sign in to Claude. Try again.", error: true },
      );
    } catch {
      setStatus({ text: "Could not sign in to Claude. Try again.", error: true });
    } finally {
      setRunning(false);
    }
  };

  return (
    <Section title="Previous Claude account" role="previous-claude-account">
      <p className="st-hint">Reconnect here if your previous Claude sign-in expired, then restore your previous provider above.</p>
      <div className="st-row">
        <button type="button" className="btn btn-sm" disabled={running} onClick={() => void reconnect()}>
          {running && <span className="spinner" />}
          {running ? "Waiting for browser sign-in…" : "Reconnect Claude account"}
        </button>
        {status && (
          <span className={`st-status ${status.error ? "is-error" : "is-saved"}`} role="status">
            {status.text}
          </span>
        )}
      </div>
    </Section>
  );
}

export function CloudLogoutBlock() {
  const [leaving, setLeaving] = useState(false);
  return (
    <Section title="Tamsel Cloud" role="cloud-logout">
      <p className="st-hint">Log out of Tamsel Cloud in this browser.</p>
      <div className="st-row">
        <button
          type="button"
          className="btn btn-sm"
          disabled={leaving}
          onClick={() => {
            setLeaving(true);
            void logOutOfCloud();
          }}
        >
          {leaving && <span className="spinner" />}
          {leaving ? "Logging out…" : "Log out"}
        </button>
      </div>
    </Section>
  );
}
