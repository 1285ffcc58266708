// Signed-in logins: the stored sessions with "Revoke", and capturing a new one
// for an allowed domain. A capture the daemon plays (no window opens) says so.

import { useCallback, useEffect, useState } from "react";
import { api, errorText } from "../../../core/api";
import { isObject } from "../../../core/guards";
import { capturedText, domainOrigin } from "../../../core/settings/tools";
import { SimulatedTag } from "../../../system/Simulated";
import { usePoll } from "../shared/usePoll";

export const CAPTURE_POLL_MS = 1_500;

interface Login {
  origin: string;
  capturedAt: unknown;
  stale: boolean;
  simulated: boolean;
}

interface Capture {
  running: boolean;
  origin: string | null;
  savedPath: string | null;
  error: string | null;
  simulated: boolean;
}

const readCapture = (v: unknown): Capture => {
  const r = isObject(v) ? v : {};
  const s = (x: unknown) => (typeof x === "string" && x !== "" ? x : null);
  return { running: r.running === true, origin: s(r.origin), savedPath: s(r.saved_path), error: s(r.error), simulated: r.simulated === true };
};

export function BrowserLogins({ agentId, domains, installed }: { agentId: string; domains: string[]; installed: boolean }) {
  const [logins, setLogins] = useState<Login[] | null>(null);
  const [chosen, setChosen] = useState("");
  const [capture, setCapture] = useState<Capture | null>(null);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);

  const loadLogins = useCallback(async () => {
    try {
      const reply = await api.listBrowserSessions(agentId);
      setLogins(
        (Array.isArray(reply.sessions) ? reply.sessions : []).filter(isObject).flatMap((s) =>
          typeof s.origin === "string" ? [{ origin: s.origin, capturedAt: s.captured_at, stale: s.stale === true, simulated: s.simulated === true }] : [],
        ),
      );
    } catch (err) {
      setLogins([]);
      setNote({ text: errorText(err), error: true });
    }
  }, [agentId]);

  useEffect(() => {
    void loadLogins();
  }, [loadLogins]);

  const pollCapture = useCallback(async () => {
    const next = readCapture(await api.getBrowserCaptureStatus(agentId));
    setCapture(next);
    if (!next.running) {
      if (next.savedPath) {
        setNote({ text: "Login saved. The agent can now act on this site while signed in.", error: false });
        await loadLogins();
      } else if (next.error) setNote({ text: next.error, error: true });
    }
  }, [agentId, loadLogins]);
  usePoll(pollCapture, CAPTURE_POLL_MS, { active: capture?.running === true });

  const act = async (work: () => Promise<unknown>, after?: (reply: unknown) => Promise<void> | void) => {
    setNote(null);
    try {
      const reply = await work();
      await after?.(reply);
    } catch (err) {
      setNote({ text: errorText(err), error: true });
    }
  };

  const start = () => act(() => api.startBrowserCapture(agentId, chosen), (reply) => setCapture(readCapture(reply)));
  const saveCapture = () => act(() => api.saveBrowserCapture(agentId), () => pollCapture());
  const cancel = () => act(() => api.cancelBrowserCapture(agentId), (reply) => setCapture(readCapture(reply)));
  const revoke = async (origin: string) => {
    setRevoking(origin);
    await act(() => api.revokeBrowserSession(agentId, origin), loadLogins);
    setRevoking(null);
  };

  const options = domains.filter((d) => domainOrigin(d) !== null);
  return (
    <div className="st-subsection" data-browser-logins>
      <h4 className="sk-group-title">Signed-in logins</h4>
      {logins === null ? (
        <p className="st-muted">Loading logins…</p>
      ) : logins.length === 0 ? (
        <p className="st-hint">Capturing a login lets the agent act on a site you're signed into. Nothing is stored but a session token — never your password.</p>
      ) : (
        <>
          <ul className="st-list-rows">
            {logins.map((l) => (
              <li key={l.origin} className="st-list-row" data-login={l.origin}>
                <span className="st-list-row-main st-mono">{l.origin}</span>
                <span className="st-muted">{capturedText(l.capturedAt, Date.now())}</span>
                {l.simulated && <SimulatedTag />}
                {l.stale && (
                  <span className="st-badge is-danger" title="This session may have expired — re-capture the login to refresh it.">
                    Stale
                  </span>
                )}
                <button type="button" className="btn btn-sm btn-ghost" title="Revoke login" disabled={revoking !== null} onClick={() => void revoke(l.origin)}>
                  {revoking === l.origin ? "Revoking…" : "Revoke"}
                </button>
              </li>
            ))}
          </ul>
          <p className="st-hint">Revoke takes full effect the next time the browser (re)launches.</p>
        </>
      )}
      {capture?.running ? (
        <div className="st-card-block" data-capture-running>
          {capture.simulated ? (
            <p>
              The login window is simulated here: no browser window opens. Save stores an empty login for {capture.origin}, so nothing is really signed in.
              <SimulatedTag />
            </p>
          ) : (
            <p>A browser window opened — sign in to {capture.origin}, then click Save here.</p>
          )}
          <div className="st-row">
            <button type="button" className="btn btn-sm btn-primary" onClick={() => void saveCapture()} data-save-capture>
              Save
            </button>
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => void cancel()}>
              Cancel
            </button>
          </div>
        </div>
      ) : !installed ? (
        <p className="st-muted">Install the browser first, then you can capture a login.</p>
      ) : options.length === 0 ? (
        <p className="st-muted">Add an allowed domain first — you can only capture a login for a domain on the list.</p>
      ) : (
        <div className="st-row">
          <select className="input st-select" value={chosen} onChange={(e) => setChosen(e.target.value)} aria-label="Domain to sign in to" data-capture-domain>
            <option value="">Choose a domain to sign in to…</option>
            {options.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
          <button type="button" className="btn btn-sm btn-ghost" disabled={chosen === ""} onClick={() => void start()} data-capture-login>
            Capture login
          </button>
        </div>
      )}
      {note && (
        <p className={`st-status ${note.error ? "is-error" : "is-saved"}`} role={note.error ? "alert" : "status"}>
          {note.text}
        </p>
      )}
    </div>
  );
}
