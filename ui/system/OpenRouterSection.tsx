// OpenRouter for every agent: its key, the four model choices, switching to
// it and back, and retrying the agents a switch could not reach. In
// onboarding and the hosted provider step it is open from the start
// ("setup"); in "AI providers" it folds away unless it is in use.

import { useCallback, useEffect, useId, useRef, useState } from "react";
import { api, errorText } from "../core/api";
import { failedAgents } from "../core/accounts/cloudClaude";
import {
  couldNotUpdate,
  NO_CHOICES,
  OPENROUTER_SECRET,
  OPENROUTER_TEXT,
  readOpenRouterAccount,
  selectionOf,
  type ModelChoices,
  type ModelRole,
} from "../core/accounts/openRouter";
import { OPENROUTER_ACTIVITY_URL } from "../core/accounts/urls";
import { openExternalUrl } from "../core/bridge";
import { useDeploymentStore } from "../core/deployment";
import { readCatalog, type CatalogModel } from "../core/settings/models";
import { OpenRouterModelSelect } from "../screens/settings/model/OpenRouterModelSelect";
import "./accounts.css";

const SELECTS: ReadonlyArray<{ role: ModelRole; label: string; toolsOnly: boolean; inherits: boolean; note?: string }> = [
  { role: "model", label: "Conversation model", toolsOnly: true, inherits: false },
  { role: "summary_model", label: "Summary model", toolsOnly: false, inherits: true },
  {
    role: "fast_model",
    label: "Background model",
    toolsOnly: true,
    inherits: true,
    note: "The background model runs heartbeat checks and Claude Code's quick housekeeping calls. A cheaper model here can cut costs; replies and nightly reflection keep the conversation model.",
  },
  {
    role: "subagent_model",
    label: "Subagent model",
    toolsOnly: true,
    inherits: true,
    note: "The subagent model runs the work an agent hands to helpers such as the coder. It needs tools and a context window at least as large as the conversation model's.",
  },
];

type Message = { text: string; tone: "error" | "success" | "warn" };

export function OpenRouterSection({ setup = false, onReady }: { setup?: boolean; onReady?: () => void }) {
  const authMode = useDeploymentStore((s) => s.authMode);
  const selected = authMode === "openrouter";
  const [open, setOpen] = useState(setup || selected);
  const [choices, setChoices] = useState<ModelChoices>(NO_CHOICES);
  const [keySet, setKeySet] = useState(false);
  const [catalog, setCatalog] = useState<CatalogModel[]>([]);
  const [stale, setStale] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [failed, setFailed] = useState<string[]>([]);
  const keyId = useId();
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Opening (again) reads the settings and the catalogue afresh.
  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoaded(false);
    void (async () => {
      try {
        const account = readOpenRouterAccount(await api.getOpenRouter());
        if (!live) return;
        setChoices(account.choices);
        setKeySet(account.keySet);
        setMessage(account.authError ? { text: account.authError, tone: "error" } : null);
        const reply = await api.getOpenRouterModels();
        if (!live) return;
        setCatalog(readCatalog(reply?.models));
        setStale(reply?.stale === true);
      } catch (err) {
        if (live) setMessage({ text: errorText(err) || OPENROUTER_TEXT.loadFailed, tone: "error" });
      } finally {
        if (live) setLoaded(true);
      }
    })();
    return () => {
      live = false;
    };
  }, [open]);

  /** Busy, messages cleared; a failure shows its message. */
  const act = useCallback(async (work: () => Promise<void>) => {
    setBusy(true);
    setMessage(null);
    try {
      await work();
    } catch (err) {
      if (alive.current) setMessage({ text: errorText(err) || OPENROUTER_TEXT.actionFailed, tone: "error" });
    } finally {
      if (alive.current) setBusy(false);
    }
  }, []);

  const saveKey = () =>
    act(async () => {
      const value = key.trim();
      const reply = await api.saveOpenRouterKey(value);
      // Only a key the daemon took leaves the field.
      setKey("");
      setKeySet(true);
      setFailed(failedAgents(reply));
      // Offline the daemon keeps the key unchecked and says so.
      const warning = typeof reply.warning === "string" && reply.warning !== "" ? reply.warning : null;
      setMessage(warning ? { text: warning, tone: "warn" } : { text: OPENROUTER_TEXT.keySaved, tone: "success" });
    });

  const removeKey = () =>
    act(async () => {
      await api.deleteSecret(OPENROUTER_SECRET);
      setKeySet(false);
      setMessage({ text: OPENROUTER_TEXT.keyRemoved, tone: "success" });
    });

  const applySelection = (reply: unknown) => {
    const mode = reply && typeof (reply as { auth_mode?: unknown }).auth_mode === "string" ? (reply as { auth_mode: string }).auth_mode : null;
    if (mode) useDeploymentStore.getState().update({ auth_mode: mode });
    const stillFailed = failedAgents(reply);
    setFailed(stillFailed);
    if (stillFailed.length > 0) return;
    setMessage({ text: mode === "openrouter" ? OPENROUTER_TEXT.selected : OPENROUTER_TEXT.restored, tone: "success" });
    if (mode === "openrouter") onReady?.();
  };

  const select = () => act(async () => applySelection(await api.selectOpenRouter(selectionOf(choices))));
  const restore = () => act(async () => applySelection(await api.restoreOpenRouter()));
  const retry = () =>
    act(async () => {
      const stillFailed = failedAgents(await api.reloadOpenRouter());
      setFailed(stillFailed);
      if (stillFailed.length === 0 && useDeploymentStore.getState().authMode === "openrouter") onReady?.();
    });
  const refresh = () =>
    act(async () => {
      const reply = await api.getOpenRouterModels(true);
      setCatalog(readCatalog(reply?.models));
      setStale(reply?.stale === true);
    });

  const body = (
    <div className="sys-openrouter-body" data-openrouter-body>
      {setup && <h3 className="st-section-title">Connect OpenRouter</h3>}
      <p className="st-hint">
        Use your OpenRouter credits for conversations, memory summaries, and background work. Non-Claude models can vary in tool compatibility. Claude
        Code is still required to run tools.
      </p>
      {keySet && <p className="sys-key-stored" data-openrouter-key-set>OpenRouter key: •••••••• (set)</p>}
      <div className="st-field">
        <label htmlFor={keyId} className="field-label">
          OpenRouter API key
        </label>
        <form
          className="sys-key-row"
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy && key.trim() !== "") void saveKey();
          }}
        >
          <input
            id={keyId}
            className="input sys-key-input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder={keySet ? "Paste a replacement key" : "Paste your OpenRouter key"}
            value={key}
            disabled={busy}
            onChange={(e) => setKey(e.target.value)}
            data-openrouter-key
          />
          <button type="submit" className="btn btn-sm btn-primary" disabled={busy || key.trim() === ""} data-openrouter-save>
            Verify and save key
          </button>
          {keySet && (
            <button type="button" className="btn btn-sm btn-outline-danger" disabled={busy} onClick={() => void removeKey()} data-openrouter-remove>
              Remove key
            </button>
          )}
        </form>
      </div>
      {!loaded ? (
        <p className="sys-muted">
          <span className="spinner" /> Loading OpenRouter models…
        </p>
      ) : (
        <>
          {SELECTS.map((s) => (
            <OpenRouterModelSelect
              key={s.role}
              role={`openrouter-${s.role}`}
              label={s.label}
              models={catalog}
              value={choices[s.role]}
              toolsOnly={s.toolsOnly}
              inheritLabel={s.inherits ? "Same as conversation model" : undefined}
              note={s.note}
              disabled={busy}
              onChange={(id) => setChoices((c) => ({ ...c, [s.role]: id }))}
            />
          ))}
          <div className="st-row">
            {stale && <span className="st-status is-warn">{OPENROUTER_TEXT.stale}</span>}
            <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => void refresh()} data-openrouter-refresh>
              Refresh models
            </button>
          </div>
        </>
      )}
      <p className="st-hint">
        Switching applies to all agents on their next turn. Existing calls finish with their original provider. Agent-specific OpenRouter models
        override these defaults.
      </p>
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-primary" disabled={busy || !keySet || choices.model === ""} onClick={() => void select()} data-openrouter-select>
          Use OpenRouter for all agents
        </button>
        {selected && (
          <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void restore()} data-openrouter-restore>
            Restore previous provider
          </button>
        )}
      </div>
      {failed.length > 0 && (
        <div className="st-row" data-openrouter-failed>
          <span className="st-status is-error">{couldNotUpdate(failed)}</span>
          <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void retry()}>
            Retry updating agents
          </button>
        </div>
      )}
      {message && (
        <p className={`st-status ${message.tone === "error" ? "is-error" : message.tone === "warn" ? "is-warn" : "is-saved"}`} role={message.tone === "error" ? "alert" : "status"} data-openrouter-message={message.tone}>
          {message.text}
        </p>
      )}
      <p>
        <a
          href={OPENROUTER_ACTIVITY_URL}
          onClick={(e) => {
            e.preventDefault();
            void openExternalUrl(OPENROUTER_ACTIVITY_URL);
          }}
        >
          OpenRouter activity and billed usage
        </a>
      </p>
    </div>
  );

  return (
    <section className="st-section sys-openrouter" aria-label="OpenRouter connection" data-settings-section="openrouter" data-openrouter-open={open}>
      {!setup && (
        <button type="button" className="sys-openrouter-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-openrouter-toggle>
          <span className="st-section-title">
            OpenRouter{selected && <span className="sys-openrouter-selected"> · selected</span>}
          </span>
          <span aria-hidden="true">{open ? "−" : "+"}</span>
        </button>
      )}
      {open && body}
    </section>
  );
}
