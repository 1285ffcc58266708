// "Tools": web access with the agent's search keys, API calls with stored
// keys, the browser, the Obsidian vault and sending files.

import { useCallback, useEffect, useState } from "react";
import { api, errorText, isNotFoundError } from "../../../core/api";
import { useIsHosted } from "../../../core/deployment";
import { AGENT_SECRET_KEYS, NO_OUTCOME } from "../../../core/settings/agentSecrets";
import { getPath, setPath, setPaths } from "../../../core/settings/configDoc";
import { savedText, type SaveOutcome } from "../../../core/settings/saveChain";
import { obsidianChanges, OBSIDIAN_DEFAULTS, readAppSecrets, type AppSecret } from "../../../core/settings/tools";
import { flagOf } from "../../../core/settings/values";
import type { PanelProps } from "../panels";
import { RestartNotice } from "../RestartNotice";
import { AgentSecretField } from "../shared/AgentSecretField";
import { NotEnforced } from "../shared/NotEnforced";
import { inAgentTurn } from "../shared/agentTurn";
import { UnknownAgent } from "../shared/UnknownAgent";
import { useStoredSecrets } from "../shared/useStoredSecrets";
import { engineOf, useAgentConfig, useFieldRunner, type AgentConfigState } from "../useAgentConfig";
import { FieldStatus, Loading, Section, SwitchField } from "../widgets";
import { BrowserSection } from "./BrowserSection";
import { SearchKeys } from "./SearchKeys";

type Config = AgentConfigState & { doc: NonNullable<AgentConfigState["doc"]> };

function ConfigSwitch({ config, path, fallback, label, hint, description, role }: { config: Config; path: string; fallback: boolean; label: string; hint: string; description: string; role: string }) {
  const runner = useFieldRunner<boolean>();
  return (
    <SwitchField
      label={label}
      hint={hint}
      checked={runner.pending?.value ?? flagOf(getPath(config.doc, path), fallback)}
      disabled={runner.saving}
      onChange={(on) => void runner.run(on, () => config.save((doc) => setPath(doc, path, on), description))}
      role={role}
    >
      <FieldStatus runner={runner} />
      <NotEnforced setting={path} />
    </SwitchField>
  );
}

function WebAccess({ agentId, onChatGpt }: { agentId: string; onChatGpt: boolean }) {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [order, setOrder] = useState<string[]>([]);
  const [secrets, setSecrets] = useState<AppSecret[]>([]);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [unknown, setUnknown] = useState(false);

  const reloadKeys = useCallback(async () => {
    try {
      const [search, shared] = await Promise.all([api.getWebSearch(agentId), api.listSecrets()]);
      setEnabled(search.enabled !== false);
      setOrder(Array.isArray(search.key_order) ? search.key_order : []);
      setSecrets(readAppSecrets(shared));
    } catch (err) {
      if (isNotFoundError(err)) setUnknown(true);
      else setStatus({ text: errorText(err), error: true });
    }
  }, [agentId]);

  useEffect(() => {
    void reloadKeys();
  }, [reloadKeys]);

  const write = async (partial: { enabled?: boolean; key_order?: string[] }, undo: () => void) => {
    setBusy(true);
    setStatus(null);
    try {
      const reply = await inAgentTurn(agentId, () => api.setWebSearch(agentId, partial));
      setStatus({ text: savedText(reply), error: false });
      return true;
    } catch (err) {
      undo();
      setStatus({ text: errorText(err), error: true });
      return false;
    } finally {
      setBusy(false);
    }
  };

  const saveOrder = (next: string[]) => {
    const before = order;
    setOrder(next);
    return write({ key_order: next }, () => setOrder(before));
  };

  if (unknown) return <UnknownAgent slug={agentId} />;
  return (
    <Section
      title="Web access"
      hint="Lets this agent search the web and read web pages. It needs no key. A Brave or Exa key is optional: with one, the agent also searches through that provider. An agent on the ChatGPT runtime has no web tools of its own, so it searches only with a key."
      role="web-access"
    >
      <NotEnforced setting="web_search" />
      {enabled === null ? (
        <Loading />
      ) : (
        <>
          <SwitchField
            label="Web access"
            hint="On: the agent can search the web and read pages. Off: it can do neither."
            checked={enabled}
            disabled={busy}
            onChange={(on) => {
              setEnabled(on);
              void write({ enabled: on }, () => setEnabled(!on));
            }}
            role="web-access-enabled"
          />
          <SearchKeys order={order} secrets={secrets} onChatGpt={onChatGpt} busy={busy} saveOrder={saveOrder} reloadKeys={reloadKeys} />
        </>
      )}
      {status && (
        <p className={`st-status ${status.error ? "is-error" : "is-saved"}`} role={status.error ? "alert" : "status"} data-web-status>
          {status.text}
        </p>
      )}
    </Section>
  );
}

function Obsidian({ agentId, config }: { agentId: string; config: Config }) {
  const { stored, refresh } = useStoredSecrets(agentId);
  const [outcome, setOutcome] = useState<SaveOutcome>(NO_OUTCOME);
  const [host, setHost] = useState(() => String(getPath(config.doc, "obsidian.host") ?? OBSIDIAN_DEFAULTS.host));
  const [port, setPort] = useState(() => String(getPath(config.doc, "obsidian.port") ?? OBSIDIAN_DEFAULTS.port));
  const runner = useFieldRunner<true>();
  const saveConnection = () =>
    void runner.run(true, async () => {
      const first = obsidianChanges(host, port, config.doc);
      if (!first.ok) throw new Error(first.message);
      return config.save((doc) => {
        const out = obsidianChanges(host, port, doc);
        if (!out.ok) throw new Error(out.message);
        return setPaths(doc, out.changes);
      }, "Update Obsidian connection");
    });
  return (
    <Section title="Obsidian" hint="Lets this agent search and edit the notes in your Obsidian vault while Obsidian is open on this computer." role="obsidian">
      <NotEnforced setting="obsidian" />
      <ConfigSwitch config={config} path="obsidian.enabled" fallback={false} label="Let it read and write your Obsidian vault" hint="" description="Update Obsidian setting" role="obsidian-enabled" />
      <AgentSecretField
        agentId={agentId}
        secret={AGENT_SECRET_KEYS.obsidian}
        label="API key"
        hint="Copy it from the Local REST API community plugin in Obsidian (Settings, Community plugins). It's kept in this agent's secret store, not in quor.yaml."
        doc={config.doc}
        stored={stored}
        save={config.save}
        refreshStored={refresh}
        onOutcome={setOutcome}
      />
      {outcome.restartRequired && <RestartNotice agent={agentId} outcome={outcome} onRestarted={() => setOutcome(NO_OUTCOME)} />}
      <details className="st-subsection">
        <summary className="sk-group-title">Advanced</summary>
        <label className="st-field">
          <span className="field-label">Host</span>
          <input className="input st-mono" value={host} onChange={(e) => setHost(e.target.value)} />
          <span className="st-hint">Leave as is unless Obsidian runs on another address.</span>
        </label>
        <label className="st-field">
          <span className="field-label">Port</span>
          <input className="input st-mono" inputMode="numeric" value={port} onChange={(e) => setPort(e.target.value)} />
          <span className="st-hint">The plugin’s HTTPS port, 27124 by default.</span>
        </label>
        <div className="st-row">
          <button type="button" className="btn btn-sm btn-primary" disabled={runner.saving} onClick={saveConnection}>
            Save connection
          </button>
          <FieldStatus runner={runner} />
        </div>
      </details>
    </Section>
  );
}

export function ToolsTab({ agentId }: PanelProps) {
  const hosted = useIsHosted();
  const config = useAgentConfig(agentId);
  if (config.unknown) return <UnknownAgent slug={agentId} />;
  if (config.error) return <p className="st-status is-error">{config.error}</p>;
  if (!config.doc) return <Loading />;
  const c: Config = { ...config, doc: config.doc };
  return (
    <div className="st-panel" data-tools-tab>
      <WebAccess agentId={agentId} onChatGpt={engineOf(config.doc) === "codex"} />
      <Section
        title="API calls with your keys"
        hint="Let this agent call external APIs using the API keys you've stored. It uses each key by name and never sees the value. Reading data runs right away. Sending or changing data asks you to allow or deny it first."
        role="authenticated-requests"
      >
        <ConfigSwitch config={c} path="authenticated_request.enabled" fallback={false} label="Enable authenticated requests" hint="Lets the agent call external APIs. Add the keys under API keys." description="Update authenticated requests settings" role="authenticated-requests-enabled" />
      </Section>
      <BrowserSection key={agentId} agentId={agentId} doc={config.doc} save={config.save} />
      {!hosted && <Obsidian agentId={agentId} config={c} />}
      <Section title="Sending files" role="outbound-files">
        <ConfigSwitch
          config={c}
          path="outbound_files.enabled"
          fallback={true}
          label="Let it send you files"
          hint="It can send you files from its workspace, such as a chart or a spreadsheet, in Telegram and WhatsApp chats."
          description="Update file sending"
          role="outbound-files-enabled"
        />
      </Section>
    </div>
  );
}
