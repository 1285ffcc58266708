// The local model server of "AI providers": a llama.cpp or Ollama server on
// this computer (or any OpenAI-compatible one) that every agent can run on.
// Its address and key are saved daemon-wide; the key goes in and never comes
// back. The model list is the server's own, the test is one real request,
// and what the server says when something fails is shown as it said it.

import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { api, errorText } from "../core/api";
import type { LocalModelSettings, LocalModelTest } from "../core/api/catalogue";
import { useDeploymentStore } from "../core/deployment";
import { Section } from "../screens/settings/widgets";
import type { ProviderContext } from "./ProvidersTab";
import "./localModel.css";

export const LOCAL_MODEL_TEXT = {
  title: "Local model server",
  hint: "Run your agents on a model server of your own, such as llama.cpp or Ollama on this computer, through its OpenAI-compatible address.",
  addressHint: "llama.cpp's server listens on http://127.0.0.1:8080/v1, Ollama's on http://127.0.0.1:11434/v1.",
  keyHint: "Only if your server asks for one. The key is kept for this address: a new address needs it again.",
  noAddress: "Enter the server's address first.",
  saved: "Saved.",
  keyRemoved: "Key removed.",
  chooseModel: "Choose a model",
  noModels: "The server lists no models.",
  saveFirst: "Save the address to read the server's models.",
  used: (model: string) => `Every agent now runs on ${model}.`,
  released: "Agents are back on their own providers.",
  failedAgents: (names: string[]) => `Could not update: ${names.join(", ")}. They switch when they next start.`,
  answered: (model: string, ms: number | null, reply: string) =>
    `${model} answered${ms === null ? "" : ` in ${ms} ms`}: “${reply}”`,
  environment: (base: string, model: string | null) =>
    `Tamsel's background service was started with QUORD_OPENAI_BASE_URL, so every agent runs on ${base}${model ? ` (${model})` : ""}, whatever is saved here.`,
} as const;

interface Message {
  text: string;
  tone: "error" | "success";
}

type Busy = "save" | "key" | "model" | "test" | "select" | "release" | null;

/** A model the server does not list (any more) stays choosable as it is saved. */
export function modelChoices(listed: readonly string[], saved: string | null): { id: string; unlisted: boolean }[] {
  const choices = listed.map((id) => ({ id, unlisted: false }));
  if (saved && !listed.includes(saved)) choices.unshift({ id: saved, unlisted: true });
  return choices;
}

export function LocalModelSection(_ctx: ProviderContext) {
  const [state, setState] = useState<LocalModelSettings | null>(null);
  const [address, setAddress] = useState("");
  const [key, setKey] = useState("");
  const [models, setModels] = useState<string[] | null>(null);
  const [modelsError, setModelsError] = useState<string | null>(null);
  const [loadingModels, setLoadingModels] = useState(false);
  const [busy, setBusy] = useState<Busy>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [test, setTest] = useState<LocalModelTest | null>(null);
  const alive = useRef(true);
  const addressId = useId();
  const keyId = useId();
  const modelId = useId();

  const readModels = useCallback(async () => {
    setLoadingModels(true);
    setModelsError(null);
    try {
      const reply = await api.getLocalModelModels();
      if (alive.current) setModels(reply.models.map((m) => m.id));
    } catch (err) {
      if (alive.current) {
        setModels(null);
        setModelsError(errorText(err));
      }
    } finally {
      if (alive.current) setLoadingModels(false);
    }
  }, []);

  const adopt = useCallback((next: LocalModelSettings) => {
    setState(next);
    setAddress(next.base_url);
  }, []);

  useEffect(() => {
    alive.current = true;
    api.getLocalModel().then(
      (reply) => {
        if (!alive.current) return;
        adopt(reply);
        if (reply.saved) void readModels();
      },
      (err: unknown) => alive.current && setMessage({ text: errorText(err), tone: "error" }),
    );
    return () => {
      alive.current = false;
    };
  }, [adopt, readModels]);

  /** One action at a time; its answer is dropped when the section has closed meanwhile. */
  const run = async (what: Exclude<Busy, null>, work: () => Promise<Message | null>) => {
    if (busy) return;
    setBusy(what);
    setMessage(null);
    try {
      const outcome = await work();
      if (alive.current) setMessage(outcome);
    } catch (err) {
      if (alive.current) setMessage({ text: errorText(err), tone: "error" });
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const save = () =>
    run("save", async () => {
      const base = address.trim();
      if (base === "") return { text: LOCAL_MODEL_TEXT.noAddress, tone: "error" };
      const typedKey = key.trim();
      const reply = await api.saveLocalModel(typedKey ? { base_url: base, api_key: typedKey } : { base_url: base });
      if (!alive.current) return null;
      adopt(reply);
      setKey("");
      setTest(null);
      void readModels();
      return { text: LOCAL_MODEL_TEXT.saved, tone: "success" };
    });

  const removeKey = () =>
    run("key", async () => {
      if (!state) return null;
      const reply = await api.saveLocalModel({ base_url: state.base_url, api_key: null });
      if (alive.current) adopt(reply);
      return { text: LOCAL_MODEL_TEXT.keyRemoved, tone: "success" };
    });

  const chooseModel = (model: string) =>
    run("model", async () => {
      if (!state) return null;
      const reply = await api.saveLocalModel({ base_url: state.base_url, model: model || null });
      if (alive.current) {
        adopt(reply);
        setTest(null);
      }
      return null;
    });

  const testConnection = () =>
    run("test", async () => {
      setTest(null);
      const reply = await api.testLocalModel(state?.model ?? undefined);
      if (alive.current) setTest(reply);
      return null;
    });

  const useForAll = (use: boolean) =>
    run(use ? "select" : "release", async () => {
      const reply = use ? await api.useLocalModelForAll() : await api.stopLocalModelForAll();
      if (!alive.current) return null;
      if (typeof reply.auth_mode === "string") useDeploymentStore.getState().update({ auth_mode: reply.auth_mode });
      setState((s) => (s ? { ...s, active: reply.active } : s));
      const failed = reply.reload?.failed ?? [];
      if (failed.length > 0) return { text: LOCAL_MODEL_TEXT.failedAgents(failed), tone: "error" };
      return { text: use ? LOCAL_MODEL_TEXT.used(state?.model ?? "") : LOCAL_MODEL_TEXT.released, tone: "success" };
    });

  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void save();
    }
  };

  const saved = state?.saved === true;
  const edited = state !== null && (address.trim() !== state.base_url || key.trim() !== "");
  const choices = modelChoices(models ?? [], state?.model ?? null);
  const ready = saved && !!state?.model;

  return (
    <Section title={LOCAL_MODEL_TEXT.title} role="local-model">
      <div className="st-row">
        {state?.active && (
          <span className="st-badge is-good" data-local-active>
            used for all agents
          </span>
        )}
      </div>
      <p className="st-hint">{LOCAL_MODEL_TEXT.hint}</p>
      {state?.environment && (
        <p className="lm-notice" role="status" data-local-environment>
          {LOCAL_MODEL_TEXT.environment(state.environment.base_url, state.environment.model)}
        </p>
      )}
      {state === null && !message && <p className="sys-muted">Checking the local model server…</p>}
      {state !== null && (
        <>
          <div className="st-field">
            <label htmlFor={addressId} className="field-label">
              Server address
            </label>
            <input
              id={addressId}
              className="input lm-input"
              type="url"
              spellCheck={false}
              autoComplete="off"
              placeholder={state.default_base_url}
              value={address}
              disabled={busy !== null}
              onChange={(e) => setAddress(e.target.value)}
              onKeyDown={onEnter}
              data-local-address
            />
            <p className="st-hint">{LOCAL_MODEL_TEXT.addressHint}</p>
          </div>
          <div className="st-field">
            <label htmlFor={keyId} className="field-label">
              API key (optional)
            </label>
            {state.key_set && (
              <div className="sys-key-row" data-local-key-stored>
                <span className="sys-key-stored">•••••••• (set)</span>
                <button type="button" className="btn btn-sm btn-outline-danger" disabled={busy !== null} onClick={() => void removeKey()} data-local-key-remove>
                  {busy === "key" && <span className="spinner" />}
                  {busy === "key" ? "Removing…" : "Remove key"}
                </button>
              </div>
            )}
            <input
              id={keyId}
              className="input lm-input"
              type="password"
              spellCheck={false}
              autoComplete="off"
              placeholder={state.key_set ? "Type a new key to replace it" : "Leave empty if the server needs none"}
              value={key}
              disabled={busy !== null}
              onChange={(e) => setKey(e.target.value)}
              onKeyDown={onEnter}
              data-local-key
            />
            <p className="st-hint">{LOCAL_MODEL_TEXT.keyHint}</p>
          </div>
          <div className="st-row">
            <button type="button" className="btn btn-sm btn-primary" disabled={busy !== null || (saved && !edited)} onClick={() => void save()} data-local-save>
              {busy === "save" && <span className="spinner" />}
              {busy === "save" ? "Saving…" : "Save"}
            </button>
          </div>

          <div className="st-field" data-local-models>
            <label htmlFor={modelId} className="field-label">
              Model
            </label>
            {saved ? (
              <div className="st-row">
                <select
                  id={modelId}
                  className="input st-select lm-select"
                  value={state.model ?? ""}
                  disabled={busy !== null || loadingModels}
                  onChange={(e) => void chooseModel(e.target.value)}
                  data-local-model
                >
                  <option value="">{loadingModels ? "Reading the server's models…" : LOCAL_MODEL_TEXT.chooseModel}</option>
                  {choices.map((c) => (
                    <option key={c.id} value={c.id}>
                      {c.unlisted ? `${c.id} · not listed by the server` : c.id}
                    </option>
                  ))}
                </select>
                <button type="button" className="btn btn-sm" disabled={busy !== null || loadingModels} onClick={() => void readModels()} data-local-refresh>
                  Refresh list
                </button>
                {busy === "model" && <span className="st-status">Saving…</span>}
              </div>
            ) : (
              <p className="st-hint">{LOCAL_MODEL_TEXT.saveFirst}</p>
            )}
            {modelsError && (
              <p className="st-status is-error" role="alert" data-local-models-error>
                {modelsError}
              </p>
            )}
            {models !== null && models.length === 0 && !modelsError && <p className="st-hint">{LOCAL_MODEL_TEXT.noModels}</p>}
          </div>

          <div className="st-row">
            <button type="button" className="btn btn-sm" disabled={busy !== null || !ready} onClick={() => void testConnection()} data-local-test>
              {busy === "test" && <span className="spinner" />}
              {busy === "test" ? "Testing…" : "Test connection"}
            </button>
            {state.active ? (
              <button type="button" className="btn btn-sm" disabled={busy !== null} onClick={() => void useForAll(false)} data-local-release>
                {busy === "release" && <span className="spinner" />}
                {busy === "release" ? "Switching…" : "Stop using for all agents"}
              </button>
            ) : (
              <button type="button" className="btn btn-sm btn-primary" disabled={busy !== null || !ready} onClick={() => void useForAll(true)} data-local-use>
                {busy === "select" && <span className="spinner" />}
                {busy === "select" ? "Switching…" : "Use for all agents"}
              </button>
            )}
          </div>
          {test && (
            <p className={`st-status ${test.ok ? "is-saved" : "is-error"} lm-test`} role={test.ok ? "status" : "alert"} data-local-test-result={test.ok ? "ok" : "failed"}>
              {test.ok ? LOCAL_MODEL_TEXT.answered(test.model ?? state.model ?? "", test.latency_ms, test.reply ?? "") : test.error}
            </p>
          )}
        </>
      )}
      {message && (
        <p className={`st-status ${message.tone === "error" ? "is-error" : "is-saved"}`} role={message.tone === "error" ? "alert" : "status"} data-local-message>
          {message.text}
        </p>
      )}
    </Section>
  );
}
