// One desktop chat in the conversations column: its title and state, and
// its menu (rename in place, archive or unarchive, delete after a question).

import { memo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import type { ChatRow as ChatRowData } from "../../core/api/types";
import { chatRowSubtitle, chatRowTitle, isMainChatRow } from "../../core/chatList";
import { focusPastLeaving } from "../common/focusAfter";
import { clampMenuPosition, Menu } from "../common/Menu";
import { exportItems } from "./exporting";
import { liveChatRowKey } from "../../core/chatList";
import { useSearchUi } from "../../core/search/state";
import { HomeIcon, MoreIcon } from "../common/icons";
import { afterChatDeleted, archiveFailure, deleteFailure, RENAME_MAX, renameChatRow, renameFailure, setChatArchived, stillAnsweringText } from "./chatActions";

export interface ChatRowProps {
  row: ChatRowData;
  agentId: string;
  agentName: string;
  mainHumanOnTelegram: boolean;
  selected: boolean;
  running: boolean;
  waiting: boolean;
  onChoose: (row: ChatRowData) => void;
  onDelete: (row: ChatRowData) => Promise<void>;
}

type Mode = { kind: "idle" } | { kind: "renaming" } | { kind: "confirm-delete"; busy: boolean };

/** `byKey`: ended with Enter or Escape, so the keyboard goes back to the row (a click elsewhere keeps it there). */
function RenameField({ initial, onDone }: { initial: string; onDone: (value: string | null, byKey: boolean) => void }) {
  const [value, setValue] = useState(initial);
  const [done, setDone] = useState(false);
  const finish = (result: string | null, byKey = false) => {
    if (done) return;
    setDone(true);
    onDone(result, byKey);
  };
  return (
    <input
      className="input conv-rename"
      aria-label="Chat name"
      maxLength={RENAME_MAX}
      value={value}
      autoFocus
      onChange={(e) => setValue(e.target.value)}
      onBlur={() => finish(value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(value, true);
        else if (e.key === "Escape") {
          e.preventDefault();
          finish(null, true);
        }
      }}
      data-chat-rename
    />
  );
}

export const ChatRow = memo(function ChatRow({ row, agentId, agentName, mainHumanOnTelegram, selected, running, waiting, onChoose, onDelete }: ChatRowProps) {
  const [mode, setMode] = useState<Mode>({ kind: "idle" });
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const main = isMainChatRow(row);
  const title = chatRowTitle(row);
  const subtitle = chatRowSubtitle(row, { mainHumanOnTelegram });
  // The chat on screen is being read: it is never shown as unread.
  const unread = !!row.unread && !running && !(selected && row.live);
  const answering = stillAnsweringText(agentName);
  const rowRef = useRef<HTMLDivElement>(null);
  const optionsRef = useRef<HTMLButtonElement>(null);

  /** Back to the row: its own button after renaming, the options button after a question. */
  const settle = (focus: "row" | "options" | null) => {
    flushSync(() => setMode({ kind: "idle" }));
    if (focus === "row") rowRef.current?.querySelector<HTMLElement>(".conv-row-btn")?.focus();
    else if (focus === "options") optionsRef.current?.focus();
  };

  const rename = async (value: string | null, byKey: boolean) => {
    settle(byKey ? "row" : null);
    if (value === null) return;
    try {
      await renameChatRow(agentId, row, value);
    } catch (err) {
      setError(renameFailure(err, agentName));
    }
  };

  const archive = async (archived: boolean) => {
    try {
      await setChatArchived(agentId, row, archived);
    } catch (err) {
      setError(archiveFailure(err, agentName));
    }
  };

  const remove = async () => {
    setMode({ kind: "confirm-delete", busy: true });
    try {
      await onDelete(row);
      // The row goes: the keyboard goes on to the next chat.
      focusPastLeaving(rowRef.current, "[data-chat-row]");
      afterChatDeleted(row);
      setMode({ kind: "idle" });
    } catch (err) {
      setError(deleteFailure(err, agentName));
      settle("options");
    }
  };

  const liveKey = liveChatRowKey(agentId, row);
  const items = [
    ...(liveKey
      ? [
          {
            label: "Find in this chat",
            title: "Ctrl+F",
            onSelect: () => {
              onChoose(row);
              useSearchUi.getState().openFind(liveKey);
            },
          },
        ]
      : []),
    { label: "Rename", onSelect: () => setMode({ kind: "renaming" }) },
    ...(row.conversation_id ? exportItems({ agent: agentId, conversationId: row.conversation_id }) : []),
    ...(main
      ? []
      : [
          {
            label: row.archived ? "Unarchive" : "Archive",
            disabled: running,
            title: running ? answering : undefined,
            onSelect: () => void archive(!row.archived),
          },
          { label: "Delete", danger: true, disabled: running, title: running ? answering : undefined, onSelect: () => setMode({ kind: "confirm-delete", busy: false }) },
        ]),
  ];

  return (
    <div ref={rowRef} className={`conv-row${selected ? " is-selected" : ""}`} data-chat-row={row.id} data-selected={selected ? "true" : "false"} data-archived={row.archived ? "true" : "false"}>
      {mode.kind === "renaming" ? (
        <RenameField initial={title} onDone={(v, byKey) => void rename(v, byKey)} />
      ) : (
        <button
          type="button"
          className="conv-row-btn"
          title={main ? `Your main thread with ${agentName}.` : title}
          onClick={() => {
            setError(null);
            onChoose(row);
          }}
        >
          {main && <HomeIcon size={14} className="conv-row-icon" />}
          <span className="conv-row-text">
            <span className="conv-row-title">
              {waiting && <b className="conv-waiting">Waiting on you </b>}
              {title}
            </span>
            {main ? (
              <span className="conv-chips">
                <span className="conv-chip">Desktop</span>
                {mainHumanOnTelegram && <span className="conv-chip">Telegram DM</span>}
              </span>
            ) : (
              subtitle && <span className="conv-row-sub">{subtitle}</span>
            )}
          </span>
          {running ? (
            <span className="spinner conv-spinner" role="img" aria-label="Answering" />
          ) : waiting ? (
            <span className="conv-dot is-waiting" aria-hidden="true" />
          ) : (
            unread && <span className="conv-dot is-unread" role="img" aria-label="New messages" />
          )}
        </button>
      )}
      {mode.kind !== "renaming" && (
        <button
          ref={optionsRef}
          type="button"
          className="conv-row-menu"
          aria-label="Chat options"
          title="Chat options"
          aria-haspopup="menu"
          aria-expanded={menuAt !== null}
          onClick={(e) => {
            const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
            setError(null);
            setMenuAt(clampMenuPosition(r.left, r.bottom));
          }}
        >
          <MoreIcon size={14} />
        </button>
      )}
      {menuAt && <Menu x={menuAt.x} y={menuAt.y} items={items} label="Chat options" anchor="point" onClose={() => setMenuAt(null)} />}
      {mode.kind === "confirm-delete" && (
        <div
          className="conv-confirm"
          role="alertdialog"
          aria-label="Delete chat"
          onKeyDown={(e) => {
            if (e.key !== "Escape" || mode.busy) return;
            e.preventDefault();
            settle("options");
          }}
        >
          <p>
            Delete “{title}”? This erases the whole conversation for good. {agentName} keeps anything it saved to its memory files.
          </p>
          <div className="conv-confirm-actions">
            <button type="button" className="btn btn-sm btn-danger" disabled={mode.busy} onClick={() => void remove()} data-confirm-delete>
              {mode.busy ? "Deleting…" : "Delete"}
            </button>
            <button type="button" className="btn btn-sm btn-ghost" disabled={mode.busy} autoFocus onClick={() => settle("options")}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {error && (
        <p className="conv-row-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
});
