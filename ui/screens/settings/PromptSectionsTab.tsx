// "Prompt sections" (developer mode): the system prompt the agent assembles,
// section by section, with each section's live text, and switches to disable,
// override or reset it. Overrides are stored in the agent's quor.yaml.

import { useCallback, useEffect, useId, useState } from "react";
import { api, errorText } from "../../core/api";
import { isObject } from "../../core/guards";
import { settingsChain } from "../../core/settings/saveChain";
import type { PanelProps } from "./panels";
import { Loading } from "./widgets";

export interface PromptSection {
  key: string;
  label: string;
  enabled: boolean;
  overridden: boolean;
  content: string;
  rendered: string | null;
}

export function readSections(reply: unknown): { sections: PromptSection[]; rendered: boolean } {
  const r = isObject(reply) ? reply : {};
  const list = Array.isArray(r.sections) ? r.sections : [];
  const sections = list
    .filter((s): s is Record<string, unknown> => isObject(s) && typeof s.key === "string" && s.key !== "")
    .map((s) => ({
      key: s.key as string,
      label: typeof s.label === "string" && s.label !== "" ? s.label : (s.key as string),
      enabled: s.enabled !== false,
      overridden: s.overridden === true,
      content: typeof s.content === "string" ? s.content : "",
      rendered: typeof s.rendered === "string" ? s.rendered : null,
    }));
  return { sections, rendered: r.rendered === true };
}

/** "overridden" (own content), "disabled" (overridden without content) or "default". */
export function sectionBadge(s: Pick<PromptSection, "overridden" | "content">): "overridden" | "disabled" | "default" {
  if (!s.overridden) return "default";
  return s.content !== "" ? "overridden" : "disabled";
}

function editorRows(text: string): number {
  return Math.min(20, Math.max(4, text.split("\n").length));
}

function SectionRow({ agent, section, live, onChanged }: { agent: string; section: PromptSection; live: boolean; onChanged: () => Promise<void> }) {
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const editorId = useId();
  const badge = sectionBadge(section);

  const send = async (body: { enabled: boolean; content?: string }) => {
    setBusy(true);
    setError(null);
    try {
      await settingsChain.run(agent, () => api.setPromptSection(agent, section.key, body));
      settingsChain.announce(agent, null);
      setDraft(null);
      await onChanged();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const shown = !live
    ? "Live text unavailable (agent not running)."
    : !section.enabled
      ? "Disabled — nothing is emitted."
      : section.rendered
        ? section.rendered
        : "This section emits nothing right now.";

  return (
    <div className="st-prompt-row" data-prompt-section={section.key}>
      <div className="st-row">
        <button type="button" className="link-btn" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          <span className={section.enabled ? undefined : "is-struck"}>{section.label}</span>
        </button>
        <code className="st-picker-slug">{section.key}</code>
        <span className={`st-badge${badge === "default" ? "" : " is-danger"}`} data-prompt-badge>
          {badge}
        </span>
        <span className="st-prompt-actions">
          <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => setDraft(section.rendered ?? section.content)}>
            Override
          </button>
          {section.overridden && (
            <button
              type="button"
              className="btn btn-sm btn-ghost"
              disabled={busy}
              title="Remove the override and use the default builder"
              onClick={() => void send({ enabled: true, content: "" })}
            >
              Reset
            </button>
          )}
          <input
            type="checkbox"
            title="Enable / disable this section"
            aria-label={`Enable ${section.label}`}
            checked={section.enabled}
            disabled={busy}
            onChange={(e) => void send(e.target.checked ? { enabled: true, content: "" } : { enabled: false })}
          />
        </span>
      </div>
      {open && <pre className="st-prompt-text">{shown}</pre>}
      {draft !== null && (
        <div className="st-field">
          <label htmlFor={editorId} className="visually-hidden">
            Override of {section.label}
          </label>
          <textarea
            id={editorId}
            className="textarea st-textarea-mono"
            rows={editorRows(draft)}
            placeholder="Verbatim replacement content, including the ## heading…"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
          <p className="st-hint">This content replaces the section verbatim (runtime gates bypassed). Save an empty override to reset to the default.</p>
          <div className="st-row">
            <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void send({ enabled: true, content: draft })}>
              Save override
            </button>
            <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => setDraft(null)}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {error && (
        <p className="st-status is-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function PromptSectionsTab({ agentId }: PanelProps) {
  const [data, setData] = useState<{ sections: PromptSection[]; rendered: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setData(readSections(await api.getPromptSections(agentId)));
      setError(null);
    } catch (err) {
      setError(errorText(err));
    }
  }, [agentId]);

  useEffect(() => {
    setData(null);
    void load();
  }, [load]);

  return (
    <div className="st-panel" data-prompt-tab>
      <p className="st-hint">
        Every section in prompt order. View what actually lands in the prompt, and disable, override, or reset any section. Changes are stored in the
        agent's quor.yaml.
      </p>
      {error && <p className="st-status is-error">{error}</p>}
      {!data && !error && <Loading />}
      {data && !data.rendered && (
        <p className="st-hint">Live preview available when the agent is running. You can still disable, override, or reset sections below.</p>
      )}
      {data && (
        <div className="st-rows">
          {data.sections.map((s) => (
            <SectionRow key={s.key} agent={agentId} section={s} live={data.rendered} onChanged={load} />
          ))}
        </div>
      )}
    </div>
  );
}
