// A plain send box in the composer's place: type, send with Enter (Shift+Enter
// for a new line), stop a running reply. The full composer replaces this file.

import { useEffect, useRef, useState } from "react";
import { useChatStore } from "../../core/store";
import { ArrowUpIcon, CloseIcon, DocumentIcon, StopSquareIcon } from "../common/icons";
import { useConnection } from "../frame/connection";

const NO_STAGED: never[] = [];

export function ComposerSlot({ chatKey, agentSlug, disabled }: { chatKey: string; agentSlug: string; disabled: boolean }) {
  const conn = useConnection();
  const draft = useChatStore((s) => s.agentDrafts[chatKey] ?? "");
  const staged = useChatStore((s) => s.agentStaged[chatKey] ?? NO_STAGED);
  const setDraft = useChatStore((s) => s.setDraft);
  const removeStaged = useChatStore((s) => s.removeStagedFile);
  const [text, setText] = useState(draft);
  const area = useRef<HTMLTextAreaElement>(null);
  const busy = conn.thinking || conn.messages.some((m) => m.streaming);

  useEffect(() => {
    setText(useChatStore.getState().agentDrafts[chatKey] ?? "");
  }, [chatKey]);

  // After a stop the controller hands back the text that was sent.
  const restore = conn.restoreText;
  const consumeRestore = conn.handleRestoreConsumed;
  useEffect(() => {
    if (!restore) return;
    setText(restore);
    setDraft(chatKey, restore);
    consumeRestore();
    area.current?.focus();
  }, [restore, chatKey, setDraft, consumeRestore]);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, 220)}px`;
  }, [text]);

  const send = () => {
    const value = text.trim();
    if (!value || disabled) return;
    void conn.handleSend(value, agentSlug, undefined, chatKey);
    setText("");
    setDraft(chatKey, "");
  };

  return (
    <div className={`composer${disabled ? " is-disabled" : ""}`} data-composer>
      {staged.length > 0 && (
        <div className="composer-staged">
          {staged.map((f) => (
            <span key={f.id} className="attachment-chip" data-staged-file>
              <DocumentIcon size={13} />
              <span className="attachment-name">{f.file.name}</span>
              <button type="button" className="chip-x" aria-label={`Remove ${f.file.name}`} onClick={() => removeStaged(chatKey, f.id)}>
                <CloseIcon size={11} />
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="composer-box">
        <textarea
          ref={area}
          className="composer-input"
          data-composer-input
          rows={1}
          value={text}
          disabled={disabled}
          placeholder={disabled ? "Waiting for the agent to connect…" : "Message your agent"}
          onChange={(e) => {
            setText(e.target.value);
            setDraft(chatKey, e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
        {busy ? (
          <button type="button" className="composer-btn is-stop" aria-label="Stop" title="Stop" onClick={() => void conn.handleStop()} data-composer-stop>
            <StopSquareIcon size={15} />
          </button>
        ) : null}
        <button
          type="button"
          className="composer-btn is-send"
          aria-label="Send"
          title="Send"
          disabled={disabled || text.trim() === ""}
          onClick={send}
          data-composer-send
        >
          <ArrowUpIcon size={16} />
        </button>
      </div>
    </div>
  );
}
