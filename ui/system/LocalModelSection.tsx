// The local model server of "AI providers" and of onboarding: a llama.cpp or
// Ollama server on this computer (or any OpenAI-compatible one) that every
// agent can run on. The servers found on this computer come first; an address
// can be entered too. Its address and key are saved daemon-wide; the key goes
// in and never comes back. The model list is the server's own, the test is
// one real request, and what the server says when something fails is shown as
// it said it.

import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { api, errorText } from "../core/api";
import type { LocalModelSettings, LocalModelTest } from "../core/api/types";
import { foundUsable, LOCAL_MODEL_TEXT } from "../core/accounts/localModel";
import { useDeploymentStore } from "../core/deployment";
import { Section } from "../screens/settings/widgets";
import { FoundServers } from "./FoundServers";
import "./localModel.css";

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

/**
 * `setup` (onboarding): the address form shows only when no usable server was
 * found, or when asked for; `onReady` follows once every agent runs on a server.
 */
export function LocalModelSection({ setup = false, onReady }: { setup?: boolean; onReady?: () => void }) {
  const [manual, setManual] = useState(!setup);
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
      if (use) onReady?.();
      return { text: use ? LOCAL_MODEL_TEXT.used(state?.model ?? "") : LOCAL_MODEL_TEXT.released, tone: "success" };
    });

  /** A found server is in use now: the saved settings are its, and the section says so. */
  const foundUsed = (model: string) => {
    setMessage({ text: LOCAL_MODEL_TEXT.used(model), tone: "success" });
    setTest(null);
    api.getLocalModel().then(
      (reply) => {
        if (!alive.current) return;
        adopt(reply);
        void readModels();
      },
      (err: unknown) => alive.current && setMessage({ text: errorText(err), tone: "error" }),
    );
    onReady?.();
  };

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
      <FoundServers onUsed={foundUsed} onLooked={(look) => setup && !foundUsable(look) && setManual(true)} />
      {state === null && !message && manual && <p className="sys-muted">Checking the local model server…</p>}
      {!manual && (
        <div className="st-row">
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => setManual(true)} data-local-manual>
            Enter an address yourself
          </button>
        </div>
      )}
      {state !== null && manual && (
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
