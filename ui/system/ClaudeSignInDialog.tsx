// The Claude sign-in dialog, over the whole application while a desktop
// sign-in runs or has just failed. It offers the sign-in address (only one
// that passed the address test) and, when Anthropic shows a one-time code,
// a field to paste it.

import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { safeClaudeLoginUrl } from "../core/accounts/urls";
import { dismissClaudeLogin, useClaudeLoginStore } from "../core/api";
import { openExternalUrl } from "../core/bridge";
import { isImeComposing } from "../core/composer/keys";
import { messageOf } from "../core/guards";
import { copyText } from "../screens/common/clipboard";
import { useDialogFocus } from "../screens/common/dialogFocus";
import "./providers.css";

export function ClaudeSignInDialog() {
  const active = useClaudeLoginStore((s) => s.active);
  const error = useClaudeLoginStore((s) => s.error);
  if (!active && !error) return null;
  // A running attempt and a failed one are different dialogs: each starts afresh.
  return <SignInDialog key={active ? "active" : "failed"} />;
}

function SignInDialog() {
  const { active, error, url, codeAccepted, cancel, submitCode } = useClaudeLoginStore();
  const address = safeClaudeLoginUrl(url);
  const [code, setCode] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const codeId = useId();
  const hintId = useId();
  const linkId = useId();
  useDialogFocus(dialogRef);

  useEffect(() => {
    dialogRef.current?.querySelector<HTMLElement>("input, button:not(:disabled)")?.focus();
  }, [address]);

  const bottom = () => (active ? cancel() : dismissClaudeLogin());

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || isImeComposing(e)) return;
      e.preventDefault();
      e.stopPropagation();
      if (useClaudeLoginStore.getState().active) useClaudeLoginStore.getState().cancel();
      else dismissClaudeLogin();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const openBrowser = async () => {
    if (!address) return;
    setNotice((await openExternalUrl(address)) ? null : "Could not open your browser. Copy the link below and open it yourself.");
  };

  const copy = async () => {
    if (!address) return;
    setNotice((await copyText(address)) ? "Link copied." : "Select and copy the link below.");
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = code.trim();
    if (trimmed === "" || submitting) return;
    setSubmitting(true);
    setNotice(null);
    try {
      await submitCode(trimmed);
      // Only a code the daemon took leaves the field.
      setCode("");
    } catch (err) {
      setNotice(messageOf(err) || "Could not submit the code. Check it or cancel and start again.");
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <div className="dialog-backdrop sys-signin-backdrop" data-claude-signin>
      <div ref={dialogRef} className="dialog sys-signin" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId} className="dialog-title">
          Sign in to Claude
        </h2>
        {error && (
          <p className="dialog-error" role="alert" data-signin-error>
            {error}
          </p>
        )}
        {active && (
          <div className="dialog-body sys-signin-body">
            <p>Finish signing in through your browser. This attempt expires after two minutes.</p>
            {!address ? (
              <p className="sys-muted" role="status" data-signin-waiting>
                <span className="spinner" /> Waiting for Claude to prepare sign-in…
              </p>
            ) : (
              <>
                <p>If your browser did not open, open this link or copy it into your browser.</p>
                <div className="st-row">
                  <button type="button" className="btn btn-sm btn-primary" onClick={() => void openBrowser()} data-signin-open>
                    Open browser
                  </button>
                  <button type="button" className="btn btn-sm" onClick={() => void copy()} data-signin-copy>
                    Copy link
                  </button>
                </div>
                <label htmlFor={linkId} className="visually-hidden">
                  Claude sign-in link
                </label>
                <textarea
                  id={linkId}
                  className="textarea sys-signin-link"
                  rows={3}
                  readOnly
                  value={address}
                  onFocus={(e) => e.currentTarget.select()}
                  data-signin-link
                />
                {codeAccepted ? (
                  <p className="sys-muted" role="status" data-signin-verifying>
                    <span className="spinner" /> Verifying Claude sign-in…
                  </p>
                ) : (
                  <form className="st-field" onSubmit={(e) => void submit(e)} data-signin-code-form>
                    <label htmlFor={codeId} className="field-label">
                      One-time code
                    </label>
                    <p id={hintId} className="st-hint">
                      If Anthropic shows a code, paste it here to finish.
                    </p>
                    <div className="st-row">
                      <input
                        id={codeId}
                        className="input sys-code"
                        type="password"
                        autoComplete="one-time-code"
                        spellCheck={false}
                        aria-describedby={hintId}
                        value={code}
                        disabled={submitting}
                        onChange={(e) => setCode(e.target.value)}
                        data-signin-code
                      />
                      <button type="submit" className="btn btn-sm" disabled={submitting || code.trim() === ""} data-signin-submit>
                        {submitting && <span className="spinner" />}
                        {submitting ? "Submitting…" : "Submit code"}
                      </button>
                    </div>
                  </form>
                )}
              </>
            )}
            {notice && (
              <p className="sys-notice" role="status" data-signin-notice>
                {notice}
              </p>
            )}
          </div>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn btn-ghost" onClick={bottom} data-signin-dismiss>
            {active ? "Cancel sign-in" : "Close"}
          </button>
        </div>
      </div>
    </div>
  );
}
