// "API keys": the application's keys that agents use by name. A saved key is
// never shown again; a typed one is cleared only once the daemon has taken it.

import { useCallback, useEffect, useState } from "react";
import { api, errorText } from "../../../core/api";
import { apiKeyRows, CRM_DESCRIPTION, CRM_KEY, isConnectionKey, keyRowName, kindBadge, managedNameProblem } from "../../../core/settings/connections";
import { keyNameProblem, readAppSecrets, type AppSecret } from "../../../core/settings/tools";
import { ConfirmDialog } from "../../common/ConfirmDialog";
import { FormFooter } from "../shared/FormFooter";
import type { PanelProps } from "../panels";
import { Loading } from "../widgets";

function KeyRow({ secret, reload }: { secret: AppSecret; reload: () => Promise<void> }) {
  const [replacing, setReplacing] = useState(false);
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState<"saving" | "deleting" | null>(null);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const name = keyRowName(secret);
  const managed = isConnectionKey(secret);

  const save = async () => {
    if (value.trim() === "") {
      setNote({ text: "Enter a value first.", error: true });
      return;
    }
    setBusy("saving");
    setNote(null);
    try {
      await api.setSecret(secret.key, value.trim(), secret.kind === "search_provider" ? secret.provider : null);
      setValue("");
      setReplacing(false);
      setNote({ text: "Saved.", error: false });
      await reload();
    } catch (err) {
      setNote({ text: errorText(err), error: true });
    } finally {
      setBusy(null);
    }
  };

  const remove = async () => {
    setBusy("deleting");
    try {
      await api.deleteSecret(secret.key);
      setConfirming(false);
      await reload();
    } catch (err) {
      setNote({ text: errorText(err), error: true });
      setConfirming(false);
    } finally {
      setBusy(null);
    }
  };

  return (
    <li className="st-list-row" data-api-key={secret.key}>
      <span className="st-list-row-main">
        <strong>{name}</strong> <span className="st-badge">{kindBadge(secret)}</span> <code className="st-mono">{secret.key}</code>{" "}
        <span className="st-muted">{secret.set ? "set" : "not set"}</span>
      </span>
      {managed ? (
        <span className="st-hint">{secret.key === CRM_KEY ? CRM_DESCRIPTION : `Managed by ${name}.`}</span>
      ) : secret.set && !replacing ? (
        <span className="st-row">
          <span className="st-mono">•••••••• (set)</span>
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => (setReplacing(true), setNote(null))}>
            Replace
          </button>
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => setConfirming(true)} data-delete-key>
            Delete
          </button>
        </span>
      ) : (
        <span className="st-row">
          <input
            className="input"
            type="password"
            autoComplete="off"
            aria-label={`Value of ${secret.key}`}
            placeholder="Paste key…"
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void save()}
          />
          <button type="button" className="btn btn-sm btn-primary" disabled={busy !== null} onClick={() => void save()}>
            {busy === "saving" ? "Saving…" : "Save"}
          </button>
          {secret.set && (
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => (setReplacing(false), setValue(""), setNote(null))}>
              Cancel
            </button>
          )}
        </span>
      )}
      {note && (
        <span className={`st-status ${note.error ? "is-error" : "is-saved"}`} role={note.error ? "alert" : "status"}>
          {note.text}
        </span>
      )}
      {confirming && (
        <ConfirmDialog
          title={`Delete ${name}?`}
          body={
            secret.kind === "search_provider"
              ? "This permanently removes the key. Any agent using it for web search loses this key."
              : "This permanently removes the key. Any agent using it to call outside services loses this key."
          }
          confirmLabel="Delete"
          danger
          busy={busy === "deleting"}
          busyLabel="Deleting…"
          onConfirm={() => void remove()}
          onCancel={() => setConfirming(false)}
        />
      )}
    </li>
  );
}

function AddKey({ secrets, onSaved, onCancel }: { secrets: AppSecret[]; onSaved: () => Promise<void>; onCancel: () => void }) {
  const [name, setName] = useState("");
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const exists = secrets.some((s) => s.key === name && s.set && !isConnectionKey(s));

  const save = async () => {
    const problem = keyNameProblem(name) ?? managedNameProblem(name, secrets) ?? (value.trim() === "" ? "Enter a value first." : null);
    if (problem) {
      setError(problem);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await api.setSecret(name, value.trim());
      setValue("");
      await onSaved();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="st-card-block" role="group" aria-label="Add API Key" data-add-api-key>
      <h5 className="st-field-title">Add API Key</h5>
      <label className="st-field">
        <span className="field-label">Name</span>
        <input className="input st-mono" placeholder="e.g. stripe_key" value={name} onChange={(e) => setName(e.target.value)} data-api-key-name />
      </label>
      <label className="st-field">
        <span className="field-label">Value</span>
        <input className="input" type="password" autoComplete="off" placeholder="Paste key…" value={value} onChange={(e) => setValue(e.target.value)} data-api-key-value />
      </label>
      {exists && <p className="st-warning">A key named {name} already exists. Saving will replace it.</p>}
      <FormFooter error={error} saving={saving} onSave={() => void save()} onCancel={onCancel} saveAttr="data-save-api-key" />
    </div>
  );
}

export function ApiKeysTab(_props: PanelProps) {
  const [secrets, setSecrets] = useState<AppSecret[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);

  const load = useCallback(async () => {
    try {
      setSecrets(readAppSecrets(await api.listSecrets()));
      setError(null);
    } catch (err) {
      setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  if (error && !secrets) return <p className="st-status is-error">{error}</p>;
  if (!secrets) return <Loading />;
  const rows = apiKeyRows(secrets);
  return (
    <div className="st-panel" data-api-keys-tab>
      <p className="st-hint">They're kept in a separate, private file, never in an agent's quor.yaml. Search keys are added in an agent's Tools tab and show up here with a label.</p>
      {rows.length === 0 ? (
        <p className="st-muted">No keys yet. Add one below, or add a search key from an agent's Tools tab.</p>
      ) : (
        <ul className="st-list-rows">
          {rows.map((s) => (
            <KeyRow key={s.key} secret={s} reload={load} />
          ))}
        </ul>
      )}
      {adding ? (
        <AddKey
          secrets={secrets}
          onSaved={async () => {
            setAdding(false);
            await load();
          }}
          onCancel={() => setAdding(false)}
        />
      ) : (
        <button type="button" className="btn btn-sm btn-ghost" onClick={() => setAdding(true)} data-add-api-key-open>
          + Add API Key
        </button>
      )}
      <p className="st-hint">
        Keys you add here let an agent call outside services. The agent uses each key by name and never sees the actual value. They're kept in a separate, private file and never shown again after you save them.
      </p>
    </div>
  );
}
