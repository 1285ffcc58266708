// A short way to make an agent: a name and an emoji. Used by the empty state
// of a first run and by "New agent" until the full creation flow is in place.

import { useId, useState } from "react";
import { api, errorText } from "../../core/api";
import { PALETTE } from "../avatar/beings";
import AgentAvatar from "../common/AgentAvatar";

/** The slug the daemon accepts, made from a display name; "" when nothing usable is left. */
export function slugFromName(name: string): string {
  return name
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40)
    .replace(/-+$/g, "");
}

export function FirstAgentForm({ onCreated, onCancel }: { onCreated: (slug: string) => void; onCancel?: () => void }) {
  const [name, setName] = useState("");
  const [emoji, setEmoji] = useState(PALETTE[10].emoji);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameId = useId();
  const slug = slugFromName(name);

  const create = async () => {
    if (busy) return;
    if (!slug) {
      setError("Give your agent a name with at least one letter or digit.");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await api.createAgent(slug, { name: name.trim(), emoji });
      await api.startAgent(slug).catch((err: unknown) => console.warn("[FirstAgent] start failed:", err));
      onCreated(slug);
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  return (
    <form
      className="first-agent"
      data-create-agent
      onSubmit={(e) => {
        e.preventDefault();
        void create();
      }}
    >
      <div className="first-agent-preview" aria-hidden="true">
        <AgentAvatar agent={{ slug: slug || "new-agent", emoji, configLoaded: true }} size={72} />
      </div>
      <label htmlFor={nameId} className="field-label">
        Name
      </label>
      <input
        id={nameId}
        className="input"
        value={name}
        maxLength={60}
        placeholder="Ada"
        autoFocus
        onChange={(e) => setName(e.target.value)}
        data-create-agent-name
      />
      {slug && <div className="first-agent-slug">@{slug}</div>}
      <div className="field-label first-agent-emoji-label">Emoji</div>
      <div className="emoji-grid" role="radiogroup" aria-label="Emoji">
        {PALETTE.map((p) => (
          <button
            key={p.emoji}
            type="button"
            role="radio"
            aria-checked={p.emoji === emoji}
            className={`emoji-pick${p.emoji === emoji ? " is-picked" : ""}`}
            onClick={() => setEmoji(p.emoji)}
          >
            <AgentAvatar agent={{ slug: slug || "new-agent", emoji: p.emoji, configLoaded: true }} size={30} />
          </button>
        ))}
      </div>
      {error && (
        <p className="dialog-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        {onCancel && (
          <button type="button" className="btn btn-ghost" disabled={busy} onClick={onCancel}>
            Cancel
          </button>
        )}
        <button type="submit" className="btn btn-primary" disabled={busy || !slug} data-create-agent-submit>
          {busy && <span className="spinner" />}
          {busy ? "Creating…" : "Create agent"}
        </button>
      </div>
    </form>
  );
}

export function FirstRunEmptyState({ onCreated }: { onCreated: (slug: string) => void }) {
  return (
    <main className="empty-state" data-empty-state>
      <div className="empty-card">
        <h1 className="empty-title">No agents yet</h1>
        <p className="empty-text">
          Create your first agent to start chatting. Pick a name and an emoji — its creature comes from them — and you can
          change everything else later in Settings.
        </p>
        <FirstAgentForm onCreated={onCreated} />
      </div>
    </main>
  );
}
