// The Anthropic API key: a backup on the desktop, the key agents run on in a
// hosted workspace, or kept for going back from OpenRouter. The key is
// written and never read back; the field empties only once the daemon has
// taken it, so a refused key can be corrected instead of typed again.

import { useEffect, useId, useState, type KeyboardEvent } from "react";
import { api, errorText } from "../core/api";
import { isObject } from "../core/guards";
import { ConfirmDialog } from "../screens/common/ConfirmDialog";
import { Section } from "../screens/settings/widgets";
import type { ProviderContext } from "./ProvidersTab";

export const ANTHROPIC_KEY = "ANTHROPIC_API_KEY";
const KEY_PLACEHOLDER = "sk-ant-api03-…";

type KeyState = "unknown" | "set" | "unset";
export type KeyForm = "openrouter" | "hosted-subscription" | "hosted" | "desktop";

export function keyFormOf(hosted: boolean, authMode: string | null): KeyForm {
  if (authMode === "openrouter") return "openrouter";
  if (hosted) return authMode === "subscription" ? "hosted-subscription" : "hosted";
  return "desktop";
}

const DESCRIPTIONS: Record<KeyForm, string> = {
  openrouter: "Saved for restoring your previous provider. OpenRouter stays selected until you switch back.",
  "hosted-subscription": "Saved for switching to API-key billing. Your subscription never switches to this key automatically.",
  hosted: "All your agents run on this key; Anthropic bills you per token.",
  desktop:
    "Optional. If your subscription is signed out or hits its limit, Tamsel keeps working using this Anthropic API key. You pay per token for anything that runs on it.",
};

const REMOVE_BODIES: Record<KeyForm, string> = {
  openrouter: "Remove the saved Anthropic key? OpenRouter stays connected.",
  "hosted-subscription": "Remove the saved API key? Your Claude subscription stays connected.",
  hosted: "Your agents stop working until you add a key again.",
  desktop: "If your subscription is signed out or hits its limit, your agents will stop instead of switching to this key.",
};

interface Message {
  text: string;
  tone: "error" | "warning" | "success";
}

function keyStateOf(reply: unknown): KeyState {
  const list = isObject(reply) && Array.isArray(reply.secrets) ? reply.secrets : [];
  const entry = list.find((s) => isObject(s) && s.key === ANTHROPIC_KEY);
  return isObject(entry) && entry.set === true ? "set" : "unset";
}

export function ApiKeySection({ hosted, authMode }: ProviderContext) {
  const form = keyFormOf(hosted, authMode);
  const hostedForm = hosted;
  const [state, setState] = useState<KeyState>("unknown");
  const [value, setValue] = useState("");
  const [replacing, setReplacing] = useState(false);
  const [typed, setTyped] = useState("");
  const [saving, setSaving] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [asking, setAsking] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const keyId = useId();
  const typedId = useId();

  useEffect(() => {
    let alive = true;
    api.listSecrets().then(
      (reply) => alive && setState(keyStateOf(reply)),
      (err: unknown) => alive && setMessage({ text: errorText(err), tone: "error" }),
    );
    return () => {
      alive = false;
    };
  }, []);

  const confirmed = !replacing || typed.trim().toLowerCase() === "replace";
  const busy = saving || clearing;

  const verify = async () => {
    let authState = "unknown";
    try {
      const reply = await api.verifyAuth();
      if (reply.checked === true) authState = reply.auth_state;
    } catch {
      // An unanswered check counts as unknown.
    }
    if (authState === "ok") setMessage({ text: "Saved. Anthropic accepted this key.", tone: "success" });
    else if (authState === "api_key_invalid") setMessage({ text: "Anthropic rejected this key. Clear it and paste a new one.", tone: "error" });
    else setMessage({ text: "Saved, but we couldn't check the key with Anthropic right now.", tone: "warning" });
  };

  const save = async () => {
    if (busy || state === "unknown") return;
    const key = value.trim();
    if (key === "") {
      setMessage({ text: "Enter an API key first.", tone: "error" });
      return;
    }
    if (!confirmed) return;
    setMessage(null);
    setSaving(true);
    try {
      await api.setSecret(ANTHROPIC_KEY, key);
    } catch (err) {
      setMessage({ text: errorText(err), tone: "error" });
      setSaving(false);
      return;
    }
    setValue("");
    setTyped("");
    setState("set");
    setReplacing(false);
    try {
      if (form === "openrouter") setMessage({ text: "Saved for restoring your previous provider. The key will be checked when you restore.", tone: "success" });
      else if (hostedForm) await verify();
      else setMessage({ text: "Saved.", tone: "success" });
    } finally {
      setSaving(false);
    }
  };

  const clear = async () => {
    setAsking(false);
    setClearing(true);
    setMessage(null);
    try {
      await api.deleteSecret(ANTHROPIC_KEY);
      setState("unset");
      setMessage({ text: "Cleared.", tone: "success" });
    } catch (err) {
      setMessage({ text: errorText(err), tone: "error" });
    } finally {
      setClearing(false);
    }
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void save();
    }
  };

  const title = hosted || authMode === "openrouter" ? "Anthropic API key" : "Backup API key";
  return (
    <Section title={title} role="api-key">
      <div className="st-row">
        {state !== "unknown" && (
          <span className={`st-badge${state === "set" ? " is-good" : ""}`} data-key-state={state}>
            {state === "set" ? "set" : "not set"}
          </span>
        )}
      </div>
      <p className="st-hint">{DESCRIPTIONS[form]}</p>
      {state === "set" && !replacing ? (
        <div className="sys-key-row" data-key-stored>
          <span className="sys-key-stored">•••••••• (set)</span>
          {hostedForm && (
            <button type="button" className="btn btn-sm" disabled={busy} onClick={() => setReplacing(true)}>
              Replace
            </button>
          )}
          <button type="button" className="btn btn-sm btn-outline-danger" disabled={busy} onClick={() => setAsking(true)} data-key-clear>
            {clearing && <span className="spinner" />}
            {clearing ? "Clearing…" : "Clear"}
          </button>
        </div>
      ) : (
        <div className="sys-key-row">
          <label htmlFor={keyId} className="visually-hidden">
            {title}
          </label>
          <input
            id={keyId}
            className="input sys-key-input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder={KEY_PLACEHOLDER}
            value={value}
            disabled={busy || state === "unknown"}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={onKey}
            data-key-input
          />
          <button type="button" className="btn btn-sm btn-primary" disabled={busy || state === "unknown" || !confirmed} onClick={() => void save()} data-key-save>
            {saving && <span className="spinner" />}
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      )}
      {replacing && (
        <div className="st-field" data-key-replace>
          <p className="st-hint">
            {authMode === "openrouter" ? "This replaces your saved Anthropic key." : "This replaces the key all your agents run on."} Type <em>replace</em> to confirm.
          </p>
          <label htmlFor={typedId} className="field-label">
            Type replace to confirm
          </label>
          <div className="sys-key-row">
            <input id={typedId} className="input sys-key-input" placeholder="replace" value={typed} autoComplete="off" onChange={(e) => setTyped(e.target.value)} />
            <button
              type="button"
              className="btn btn-sm btn-ghost"
              onClick={() => {
                setReplacing(false);
                setValue("");
                setTyped("");
              }}
            >
              Keep my current key
            </button>
          </div>
        </div>
      )}
      {message && (
        <p
          className={`st-status ${message.tone === "error" ? "is-error" : message.tone === "warning" ? "is-warn" : "is-saved"}`}
          role={message.tone === "error" ? "alert" : "status"}
          data-key-message={message.tone}
        >
          {message.text}
        </p>
      )}
      {asking && (
        <ConfirmDialog
          title={hosted || authMode === "openrouter" ? "Remove your Anthropic API key?" : "Remove the backup API key?"}
          body={REMOVE_BODIES[form]}
          confirmLabel="Remove key"
          danger
          typedWord={hostedForm ? "replace" : undefined}
          onConfirm={() => void clear()}
          onCancel={() => setAsking(false)}
        />
      )}
    </Section>
  );
}
