// Microsoft Teams for one agent: its status, the sign-in form on the computer
// running the backend (the address opened only when it is Microsoft's own; a
// played sign-in opens nothing and says so) and disconnecting.

import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText } from "../../../core/api";
import { isDesktopShell, openExternalUrl, useLocalBackend } from "../../../core/bridge";
import { isObject } from "../../../core/guards";
import { safeMicrosoftSignInUrl } from "../../../core/settings/connections";
import { isSimulated, SimulatedTag } from "../../../system/Simulated";
import { NotEnforced } from "../shared/NotEnforced";
import { usePoll } from "../shared/usePoll";
import { Section } from "../widgets";

export const TEAMS_POLL_MS = 1_500;

interface Teams {
  connected: boolean;
  pending: boolean;
  needsReconnect: boolean;
  account: string | null;
  simulated: boolean;
}

const readTeams = (v: unknown): Teams => {
  const r = isObject(v) ? v : {};
  return {
    connected: r.connected === true,
    pending: r.pending === true,
    needsReconnect: r.needs_reconnect === true,
    account: typeof r.account === "string" && r.account !== "" ? r.account : null,
    simulated: isSimulated(r),
  };
};

export function TeamsSection({ agentId }: { agentId: string }) {
  const local = useLocalBackend();
  const [teams, setTeams] = useState<Teams | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [tenant, setTenant] = useState("");
  const [client, setClient] = useState("");
  const [busy, setBusy] = useState(false);
  const [openLink, setOpenLink] = useState<string | null>(null);
  const [played, setPlayed] = useState(false);
  const wasPending = useRef(false);

  useEffect(() => {
    let alive = true;
    api.getTeamsStatus(agentId).then(
      (r) => {
        if (!alive) return;
        const first = readTeams(r);
        // A sign-in still pending from before the tab opened is watched to its end like a new one.
        wasPending.current = first.pending;
        setTeams(first);
      },
      () => alive && setLoadFailed(true),
    );
    return () => {
      alive = false;
    };
  }, [agentId]);

  const reread = useCallback(async () => {
    try {
      const next = readTeams(await api.getTeamsStatus(agentId));
      if (wasPending.current && !next.pending && !next.connected) setNote("Sign-in ended. Check the Microsoft sign-in tab or try again.");
      wasPending.current = next.pending;
      setTeams(next);
    } catch {
      setNote("Could not check the Teams sign-in. Reopen Connected apps to try again.");
      setTeams((t) => (t ? { ...t, pending: false } : t));
    }
  }, [agentId]);
  usePoll(reread, TEAMS_POLL_MS, { active: teams?.pending === true });

  const connect = async () => {
    setBusy(true);
    setNote(null);
    setOpenLink(null);
    try {
      const reply = await api.connectTeams(agentId, tenant.trim(), client.trim());
      const simulated = isSimulated(reply);
      setPlayed(simulated);
      if (!simulated) {
        const url = safeMicrosoftSignInUrl(reply.auth_url);
        if (url === null) {
          setNote("Tamsel received an invalid Microsoft sign-in link.");
          return;
        }
        if (!(await openExternalUrl(url))) setOpenLink(url);
      }
      wasPending.current = true;
      setTeams((t) => ({ ...(t ?? readTeams({})), pending: true, simulated }));
    } catch (err) {
      setNote(errorText(err) || "Could not start Microsoft sign-in.");
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    setBusy(true);
    setNote(null);
    try {
      wasPending.current = false;
      setTeams(readTeams(await api.disconnectTeams(agentId)));
    } catch {
      setNote("Could not disconnect Microsoft Teams.");
    } finally {
      setBusy(false);
    }
  };

  const t = teams;
  return (
    <Section title="Microsoft Teams" hint="Let this tamsel read one-to-one, group, and meeting chats from your work or school account in desktop conversations." role="teams">
      <NotEnforced setting="teams" />
      {loadFailed ? (
        <p className="st-status is-error">Could not check the Teams connection.</p>
      ) : !t ? (
        <p className="st-muted">Checking Microsoft Teams…</p>
      ) : (
        <div className="st-subsection" data-teams-status={t.connected ? "connected" : t.pending ? "pending" : "none"}>
          {t.connected && (
            <p>
              {t.account ? `Connected as ${t.account}` : "Connected"}
              {t.simulated && <SimulatedTag />}
            </p>
          )}
          {t.needsReconnect && <p className="st-warning">Sign in again to restore access for {t.account ?? "this account"}.</p>}
          {t.pending && !t.connected && (
            <p>
              {played || t.simulated ? "This Microsoft sign-in is simulated: no Microsoft page opens and no real account is connected. It finishes by itself in a few seconds." : "Finish signing in to Microsoft in your browser on this computer."}
              {(played || t.simulated) && <SimulatedTag />}
            </p>
          )}
          {openLink && (
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => void openExternalUrl(openLink)}>
              Open Microsoft sign-in
            </button>
          )}
          {!t.connected && !t.pending &&
            (!local ? (
              <div data-teams-elsewhere>
                <p className="st-hint">Connect Microsoft Teams on the computer running Tamsel’s backend.</p>
                <p className="st-hint">
                  {isDesktopShell()
                    ? "This Tamsel app uses a backend it didn't start here, so the Microsoft sign-in couldn't come back to it."
                    : "This page is open in a web browser, not in the Tamsel app on the computer running the backend."}
                </p>
              </div>
            ) : (
              <form
                className="st-subsection"
                onSubmit={(e) => {
                  e.preventDefault();
                  if (tenant.trim() !== "" && client.trim() !== "") void connect();
                }}
              >
                <p className="st-hint">
                  Use a Microsoft Entra app registration with delegated Chat.Read and User.Read and a mobile and desktop redirect URI of <code>http://localhost:9410/tamsel-teams</code>
                </p>
                <label className="st-field">
                  <span className="field-label">Directory (tenant) ID</span>
                  <input className="input st-mono" required value={tenant} onChange={(e) => setTenant(e.target.value)} data-teams-tenant />
                </label>
                <label className="st-field">
                  <span className="field-label">Application (client) ID</span>
                  <input className="input st-mono" required value={client} onChange={(e) => setClient(e.target.value)} data-teams-client />
                </label>
                <button type="submit" className="btn btn-sm btn-primary" disabled={busy || tenant.trim() === "" || client.trim() === ""} data-teams-connect>
                  {t.needsReconnect ? "Reconnect Microsoft Teams" : "Connect Microsoft Teams"}
                </button>
              </form>
            ))}
          {(t.connected || t.pending || t.needsReconnect) && (
            <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => void disconnect()} data-teams-disconnect>
              {t.pending && !t.connected ? "Cancel Microsoft sign-in" : "Disconnect Microsoft Teams"}
            </button>
          )}
        </div>
      )}
      {note && (
        <p className="st-status is-error" role="alert">
          {note}
        </p>
      )}
    </Section>
  );
}
