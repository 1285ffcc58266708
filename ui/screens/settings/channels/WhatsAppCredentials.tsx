// WhatsApp's credentials in the agent's secret store: the Cloud API's access
// token and app secret, or an unmanaged sidecar's shared secret. A value that
// comes from the application's keys can be overridden here but not deleted.

import { useState } from "react";
import { api, errorText } from "../../../core/api";
import { setGlobally, storedForAgent, type StoredSecret } from "../../../core/settings/agentSecrets";

interface Credential {
  name: string;
  label: string;
  hint: string;
}

const CLOUD: readonly Credential[] = [
  { name: "WHATSAPP_ACCESS_TOKEN", label: "Access token", hint: "From Meta App Dashboard → WhatsApp → API Setup" },
  { name: "WHATSAPP_APP_SECRET", label: "App secret", hint: "App Settings → Basic. Without it the webhook always 403s." },
];
const SIDECAR: readonly Credential[] = [{ name: "WHATSAPP_SIDECAR_SECRET", label: "Shared secret", hint: "Any random string; the sidecar gets the same value as QUOR_SIDECAR_SECRET." }];

const GLOBAL_HINT = " This value is set globally, not for this agent — Delete is unavailable here because it would have no effect. Use Replace to set an agent-only override.";

function CredentialRow({ agentId, credential, stored, refresh }: { agentId: string; credential: Credential; stored: StoredSecret[] | null; refresh: () => Promise<void> }) {
  const [replacing, setReplacing] = useState(false);
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mine = storedForAgent(stored, credential.name);
  const global = !mine && setGlobally(stored, credential.name);

  const run = async (work: () => Promise<unknown>, clear: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      if (clear) {
        setValue("");
        setReplacing(false);
      }
    } catch (err) {
      setError(errorText(err));
    } finally {
      await refresh();
      setBusy(false);
    }
  };

  return (
    <div className="st-field" data-credential={credential.name}>
      <span className="field-label">{credential.label}</span>
      {(mine || global) && !replacing ? (
        <div className="st-row">
          <span className="st-mono">•••••••• {global ? "(set globally)" : "(set)"}</span>
          <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => setReplacing(true)}>
            Replace
          </button>
          {mine && (
            <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => void run(() => api.deleteAgentSecret(agentId, credential.name), false)}>
              Delete
            </button>
          )}
        </div>
      ) : (
        <div className="st-row">
          <input className="input" type="password" autoComplete="off" aria-label={credential.label} value={value} disabled={busy || stored === null} onChange={(e) => setValue(e.target.value)} />
          <button
            type="button"
            className="btn btn-sm btn-primary"
            disabled={busy || value.trim() === ""}
            onClick={() => void run(() => api.setAgentSecret(agentId, credential.name, value.trim()), true)}
          >
            Save secret
          </button>
          {replacing && (
            <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => (setReplacing(false), setValue(""))}>
              Cancel
            </button>
          )}
        </div>
      )}
      <p className="st-hint">
        {credential.hint}
        {global ? GLOBAL_HINT : ""}
      </p>
      {error && (
        <p className="st-status is-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function WhatsAppCredentials({ agentId, transport, stored, refresh }: { agentId: string; transport: string; stored: StoredSecret[] | null; refresh: () => Promise<void> }) {
  const list = transport === "sidecar" ? SIDECAR : CLOUD;
  const anyGlobal = list.some((c) => !storedForAgent(stored, c.name) && setGlobally(stored, c.name));
  return (
    <div className="st-subsection" data-whatsapp-credentials>
      <h4 className="sk-group-title">Credentials</h4>
      {list.map((c) => (
        <CredentialRow key={c.name} agentId={agentId} credential={c} stored={stored} refresh={refresh} />
      ))}
      <p className="st-hint">
        Values you save here are stored for this agent only and won't appear under API keys, which lists app-level keys.
        {anyGlobal ? ' A key marked "set globally" above is currently using a value from API keys, not one saved here.' : ""}
      </p>
    </div>
  );
}
