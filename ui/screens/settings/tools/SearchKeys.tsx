// The agent's search keys: shared keys named in its web-search order, tried
// top to bottom. Adding one stores the shared key first, then appends it.

import { useState } from "react";
import { api, errorText } from "../../../core/api";
import { keyNameProblem, moveKey, providerLabel, SEARCH_PROVIDERS, type AppSecret } from "../../../core/settings/tools";
import { FormFooter } from "../shared/FormFooter";

interface Props {
  order: string[];
  secrets: AppSecret[];
  onChatGpt: boolean;
  busy: boolean;
  /** Shows the order at once and writes it; resolves false (the old order back) when refused. */
  saveOrder: (order: string[]) => Promise<boolean>;
  reloadKeys: () => Promise<void>;
}

function AddSearchKey({ order, secrets, onDone, onCancel }: { order: string[]; secrets: AppSecret[]; onDone: (name: string) => Promise<void>; onCancel: () => void }) {
  const [name, setName] = useState("");
  const [provider, setProvider] = useState<string>("brave");
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const existing = secrets.find((s) => s.key === name && s.set);

  const save = async () => {
    const problem = keyNameProblem(name) ?? (order.includes(name) ? "This agent already uses a key with that name." : value.trim() === "" ? "Paste the key value." : null);
    if (problem) {
      setError(problem);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await api.setSecret(name, value.trim(), provider);
    } catch (err) {
      // The pasted key stays in the field with the reason it was refused.
      setError(errorText(err));
      setSaving(false);
      return;
    }
    setValue("");
    setSaving(false);
    await onDone(name);
  };

  return (
    <div className="st-card-block" role="group" aria-label="Add search key" data-add-search-key>
      <h5 className="st-field-title">Add search key</h5>
      <label className="st-field">
        <span className="field-label">Name</span>
        <input className="input st-mono" placeholder="e.g. brave_main" value={name} onChange={(e) => setName(e.target.value)} data-search-key-name />
        <span className="st-hint">The name the agent uses. Letters, numbers, underscore, and dash only. No spaces.</span>
      </label>
      <label className="st-field">
        <span className="field-label">Provider</span>
        <select className="input st-select" value={provider} onChange={(e) => setProvider(e.target.value)} data-search-key-provider>
          {SEARCH_PROVIDERS.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
        </select>
      </label>
      <label className="st-field">
        <span className="field-label">Key</span>
        <input className="input" type="password" autoComplete="off" placeholder="Paste key…" value={value} onChange={(e) => setValue(e.target.value)} data-search-key-value />
      </label>
      {existing && <p className="st-warning">A shared key named {name} already exists. Saving will replace it and change its provider.</p>}
      <FormFooter error={error} saving={saving} onSave={() => void save()} onCancel={onCancel} saveAttr="data-save-search-key" />
    </div>
  );
}

export function SearchKeys({ order, secrets, onChatGpt, busy, saveOrder, reloadKeys }: Props) {
  const [adding, setAdding] = useState(false);
  const search = secrets.filter((s) => s.kind === "search_provider");
  const unused = search.filter((s) => s.set && !order.includes(s.key));

  const move = (index: number, by: -1 | 1) => {
    const next = moveKey(order, index, by);
    if (next.some((k, i) => k !== order[i])) void saveOrder(next);
  };

  const appended = async (name: string) => {
    setAdding(false);
    // The new shared key shows with its provider; a refused order reads the lists again.
    await reloadKeys();
    if (!(await saveOrder([...order, name]))) await reloadKeys();
  };

  return (
    <div className="st-subsection" data-search-keys>
      <h4 className="sk-group-title">Search keys for this agent{onChatGpt ? "" : " (optional)"}</h4>
      <p className="st-hint">Keys are shared across agents, so you can add a new one here or reuse one another agent made.</p>
      {order.length === 0 ? (
        <p className="st-muted">
          {onChatGpt
            ? "No search keys. On the ChatGPT engine the agent can't search the web without one: add a Brave or Exa key below."
            : "No search keys, and none needed: the agent searches without one."}{" "}
          <button type="button" className="btn-link" onClick={() => setAdding(true)}>
            {onChatGpt ? "Add a Brave or Exa key" : "Add a Brave or Exa key (optional)"}
          </button>
        </p>
      ) : (
        <>
          {order.length >= 2 && <p className="st-hint">The agent tries these top to bottom and uses the first one that returns results.</p>}
          <ol className="st-list-rows">
            {order.map((name, i) => {
              const shared = secrets.find((s) => s.key === name && s.set);
              return (
                <li key={name} className="st-list-row" data-search-key={name}>
                  <span className="st-muted">{i + 1}</span>
                  <span className="st-list-row-main st-mono">{name}</span>
                  {shared ? <span className="st-badge">{providerLabel(shared.provider) ?? "Search"}</span> : <span className="st-badge is-danger">missing, remove it</span>}
                  {order.length >= 2 && (
                    <>
                      <button type="button" className="btn btn-sm btn-ghost" aria-label="Move up" disabled={busy} onClick={() => move(i, -1)}>
                        ↑
                      </button>
                      <button type="button" className="btn btn-sm btn-ghost" aria-label="Move down" disabled={busy} onClick={() => move(i, 1)}>
                        ↓
                      </button>
                    </>
                  )}
                  <button
                    type="button"
                    className="btn btn-sm btn-ghost"
                    title="Remove from this agent. The shared key is kept."
                    aria-label="Remove from this agent. The shared key is kept."
                    disabled={busy}
                    onClick={() => void saveOrder(order.filter((k) => k !== name))}
                  >
                    ✕
                  </button>
                </li>
              );
            })}
          </ol>
        </>
      )}
      <div className="st-row">
        <button type="button" className="btn btn-sm btn-ghost" onClick={() => setAdding(true)} data-add-search-key-open>
          + Add search key
        </button>
        {unused.length > 0 && (
          <select
            className="input st-select"
            title="Add a search key another agent already made"
            aria-label="Use an existing key…"
            value=""
            disabled={busy}
            onChange={(e) => e.target.value && void saveOrder([...order, e.target.value])}
          >
            <option value="">Use an existing key…</option>
            {unused.map((s) => (
              <option key={s.key} value={s.key}>
                {s.key} ({providerLabel(s.provider) ?? "Search"})
              </option>
            ))}
          </select>
        )}
      </div>
      {adding && <AddSearchKey order={order} secrets={secrets} onDone={appended} onCancel={() => setAdding(false)} />}
    </div>
  );
}
