// The "connect a model" pieces of the first run: the Claude Code card
// (installing Claude Code, signing in to Claude) and the hosted workspace's
// Anthropic key.

import { useEffect, useId, useRef, useState } from "react";
import { api, errorText } from "../../core/api";
import { useClaudeLoginStore } from "../../core/api/claudeLogin";
import type { ClaudeAuth } from "../../core/api/types";
import { openExternalUrl } from "../../core/bridge";
import { ClaudeSignInDialog } from "../../system/ClaudeSignInDialog";
import { copyText } from "../common/clipboard";
import { tagged } from "../../core/log";

const log = tagged("onboarding");

// Claude subscription.

export function ClaudeSignIn({
  auth,
  authOk,
  onRefresh,
  onContinue,
}: {
  auth: ClaudeAuth | null;
  authOk: boolean;
  onRefresh: () => void;
  onContinue: () => void;
}) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const url = useClaudeLoginStore((s) => s.url);
  const signedIn = auth?.loggedIn === true;
  const email = typeof auth?.email === "string" ? auth.email : null;
  const apiKey = auth?.authMethod === "api_key" || auth?.apiKeySource === "ANTHROPIC_API_KEY" || auth?.apiKey === true;
  const continueRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (signedIn) continueRef.current?.focus();
  }, [signedIn]);

  const signIn = async () => {
    setRunning(true);
    setError(null);
    try {
      const outcome = await api.claudeLogin();
      if (!outcome.ok) setError(outcome.error || "Login failed. Complete the browser flow and try again.");
    } catch (err) {
      setError(errorText(err) || "Login failed. Complete the browser flow and try again.");
    } finally {
      setRunning(false);
      onRefresh();
    }
  };

  return (
    <div className="ob-way-body" data-claude-signin>
      <p className="ob-card-text">Tamsel uses your Claude subscription to run agents.</p>
      <div className={`ob-account${signedIn ? " is-ok" : ""}`} data-claude-account={signedIn ? "signed-in" : "signed-out"}>
        <span className="ob-account-dot" aria-hidden="true" />
        <div>
          <div className="ob-account-state">{signedIn ? "Signed in" : "Not signed in"}</div>
          {signedIn && email && <div className="ob-account-email">{email}</div>}
        </div>
      </div>
      {apiKey ? (
        <div className="ob-card ob-card-warn">
          <strong>⚠ API key detected</strong>
          <p className="ob-card-text">
            You have a metered API key set. Tamsel will run your agents on your Claude subscription by default — not the API key —
            so turns don't consume your API quota.
          </p>
        </div>
      ) : (
        <p className="ob-note">✓ Agents run on your Claude subscription by default, not a metered API key.</p>
      )}
      {error && (
        <p className="ob-error" role="alert">
          {error}
        </p>
      )}
      <div className="ob-actions">
        {!signedIn && (
          <button type="button" className="btn btn-primary btn-lg" disabled={running} onClick={() => void signIn()} data-claude-signin-button>
            {running && <span className="spinner" />}
            {running ? "Waiting for browser login… (up to 2 min)" : "Sign in with Claude"}
          </button>
        )}
        {signedIn && (
          <button ref={continueRef} type="button" className="btn btn-primary btn-lg" disabled={!authOk && !signedIn} onClick={onContinue} data-onboarding-continue>
            Continue
          </button>
        )}
      </div>
      {running && url && (
        <p className="ob-note">
          Your browser should open the Claude sign-in page.{" "}
          <a
            href={url}
            onClick={(e) => {
              e.preventDefault();
              void openExternalUrl(url);
            }}
          >
            Open it again
          </a>
        </p>
      )}
      {/* The sign-in address and the one-time code: the same dialog the main screen shows. */}
      <ClaudeSignInDialog />
    </div>
  );
}

// Claude Code missing.

export function ClaudeInstall({ onRecheck }: { onRecheck: () => Promise<boolean> }) {
  const [installing, setInstalling] = useState(false);
  const [failed, setFailed] = useState(false);
  const [output, setOutput] = useState<string | null>(null);
  const [info, setInfo] = useState<{ command: string | null; docs: string | null }>({ command: null, docs: null });
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let live = true;
    api.getClaudeInstallInfo().then(
      (reply) => {
        if (!live) return;
        const command = typeof reply.command === "string" ? reply.command : null;
        const docs = [reply.docs_url, reply.docs, reply.url].find((v): v is string => typeof v === "string" && /^https?:\/\//.test(v)) ?? null;
        setInfo({ command, docs });
      },
      (err: unknown) => log.warn("install info unavailable:", errorText(err)),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);

  const install = async () => {
    setInstalling(true);
    try {
      const reply = await api.claudeInstall();
      const text = [reply.error, (reply as { output?: unknown }).output].filter((v): v is string => typeof v === "string" && v !== "").join("\n");
      setOutput(text || null);
    } catch (err) {
      // The daemon went away or refused: the manual way shows with what went wrong.
      setOutput(errorText(err) || null);
    }
    const available = await onRecheck();
    setInstalling(false);
    setFailed(!available);
  };

  return (
    <div className="ob-way-body" data-claude-install>
      <p className="ob-card-text">Tamsel runs your agents on Claude Code, using your Claude subscription.</p>
      <div className="ob-actions">
        <button type="button" className="btn btn-primary" disabled={installing} onClick={() => void install()} data-claude-install-button>
          {installing && <span className="spinner" />}
          {installing ? "Installing Claude Code… this can take up to a minute" : "Install Claude Code"}
        </button>
      </div>
      {failed && (
        <div className="ob-card ob-card-warn" data-install-manual>
          <p className="ob-card-text">Automatic install didn't complete. Run this command in a terminal, then re-check:</p>
          {info.command && (
            <div className="ob-command">
              <code>{info.command}</code>
              <button
                type="button"
                className="btn btn-sm"
                onClick={() => {
                  void copyText(info.command!).then((ok) => setCopied(ok !== false));
                }}
              >
                {copied ? "Copied" : "Copy"}
              </button>
            </div>
          )}
          {output && <pre className="ob-output">{output}</pre>}
          <div className="ob-actions">
            {info.docs && (
              <button type="button" className="btn btn-ghost" onClick={() => void openExternalUrl(info.docs!)}>
                View install docs
              </button>
            )}
            <button type="button" className="btn" onClick={() => void onRecheck().then((ok) => setFailed(!ok))}>
              Re-check
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

// The hosted workspace's Anthropic API key.

const KEY_CONSOLE_URL = "https://console.anthropic.com/settings/keys";

type KeyPhase = "checking" | "working" | "unchecked" | "entry";

/**
 * `authState` is the workspace's auth state as the daemon last reported it:
 * "ok" means a key is stored and worked, "api_key_invalid" that the stored key
 * was rejected; anything else that there is no key yet.
 */
export function AnthropicKeyStep({ authState, onVerified }: { authState: string | null; onVerified: () => void }) {
  const keyWorks = authState === "ok";
  const [phase, setPhase] = useState<KeyPhase>(keyWorks ? "checking" : "entry");
  const [rejected, setRejected] = useState(authState === "api_key_invalid");
  const [value, setValue] = useState("");
  const [confirm, setConfirm] = useState("");
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [canContinueAnyway, setCanContinueAnyway] = useState(false);
  const [lastCheck, setLastCheck] = useState<"working" | "unchecked">("unchecked");
  const keyId = useId();
  const confirmId = useId();
  const hadKey = keyWorks;

  useEffect(() => {
    if (!keyWorks) return;
    let live = true;
    api.verifyAuth().then(
      (r) => {
        if (!live) return;
        if (r.auth_state === "ok") {
          setPhase("working");
          setLastCheck("working");
        } else if (r.auth_state === "api_key_invalid" || r.auth_state === "api_key_missing") {
          setRejected(r.auth_state === "api_key_invalid");
          setPhase("entry");
        } else setPhase("unchecked");
      },
      () => live && setPhase("unchecked"),
    );
    return () => {
      live = false;
    };
  }, [keyWorks]);

  const save = async () => {
    const key = value.trim();
    if (!key) return;
    setSaving(true);
    setMessage(null);
    setCanContinueAnyway(false);
    try {
      await api.setSecret("ANTHROPIC_API_KEY", key);
    } catch (err) {
      setSaving(false);
      setMessage(`Couldn't save the key: ${errorText(err)}`);
      return;
    }
    setValue("");
    setConfirm("");
    // The rejected key is replaced now; what Anthropic says of the new one follows.
    setRejected(false);
    try {
      const r = await api.verifyAuth();
      if (r.auth_state === "ok") {
        onVerified();
        return;
      }
      if (r.auth_state === "api_key_invalid") setMessage("Anthropic rejected this key. Check that you copied all of it, then save it again.");
      else {
        setMessage("We couldn't check the key with Anthropic right now. It's saved, so you can continue and change it later in Settings.");
        setCanContinueAnyway(true);
      }
    } catch {
      setMessage("We couldn't check the key with Anthropic right now. It's saved, so you can continue and change it later in Settings.");
      setCanContinueAnyway(true);
    } finally {
      setSaving(false);
    }
  };

  if (phase === "checking") {
    return (
      <section className="ob-step-body" data-anthropic-key>
        <h2 className="ob-title">Add your Anthropic API key</h2>
        <p className="ob-lead">
          <span className="spinner" /> Checking your key with Anthropic…
        </p>
      </section>
    );
  }

  const needsConfirm = hadKey && !rejected;
  return (
    <section className="ob-step-body" data-anthropic-key>
      <h2 className="ob-title">Add your Anthropic API key</h2>
      <p className="ob-lead">All your agents run on this key; Anthropic bills you per token.</p>
      {(phase === "working" || phase === "unchecked") && (
        <div className="ob-card">
          <p className="ob-card-text">{phase === "working" ? "Your Anthropic API key is set and working." : "Your Anthropic API key is set."}</p>
          {phase === "unchecked" && (
            <p className="ob-note">We couldn't check it with Anthropic right now. You can continue and change it later in Settings.</p>
          )}
          <div className="ob-actions">
            <button type="button" className="btn btn-primary" onClick={onVerified} data-onboarding-continue>
              Continue
            </button>
            <button type="button" className="btn btn-ghost" onClick={() => setPhase("entry")}>
              Use a different key
            </button>
          </div>
        </div>
      )}
      {phase === "entry" && (
        <form
          className="ob-card"
          onSubmit={(e) => {
            e.preventDefault();
            if (!needsConfirm || confirm.trim().toLowerCase() === "replace") void save();
          }}
        >
          {rejected && <p className="ob-error">Anthropic rejected the key saved in your workspace. Add a new one to continue.</p>}
          <label htmlFor={keyId} className="field-label">
            Anthropic API key
          </label>
          <input
            id={keyId}
            type="password"
            className="input"
            placeholder="sk-ant-…"
            autoComplete="off"
            value={value}
            onChange={(e) => setValue(e.target.value)}
          />
          {needsConfirm && (
            <>
              <p className="ob-note">This replaces the key all your agents run on. Type replace to confirm.</p>
              <label htmlFor={confirmId} className="field-label">
                Type replace to confirm
              </label>
              <input id={confirmId} className="input" value={confirm} autoComplete="off" onChange={(e) => setConfirm(e.target.value)} />
            </>
          )}
          {message && (
            <p className={canContinueAnyway ? "ob-note" : "ob-error"} role="alert">
              {message}
            </p>
          )}
          <div className="ob-actions">
            <button
              type="submit"
              className="btn btn-primary"
              disabled={saving || value.trim() === "" || (needsConfirm && confirm.trim().toLowerCase() !== "replace")}
            >
              {saving && <span className="spinner" />}
              {saving ? "Saving…" : "Save"}
            </button>
            {canContinueAnyway && (
              <button type="button" className="btn" onClick={onVerified}>
                Continue anyway
              </button>
            )}
            {needsConfirm && (
              <button type="button" className="btn btn-ghost" onClick={() => setPhase(lastCheck)}>
                Keep my current key
              </button>
            )}
            <a
              className="ob-link"
              href={KEY_CONSOLE_URL}
              onClick={(e) => {
                e.preventDefault();
                void openExternalUrl(KEY_CONSOLE_URL);
              }}
            >
              Get an API key
            </a>
          </div>
        </form>
      )}
    </section>
  );
}
