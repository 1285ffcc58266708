// WhatsApp: the switch and transport, the Cloud API's or the sidecar's fields,
// who may write, the credentials and the sidecar. "Save" sends the whole form
// and adopts the daemon's reply.

import { useCallback, useEffect, useState } from "react";
import { api, errorText } from "../../../core/api";
import type { StoredSecret } from "../../../core/settings/agentSecrets";
import { readWhatsApp, restartAfterSave, whatsAppBody, type WhatsAppSettings } from "../../../core/settings/whatsapp";
import { isObject } from "../../../core/guards";
import { useCopyAction } from "../../common/clipboard";
import { RestartNotice } from "../RestartNotice";
import { inAgentTurn } from "../shared/agentTurn";
import { NotEnforced } from "../shared/NotEnforced";
import { Loading, Section, SwitchField } from "../widgets";
import { SidecarBlock } from "./SidecarBlock";
import { WhatsAppCredentials } from "./WhatsAppCredentials";
import { AllowedGroups, PairedSenders } from "./WhatsAppLists";

const TRANSPORTS: Readonly<Record<string, { label: string; hint: string }>> = {
  cloud: { label: "Cloud API", hint: "Meta WhatsApp Business Cloud API" },
  sidecar: { label: "Sidecar", hint: "Local Baileys linked device (dev only)" },
};

function CallbackUrl({ url }: { url: string }) {
  const [state, copy] = useCopyAction();
  return (
    <div className="st-field">
      <span className="field-label">Callback URL — paste this into Meta's webhook settings</span>
      <div className="st-row">
        <input className="input st-mono" readOnly value={url} />
        <button type="button" className="btn btn-sm btn-ghost" onClick={() => void copy(url)}>
          {state === "copied" ? "Copied" : "Copy"}
        </button>
      </div>
    </div>
  );
}

export function WhatsAppSection({ agentId, stored, refreshStored }: { agentId: string; stored: StoredSecret[] | null; refreshStored: () => Promise<void> }) {
  const [saved, setSaved] = useState<WhatsAppSettings | null>(null);
  const [form, setFormState] = useState<WhatsAppSettings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [saving, setSaving] = useState(false);
  const [restart, setRestart] = useState<{ needed: boolean; reloadFailed: boolean; blockedBy: string[] }>({ needed: false, reloadFailed: false, blockedBy: [] });

  const load = useCallback(async () => {
    setLoadError(null);
    try {
      const settings = readWhatsApp(await api.getWhatsApp(agentId));
      setSaved(settings);
      setFormState(settings);
      setRestart({ needed: settings.restartRequired, reloadFailed: false, blockedBy: [] });
    } catch (err) {
      setLoadError(errorText(err));
    }
  }, [agentId]);

  useEffect(() => {
    void load();
  }, [load]);

  const setForm = useCallback((update: (f: WhatsAppSettings) => WhatsAppSettings) => setFormState((f) => (f ? update(f) : f)), []);

  if (!form || !saved) {
    return (
      <Section title="WhatsApp" role="whatsapp">
        {loadError ? (
          <div className="st-row">
            <p className="st-status is-error">{loadError}</p>
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => void load()}>
              Retry
            </button>
          </div>
        ) : (
          <Loading />
        )}
      </Section>
    );
  }

  const save = async () => {
    setSaving(true);
    setStatus(null);
    try {
      const reply = await inAgentTurn(agentId, () => api.setWhatsApp(agentId, whatsAppBody(form)));
      const next = readWhatsApp(reply);
      setSaved(next);
      setFormState(next);
      setStatus({ text: "Saved.", error: false });
      const r = isObject(reply) ? reply : {};
      const blocked = Array.isArray(r.reload_blocked_by) ? r.reload_blocked_by.filter((x): x is string => typeof x === "string") : [];
      const needed = restartAfterSave(reply);
      if (needed || r.restart_required === false) setRestart({ needed, reloadFailed: r.reload_failed === true, blockedBy: blocked });
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    } finally {
      setSaving(false);
    }
  };

  const sidecar = form.transport === "sidecar";
  const capturing = sidecar && form.crmCapture;
  return (
    <Section title="WhatsApp" role="whatsapp">
      <NotEnforced setting="whatsapp" />
      <SwitchField label="Enable WhatsApp" checked={form.enabled} onChange={(enabled) => setForm((f) => ({ ...f, enabled }))} role="whatsapp-enabled" />
      <div className="st-field" role="radiogroup" aria-label="Transport">
        <span className="field-label">Transport</span>
        {form.transports.map((t) => (
          <label key={t} className={`st-radio${form.transport === t ? " is-on" : ""}`}>
            <input type="radio" name={`wa-transport-${agentId}`} checked={form.transport === t} onChange={() => setForm((f) => ({ ...f, transport: t }))} data-transport={t} />
            <span>
              {TRANSPORTS[t]?.label ?? t} <span className="st-hint">{TRANSPORTS[t]?.hint}</span>
            </span>
          </label>
        ))}
      </div>
      {sidecar ? (
        <>
          <label className="st-field">
            <span className="field-label">Sidecar URL</span>
            <input className="input st-mono" value={form.sidecarUrl} onChange={(e) => setForm((f) => ({ ...f, sidecarUrl: e.target.value }))} data-sidecar-url />
          </label>
          <SwitchField
            label="Capture into the CRM"
            hint="Every message to this number goes to your CRM, including what you answer from the phone. The agent never replies here."
            checked={form.crmCapture}
            onChange={(crmCapture) => setForm((f) => ({ ...f, crmCapture }))}
            role="whatsapp-crm"
          />
        </>
      ) : (
        <>
          {form.callbackUrl && <CallbackUrl url={form.callbackUrl} />}
          <label className="st-field">
            <span className="field-label">Phone number ID</span>
            <input className="input st-mono" value={form.phoneNumberId} onChange={(e) => setForm((f) => ({ ...f, phoneNumberId: e.target.value }))} />
          </label>
          <label className="st-field">
            <span className="field-label">Verify token</span>
            <input className="input st-mono" value={form.verifyToken} onChange={(e) => setForm((f) => ({ ...f, verifyToken: e.target.value }))} />
          </label>
        </>
      )}
      {!capturing && (
        <>
          <p className="st-hint">
            First-time setup takes two restarts: save and restart to bring the channel up, text the bot so its number appears below, then add it, save, and restart again.
          </p>
          <PairedSenders agentId={agentId} form={form} setForm={setForm} saved={saved} />
          {sidecar && <AllowedGroups agentId={agentId} form={form} setForm={setForm} saved={saved} />}
        </>
      )}
      {sidecar && form.sidecarManaged ? (
        <p className="st-hint">Shared secret: managed automatically — generated and wired to both sides when the sidecar launches.</p>
      ) : (
        <WhatsAppCredentials agentId={agentId} transport={form.transport} stored={stored} refresh={refreshStored} />
      )}
      {sidecar && <SidecarBlock agentId={agentId} repoPath={saved.sidecarRepoPath} webhookPort={saved.webhookPort} sidecarUrl={form.sidecarUrl} />}
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-primary" disabled={saving} onClick={() => void save()} data-save-whatsapp>
          {saving ? "Saving…" : "Save"}
        </button>
        {status && (
          <span className={`st-status ${status.error ? "is-error" : "is-saved"}`} role={status.error ? "alert" : "status"}>
            {status.text}
          </span>
        )}
      </div>
      {restart.needed && (
        <RestartNotice
          agent={agentId}
          outcome={{ applied: false, restartRequired: true, reloadFailed: restart.reloadFailed, blockedBy: restart.blockedBy }}
          onRestarted={() => void load()}
        />
      )}
    </Section>
  );
}
