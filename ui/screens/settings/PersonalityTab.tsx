// "Personality": the agent's soul file. Unsaved edits are kept as a draft in
// the store (they survive closing the window and reloading). The agent
// rewrites the file itself, so a draft remembers the text it began from and
// the tab says when the file has moved on; a save looks at the file once more
// first and never replaces a change the user has not been shown.

import { useEffect, useId, useState } from "react";
import { api, errorText, isNotFoundError } from "../../core/api";
import type { SoulReply } from "../../core/api/types";
import { isObject } from "../../core/guards";
import { nextSoulDraft, SOUL_CHANGED_AT_SAVE, SOUL_CHANGED_LINE, soulView, type SoulDraft } from "../../core/settings/soulDraft";
import { useChatStore } from "../../core/store";
import type { PanelProps } from "./panels";
import { Loading } from "./widgets";

export const SOUL_LOAD_FAILED = "Could not load the soul file.";
export const SOUL_SAVE_FAILED = "Could not save the soul file.";

function useSoulDraft(agent: string): SoulDraft | undefined {
  const text = useChatStore((s) => s.agentOverrides[agent]?.soulDraft);
  const base = useChatStore((s) => s.agentOverrides[agent]?.soulDraftBase);
  return text === undefined ? undefined : base === undefined ? { text } : { text, base };
}

function readSoul(reply: unknown): SoulReply {
  const r = isObject(reply) ? reply : {};
  return {
    content: typeof r.content === "string" ? r.content : "",
    filename: typeof r.filename === "string" && r.filename !== "" ? r.filename : "SOUL.md",
    exists: r.exists === true,
    hatched: r.hatched === true,
  };
}

export function PersonalityTab({ agentId }: PanelProps) {
  const draft = useSoulDraft(agentId);
  const [file, setFile] = useState<SoulReply | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const editorId = useId();

  useEffect(() => {
    let alive = true;
    setFile(null);
    setLoadError(null);
    api.getSoul(agentId).then(
      (reply) => alive && setFile(readSoul(reply)),
      (err: unknown) => alive && setLoadError(isNotFoundError(err) ? `No agent named '${agentId}'.` : SOUL_LOAD_FAILED),
    );
    return () => {
      alive = false;
    };
  }, [agentId]);

  const view = file ? soulView(file.content, draft) : null;

  // A draft that equals the file is no draft.
  useEffect(() => {
    if (view?.dropDraft) useChatStore.getState().setSoulDraft(agentId, undefined);
  }, [view?.dropDraft, agentId]);

  if (loadError) return <p className="st-status is-error">{loadError}</p>;
  if (!file || !view) return <Loading />;

  const badge = file.hatched ? "hatched" : file.exists ? "hatching" : "new";

  const edit = (text: string) => {
    setMessage(null);
    useChatStore.getState().setSoulDraft(agentId, nextSoulDraft(text, file.content, draft));
  };

  const discard = () => {
    setMessage(null);
    useChatStore.getState().setSoulDraft(agentId, undefined);
  };

  const save = async () => {
    if (saving || !view.dirty) return;
    setSaving(true);
    setMessage(null);
    const text = view.text;
    try {
      // The agent may have rewritten the file since it was loaded: show that first, save on the next click.
      const latest = readSoul(await api.getSoul(agentId));
      if (latest.content !== file.content) {
        setFile(latest);
        setMessage({ text: SOUL_CHANGED_AT_SAVE, error: true });
        return;
      }
      const reply = await api.updateSoul(agentId, text);
      const after = isObject(reply) ? reply : {};
      setFile({
        content: text,
        filename: typeof after.filename === "string" && after.filename !== "" ? after.filename : file.filename,
        exists: true,
        hatched: typeof after.hatched === "boolean" ? after.hatched : file.hatched,
      });
      useChatStore.getState().setSoulDraft(agentId, undefined);
      setMessage({ text: "Saved to agent.", error: false });
    } catch (err) {
      setMessage({ text: errorText(err) || SOUL_SAVE_FAILED, error: true });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="st-panel" data-personality-tab>
      <div className="st-row">
        <code className="st-picker-slug">{file.filename}</code>
        <span className={`st-badge${file.hatched ? " is-good" : ""}`} data-soul-state={badge}>
          {badge}
        </span>
      </div>
      <p className="st-hint">
        Markdown with XML-tagged sections. The agent rewrites this itself as it learns; edit it here when you want to steer it directly. Changes are
        picked up when the agent next starts a turn.
        {file.exists && !file.hatched && " Deleting the whole <hatching> section and saving marks the agent hatched."}
      </p>
      {view.fileChanged && (
        <p className="st-warning" role="note" data-soul-changed>
          {SOUL_CHANGED_LINE}
        </p>
      )}
      <label htmlFor={editorId} className="visually-hidden">
        Soul file content
      </label>
      <textarea
        id={editorId}
        className="textarea st-textarea-mono"
        rows={20}
        spellCheck={false}
        value={view.text}
        disabled={saving}
        onChange={(e) => edit(e.target.value)}
        data-soul-editor
      />
      <div className="st-row">
        {view.dirty && (
          <>
            <button type="button" className="btn btn-sm btn-primary" disabled={saving} onClick={() => void save()} data-save-soul>
              {saving && <span className="spinner" />}
              {saving ? "Saving…" : "Save"}
            </button>
            <button type="button" className="btn btn-sm btn-ghost" disabled={saving} onClick={discard} data-discard-soul>
              Discard
            </button>
            <span className="st-status" data-soul-unsaved>
              Unsaved changes
            </span>
          </>
        )}
        {message && (
          <span className={`st-status ${message.error ? "is-error" : "is-saved"}`} role={message.error ? "alert" : "status"}>
            {message.text}
          </span>
        )}
      </div>
    </div>
  );
}
