// Google for one agent: the switch, connecting (the sign-in address is opened
// only when it is Google's own; a played sign-in opens nothing and says so),
// finishing with a pasted landed address, the services and disconnecting.

import { useCallback, useEffect, useState } from "react";
import { api, errorText, isApiError } from "../../../core/api";
import { openExternalUrl } from "../../../core/bridge";
import { isObject } from "../../../core/guards";
import { checkLandedAddress, GOOGLE_CONNECTIONS_URL, GOOGLE_SERVICES, safeGoogleSignInUrl, servicesAfter } from "../../../core/settings/connections";
import { getPath, setPath } from "../../../core/settings/configDoc";
import { useCopyAction } from "../../common/clipboard";
import { ConfirmDialog } from "../../common/ConfirmDialog";
import { isSimulated, SimulatedTag } from "../../../system/Simulated";
import { usePoll } from "../shared/usePoll";
import { NotEnforced } from "../shared/NotEnforced";
import type { AgentConfigState } from "../useAgentConfig";
import { Section, SwitchField } from "../widgets";

export const GOOGLE_POLL_MS = 2_000;

interface Status {
  enabled: boolean;
  appConfigured: boolean;
  connected: boolean;
  needsReconnect: boolean;
  pending: boolean;
  account: string | null;
  reason: string | null;
  services: string[];
  simulated: boolean;
}

function readStatus(v: unknown): Status {
  const r = isObject(v) ? v : {};
  return {
    enabled: r.enabled === true,
    appConfigured: r.app_configured !== false,
    connected: r.connected === true,
    needsReconnect: r.needs_reconnect === true,
    pending: r.pending === true,
    account: typeof r.account === "string" && r.account !== "" ? r.account : null,
    reason: typeof r.reason === "string" && r.reason !== "" ? r.reason : null,
    services: Array.isArray(r.services) ? r.services.filter((x): x is string => typeof x === "string") : [],
    simulated: isSimulated(r),
  };
}

function CopyLink({ url }: { url: string }) {
  const [state, copy] = useCopyAction();
  return (
    <div className="st-card-block">
      <p>Tamsel couldn't open your browser. Copy this link into your browser to sign in.</p>
      <code className="st-mono st-break">{url}</code>
      <button type="button" className="btn btn-sm btn-ghost" onClick={() => void copy(url)}>
        {state === "copied" ? "Copied" : "Copy link"}
      </button>
    </div>
  );
}

export function GoogleSection({ agentId, save }: { agentId: string; save: AgentConfigState["save"] }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [stopped, setStopped] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const [played, setPlayed] = useState(false);
  const [copyUrl, setCopyUrl] = useState<string | null>(null);
  const [landed, setLanded] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [disconnected, setDisconnected] = useState<{ others: string[]; simulated: boolean } | null>(null);

  const load = useCallback(async () => {
    try {
      const next = readStatus(await api.getGoogleStatus(agentId));
      setStatus((before) => {
        if (before?.pending && !next.pending && !next.connected) setNote({ text: "That sign-in did not finish. Connect again to retry.", error: true });
        return next;
      });
      setStopped(false);
      setError(null);
    } catch (err) {
      if (isApiError(err) && err.status === 409) setStopped(true);
      else setError(errorText(err));
    }
  }, [agentId]);

  useEffect(() => {
    void load();
  }, [load]);
  usePoll(load, GOOGLE_POLL_MS, { active: status?.pending === true });

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setNote(null);
    try {
      await work();
    } catch (err) {
      setNote({ text: errorText(err), error: true });
    } finally {
      setBusy(false);
    }
  };

  const toggle = (on: boolean) =>
    run(async () => {
      await save((doc) => {
        const withEnabled = setPath(doc, "google.enabled", on);
        // Only a missing list gets the default; one the file holds (even of the wrong type) is the user's to change.
        return getPath(doc, "google.services") === undefined ? setPath(withEnabled, "google.services", GOOGLE_SERVICES.map((s) => s.key)) : withEnabled;
      }, "Update Google settings");
      await load();
    });

  const connect = () =>
    run(async () => {
      setCopyUrl(null);
      setDisconnected(null);
      const reply = await api.connectGoogle(agentId);
      const simulated = isSimulated(reply);
      setPlayed(simulated);
      // A played sign-in has no page to open: nothing leaves the app.
      if (!simulated) {
        const url = safeGoogleSignInUrl(reply.auth_url);
        if (url === null) throw new Error("Tamsel received an invalid Google sign-in link, so nothing was opened.");
        if (!(await openExternalUrl(url))) setCopyUrl(url);
      }
      await load();
    });

  const finish = () =>
    run(async () => {
      const check = checkLandedAddress(landed);
      if (!check.ok) throw new Error(check.message);
      setStatus(readStatus(await api.finishGoogle(agentId, check.url)));
      setLanded("");
    });

  const disconnect = () =>
    run(async () => {
      setConfirming(false);
      try {
        const reply = await api.disconnectGoogle(agentId);
        const others = Array.isArray(reply.still_connected_on) ? reply.still_connected_on.filter((s): s is string => typeof s === "string") : [];
        setDisconnected({ others, simulated: isSimulated(reply) });
      } catch {
        throw new Error("Google could not be disconnected. Try again.");
      }
      await load();
    });

  const setService = (key: string, on: boolean) =>
    run(async () => {
      await save((doc) => {
        const current = getPath(doc, "google.services");
        return setPath(doc, "google.services", servicesAfter(Array.isArray(current) ? current : GOOGLE_SERVICES.map((s) => s.key), key, on));
      }, "Update Google settings");
      await load();
    });

  return (
    <Section title="Google" hint="Let this agent use Gmail, Calendar, Drive, Docs, Sheets and Slides in one Google account. The connection is for this agent only." role="google">
      <NotEnforced setting="google" />
      {stopped ? (
        <div className="st-row">
          <span>Start this agent to connect Google.</span>
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => void load()}>
            Check again
          </button>
        </div>
      ) : error ? (
        <p className="st-status is-error">{error}</p>
      ) : !status ? (
        <p className="st-muted">Loading…</p>
      ) : (
        body(status)
      )}
      {note && (
        <p className={`st-status ${note.error ? "is-error" : "is-saved"}`} role={note.error ? "alert" : "status"}>
          {note.text}
        </p>
      )}
      {confirming && (
        <ConfirmDialog
          title="Disconnect Google from this agent?"
          body="This agent loses access right away. Other agents keep theirs."
          confirmLabel="Yes, disconnect"
          danger
          onConfirm={() => void disconnect()}
          onCancel={() => setConfirming(false)}
        />
      )}
    </Section>
  );

  // Called as a function, not mounted as a component, so its fields keep their state between renders.
  function body(s: Status) {
    return (
      <div className="st-subsection" data-google-status={s.connected ? "connected" : s.pending ? "pending" : s.needsReconnect ? "reconnect" : "none"}>
        <SwitchField
          label="Let this agent use Google"
          hint={!s.enabled && !s.connected ? "Turn this on to let this agent work in a Google account you connect." : undefined}
          checked={s.enabled}
          disabled={busy}
          onChange={(on) => void toggle(on)}
          role="google-enabled"
        />
        {!s.enabled && s.connected && <p className="st-hint">Google is paused for this agent. The sign-in is kept.</p>}
        {s.enabled && !s.appConfigured && <p className="st-warning">Google isn't set up on this install yet.</p>}
        {disconnected !== null && (
          <div className="st-card-block" data-google-disconnected>
            {disconnected.simulated ? (
              // A played connection never reached Google: there is no access to remove there.
              <p>
                Disconnected. This connection was simulated, so Google never gave Tamsel any access.
                <SimulatedTag />
              </p>
            ) : (
              <>
                <p>Disconnected. To remove Tamsel's access from your Google account completely, open Google's Third-party connections page.</p>
                <button type="button" className="btn btn-sm btn-ghost" onClick={() => void openExternalUrl(GOOGLE_CONNECTIONS_URL)}>
                  Open Third-party connections
                </button>
              </>
            )}
            {disconnected.others.length > 0 && <p className="st-hint">These agents still use this Google account: {disconnected.others.join(", ")}.</p>}
          </div>
        )}
        {s.enabled && s.appConfigured && s.connected && (
          <>
            <p>
              {s.account ? `Connected as ${s.account}` : "Connected"}
              {s.simulated && <SimulatedTag />}
            </p>
            <h4 className="sk-group-title">Services</h4>
            <div className="st-subsection" data-google-services>
              {GOOGLE_SERVICES.map((svc) => (
                <SwitchField key={svc.key} label={svc.label} checked={s.services.includes(svc.key)} disabled={busy} onChange={(on) => void setService(svc.key, on)} role={`google-${svc.key}`} />
              ))}
            </div>
            <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => setConfirming(true)} data-google-disconnect>
              Disconnect
            </button>
          </>
        )}
        {s.enabled && s.appConfigured && !s.connected && s.needsReconnect && (
          <div className="st-row">
            <span>{s.reason ?? "Google needs you to sign in again."}</span>
            <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void connect()}>
              Reconnect
            </button>
            <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => setConfirming(true)}>
              Disconnect
            </button>
          </div>
        )}
        {s.enabled && s.appConfigured && !s.connected && !s.needsReconnect && !s.pending && (
          <div className="st-row">
            <span>No Google account is connected to this agent.</span>
            <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void connect()} data-google-connect>
              Connect Google
            </button>
          </div>
        )}
        {s.pending && (
          <div className="st-card-block" data-google-pending>
            {played || s.simulated ? (
              <p>
                This sign-in is simulated: no Google page opens and no real account is connected. It finishes by itself in a few seconds, or with a landed address pasted below.
                <SimulatedTag />
              </p>
            ) : (
              <p>Finish signing in in your browser.</p>
            )}
            {copyUrl && <CopyLink url={copyUrl} />}
            <label className="st-field">
              <span className="field-label">Signed in on another computer? Paste the address of the page you landed on.</span>
              <input className="input st-mono" placeholder="http://127.0.0.1:…" value={landed} onChange={(e) => setLanded(e.target.value)} data-google-landed />
            </label>
            <div className="st-row">
              <button type="button" className="btn btn-sm btn-primary" disabled={busy || landed.trim() === ""} onClick={() => void finish()} data-google-finish>
                Finish
              </button>
              <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => void connect()}>
                Start over
              </button>
            </div>
          </div>
        )}
      </div>
    );
  }
}
