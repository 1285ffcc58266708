// The box under a chat: drafts per chat, staged files with uploads to the
// agent's inbox, the slash-command menu, steering a running turn, and, in a
// group room, mentions with a line that says whom the message will wake.

import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from "react";
import { api, errorText } from "../../core/api";
import { agentOfChatKey, sessionSlugOfChatKey } from "../../core/chatKeys";
import {
  backspaceEmptyItem,
  blankStartsList,
  COMMAND_MENU_FOOTER,
  commandMenuKey,
  commandMenuRows,
  composerHint,
  composerPlaceholder,
  continueList,
  createDraftSaver,
  currentPlatform,
  filledCommand,
  formatShortcut,
  GROUP_SEND_FAILED,
  groupReach,
  handOver,
  insertLink,
  insertMention,
  interruptRequested,
  isApplePlatform,
  isImeComposing,
  knownSlugs,
  membersOf,
  mentionCandidates,
  mentionPrefixAt,
  mergeReturnedText,
  namePastedFiles,
  reachLine,
  renumberList,
  sendLabel,
  shouldSteer,
  steeringApplies,
  steerTurnWithMessage,
  stopLabel,
  stopTooltip,
  toggleWrap,
  uploadStagedFiles,
  type AgentLike,
  type EditState,
  type MentionAt,
  type SlashCommand,
} from "../../core/composer";
import { useDeploymentStore } from "../../core/deployment";
import { activeChatKeyFor, forgetEarlySteerState, useChatStore } from "../../core/store";
import type { AgentRecord, MessageAttachment, StagedFile } from "../../core/store/types";
import AgentAvatar from "../common/AgentAvatar";
import { ArrowUpIcon, CloseIcon, DocumentIcon, PaperclipIcon, StopSquareIcon } from "../common/icons";
import "./composer.css";

/** The message box of the agent chat on screen, when one is shown. */
export function agentComposerBox(): HTMLTextAreaElement | null {
  return document.querySelector<HTMLTextAreaElement>('[data-composer="agent"] [data-composer-input]');
}

export const BOX_MIN_HEIGHT = 48;
export const BOX_MAX_HEIGHT = 128;

export interface ComposerGroup {
  roomId: string;
  groupName: string;
  /** Room addresses, "agent:<slug>", "human:<name>", … */
  participants: readonly string[];
  agentsBySlug: Record<string, AgentLike | undefined>;
  send: (text: string) => unknown;
}

export interface ComposerProps {
  /** The send handler: text, agent id, attachments, and the chat key when the user switched chats meanwhile. */
  onSend: (text: string, agentId: string, attachments?: MessageAttachment[], chatKey?: string) => unknown;
  onStop: () => unknown;
  /** The agent's socket is not connected. */
  disabled?: boolean;
  /** The agent thinks or streams (in a group: turns are in flight). */
  generating?: boolean;
  restoreText?: string | null;
  onRestoreConsumed?: () => void;
  activeAgent?: Pick<AgentRecord, "name" | "busyModeDesktop"> | null;
  activeAgentId: string;
  group?: ComposerGroup | null;
}

const NO_STAGED: StagedFile[] = [];

/** Drags that carry files: a file list, a file item, or the "Files" type. */
function carriesFiles(dt: DataTransfer | null | undefined): boolean {
  if (!dt) return false;
  if (dt.files && dt.files.length > 0) return true;
  if (dt.items && Array.from(dt.items).some((i) => i.kind === "file")) return true;
  return Array.from(dt.types ?? []).includes("Files");
}

export function Composer(props: ComposerProps) {
  const { onSend, onStop, disabled = false, generating = false, restoreText, onRestoreConsumed, activeAgent, activeAgentId, group } = props;
  const groupMode = group != null;
  const chatKey = useChatStore((s) => (groupMode || !activeAgentId ? "" : activeChatKeyFor(s, activeAgentId)));
  const staged = useChatStore((s) => (chatKey ? s.agentStaged[chatKey] ?? NO_STAGED : NO_STAGED));
  const deployment = useDeploymentStore((s) => s.deployment);
  const cloudClaudeLogin = useDeploymentStore((s) => s.cloudClaudeLogin);
  const authMode = useDeploymentStore((s) => s.authMode);

  const [text, setTextState] = useState(() => (chatKey ? useChatStore.getState().agentDrafts[chatKey] ?? "" : ""));
  const [caret, setCaret] = useState(0);
  const [menuSelected, setMenuSelected] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mentionSelected, setMentionSelected] = useState(0);
  const [mentionDismissedAt, setMentionDismissedAt] = useState<number | null>(null);
  const [dragOver, setDragOver] = useState(false);

  const area = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const composing = useRef(false);
  const mounted = useRef(true);
  const busyRef = useRef(false);
  const textRef = useRef(text);
  const keyRef = useRef(chatKey);
  const disabledRef = useRef(disabled);
  disabledRef.current = disabled;
  const pendingSelection = useRef<{ start: number; end: number } | null>(null);
  const menuId = useId();
  const hintId = useId();

  const saver = useMemo(() => createDraftSaver((key, value) => useChatStore.getState().setDraft(key, value)), []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      saver.flush();
    };
  }, [saver]);

  const setText = useCallback((value: string, selection?: { start: number; end: number }) => {
    textRef.current = value;
    setTextState(value);
    // A selection asked for with a text equal to the shown one is never applied (nothing re-renders);
    // text typed without one keeps the box's own caret instead of taking that stale one later.
    pendingSelection.current = selection ?? null;
    if (selection) setCaret(selection.end);
  }, []);

  /** An edit by the user: shown at once, saved to the chat's draft after a pause. */
  const edit = useCallback(
    (value: string, selection?: { start: number; end: number }) => {
      setText(value, selection);
      if (keyRef.current) saver.schedule(keyRef.current, value);
    },
    [saver, setText],
  );

  // Another chat: the pending draft goes to the chat it was typed in, the new chat's draft shows.
  useLayoutEffect(() => {
    if (keyRef.current === chatKey) return;
    saver.flush();
    keyRef.current = chatKey;
    const draft = chatKey ? useChatStore.getState().agentDrafts[chatKey] ?? "" : "";
    setText(draft, { start: draft.length, end: draft.length });
    setError(null);
    setMenuSelected(0);
  }, [chatKey, saver, setText]);

  // The box follows the agent the user looks at, but never pulls the focus
  // out of a dialog that is open over it (creating an agent switches chats).
  useEffect(() => {
    if (document.querySelector('[aria-modal="true"]')) return;
    area.current?.focus();
  }, [chatKey, group?.roomId]);

  // Text handed back after a stop goes only into an empty box; otherwise what
  // the user has typed since stays, and stays their draft.
  useEffect(() => {
    if (!restoreText) return;
    const current = textRef.current;
    if (current.trim() === "") {
      saver.cancel();
      setText(restoreText, { start: restoreText.length, end: restoreText.length });
      area.current?.focus();
    } else if (keyRef.current) {
      saver.schedule(keyRef.current, current);
      saver.flush();
    }
    onRestoreConsumed?.();
  }, [restoreText, onRestoreConsumed, saver, setText]);

  // Height between the limits; the caret's line stays in view.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    if (pendingSelection.current) {
      const { start, end } = pendingSelection.current;
      pendingSelection.current = null;
      try {
        el.setSelectionRange(start, end);
      } catch {
        // A detached box takes no selection.
      }
    }
    el.style.height = "auto";
    const full = el.scrollHeight;
    el.style.height = `${Math.min(Math.max(full, BOX_MIN_HEIGHT), BOX_MAX_HEIGHT)}px`;
    el.style.overflowY = full > BOX_MAX_HEIGHT ? "auto" : "hidden";
    if (full > BOX_MAX_HEIGHT && el.selectionEnd >= el.value.length) el.scrollTop = el.scrollHeight;
  }, [text]);

  // The command menu.
  const menuRows = useMemo(
    () => commandMenuRows(text, { group: groupMode, deployment, cloudClaudeLogin, authMode }),
    [text, groupMode, deployment, cloudClaudeLogin, authMode],
  );
  const menuSignature = menuRows.map((r) => r.command).join("|");
  useEffect(() => setMenuSelected(0), [menuSignature]);

  // Mentions (group mode).
  const members = useMemo(() => (group ? membersOf(group.participants, group.agentsBySlug) : []), [group]);
  const known = useMemo(() => (group ? knownSlugs(group.participants) : new Set<string>()), [group]);
  const mention: MentionAt | null = groupMode ? mentionPrefixAt(text, caret) : null;
  const candidates = mention && mention.start !== mentionDismissedAt ? mentionCandidates(members, mention.token) : [];
  const pickerOpen = candidates.length > 0;
  const mentionSignature = candidates.map((c) => c.slug).join("|");
  useEffect(() => setMentionSelected(0), [mentionSignature]);

  const busyMode = activeAgent?.busyModeDesktop;
  const steering = !groupMode && steeringApplies(generating, busyMode);
  const hasText = text.trim() !== "";
  const canSend = groupMode ? hasText && !busy : !busy && !disabled && (hasText || staged.length > 0);

  const readSelection = (): EditState => {
    const el = area.current;
    const value = textRef.current;
    return { text: value, start: el?.selectionStart ?? value.length, end: el?.selectionEnd ?? value.length };
  };

  const applyEdit = (next: EditState) => {
    const renumbered = renumberList(next.text, next.end);
    edit(renumbered, { start: next.start, end: next.end });
  };

  /** Puts text and files of a send that did not go back where they were written. */
  const handBack = (key: string, sent: string, files: File[], failure: string) => {
    const store = useChatStore.getState();
    if (key && files.length > 0) store.stageFiles(key, files);
    if (!mounted.current) {
      if (key) store.setDraft(key, mergeReturnedText(sent, store.agentDrafts[key] ?? ""));
      return;
    }
    if (!key || key === keyRef.current) {
      const merged = mergeReturnedText(sent, textRef.current);
      setText(merged, { start: merged.length, end: merged.length });
      if (key) {
        saver.schedule(key, merged);
        saver.flush();
      }
    } else {
      store.setDraft(key, mergeReturnedText(sent, store.agentDrafts[key] ?? ""));
    }
    setError(failure);
  };

  const sendGroup = async (value: string) => {
    if (!group || value.trim() === "" || busyRef.current) return;
    setError(null);
    busyRef.current = true;
    setBusy(true);
    setText("", { start: 0, end: 0 });
    setMentionDismissedAt(null);
    let failure: string | null = null;
    try {
      await group.send(value);
    } catch (err) {
      failure = (err === null || err === undefined ? "" : errorText(err).trim()) || GROUP_SEND_FAILED;
    }
    busyRef.current = false;
    if (!mounted.current) return;
    setBusy(false);
    if (failure) {
      const merged = mergeReturnedText(value, textRef.current);
      setText(merged, { start: merged.length, end: merged.length });
      setError(failure);
    }
  };

  const sendAgent = async (value: string, modifiers: { ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean }) => {
    if (busyRef.current || !activeAgentId) return;
    const store = useChatStore.getState();
    const key = activeChatKeyFor(store, activeAgentId);
    const files = store.agentStaged[key] ?? NO_STAGED;
    if (value.trim() === "" && files.length === 0) return;
    if (disabledRef.current) return;
    const agent = agentOfChatKey(key);

    if (files.length === 0) {
      saver.cancel(key);
      store.setDraft(key, "");
      setText("", { start: 0, end: 0 });
      setError(null);
      if (shouldSteer(value, generating, busyMode)) {
        const failure = await handOver(async () => {
          const out = await steerTurnWithMessage(
            {
              steerTurn: (a, request) => api.steerTurn(a, request),
              sendPlain: (t, a, k) => onSend(t, a, undefined, k),
              addMidTurnUserMessage: (k, m) => useChatStore.getState().addMidTurnUserMessage(k, m),
              forgetEarlySteerState,
              activeChatKey: (a) => activeChatKeyFor(useChatStore.getState(), a),
            },
            { agent, chatKey: key, sessionSlug: sessionSlugOfChatKey(key), text: value, interrupt: interruptRequested(modifiers), busyMode },
          );
          return out.kind === "sent-plain" ? out.result : undefined;
        });
        if (failure) handBack(key, value, [], failure);
        return;
      }
      const failure = await handOver(() => onSend(value, agent));
      if (failure) handBack(key, value, [], failure);
      return;
    }

    // With files: upload them first; the text waits in the box meanwhile.
    busyRef.current = true;
    setBusy(true);
    setError(null);
    const batch = files.slice();
    const outcome = await uploadStagedFiles(
      { upload: (a, f, s) => api.uploadToInbox(a, f, s) },
      agent,
      sessionSlugOfChatKey(key),
      batch,
    );
    busyRef.current = false;
    if (!outcome.ok) {
      if (mounted.current) {
        setBusy(false);
        setError(outcome.error);
      }
      return;
    }
    if (!mounted.current || disabledRef.current) {
      if (mounted.current) setBusy(false);
      return;
    }
    const now = useChatStore.getState();
    now.releaseStagedFiles(key, batch.map((f) => f.id));
    const switched = activeChatKeyFor(now, activeAgentId) !== key || keyRef.current !== key;
    saver.cancel(key);
    now.setDraft(key, "");
    if (!switched) setText("", { start: 0, end: 0 });
    setBusy(false);
    const failure = await handOver(() => onSend(value, agent, outcome.attachments, switched ? key : undefined));
    if (failure) handBack(key, value, batch.map((f) => f.file), failure);
  };

  const send = (value: string, modifiers: { ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean } = {}) => {
    if (groupMode) void sendGroup(value);
    else void sendAgent(value, modifiers);
  };

  /**
   * Stops the turn. What the user has typed meanwhile is filed first, so the
   * stop hands the stopped message back only when the box is really empty.
   */
  const stop = () => {
    saver.flush();
    void onStop();
  };

  const runMenuCommand = (row: SlashCommand) => {
    if (groupMode) {
      if (row.command === "/stop") {
        setText("", { start: 0, end: 0 });
        stop();
      }
      return;
    }
    send(row.command);
  };

  const fillFromMenu = (row: SlashCommand) => {
    const filled = filledCommand(row);
    edit(filled, { start: filled.length, end: filled.length });
    area.current?.focus();
  };

  const insertPicked = (slug: string) => {
    if (!mention) return;
    const out = insertMention(textRef.current, area.current?.selectionStart ?? caret, mention, slug);
    edit(out.text, { start: out.caret, end: out.caret });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isImeComposing(e, composing.current)) return;

    if (groupMode && pickerOpen && mention) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const n = candidates.length;
        setMentionSelected((s) => (e.key === "ArrowDown" ? (s + 1) % n : (s - 1 + n) % n));
        return;
      }
      if ((e.key === "Enter" && !e.shiftKey) || e.key === "Tab") {
        e.preventDefault();
        insertPicked(candidates[Math.min(mentionSelected, candidates.length - 1)].slug);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setMentionDismissedAt(mention.start);
        return;
      }
    }

    if (e.key === "Escape" && generating) {
      e.preventDefault();
      stop();
      return;
    }

    const action = commandMenuKey(e.key, menuRows, menuSelected, e.shiftKey);
    if (action) {
      e.preventDefault();
      switch (action.type) {
        case "move":
          setMenuSelected(action.selected);
          return;
        case "fill":
          edit(action.text, { start: action.text.length, end: action.text.length });
          return;
        case "send": {
          const row = menuRows.find((r) => r.command === action.command);
          if (row) runMenuCommand(row);
          return;
        }
        case "dismiss":
          setMenuSelected(0);
          edit("", { start: 0, end: 0 });
          return;
      }
    }

    if ((e.ctrlKey || e.metaKey) && !e.altKey) {
      const shortcut = formatShortcut(e.key, e.shiftKey);
      if (shortcut) {
        e.preventDefault();
        applyEdit(shortcut === "link" ? insertLink(readSelection()) : toggleWrap(readSelection(), shortcut));
        return;
      }
    }

    if (e.key === "Enter") {
      if (e.shiftKey) {
        const next = continueList(readSelection());
        if (next) {
          e.preventDefault();
          applyEdit(next);
        }
        return;
      }
      e.preventDefault();
      send(textRef.current, e);
      return;
    }

    if (e.key === " " && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const next = blankStartsList(readSelection());
      if (next) {
        e.preventDefault();
        applyEdit(next);
      }
      return;
    }

    if (e.key === "Backspace" && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const next = backspaceEmptyItem(readSelection());
      if (next) {
        e.preventDefault();
        applyEdit(next);
      }
    }
  };

  const stage = (list: File[]) => {
    if (groupMode || !chatKey || list.length === 0) return;
    useChatStore.getState().stageFiles(chatKey, list);
    setError(null);
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(e.clipboardData?.files ?? []);
    if (files.length === 0 || groupMode) return;
    e.preventDefault();
    stage(namePastedFiles(files));
  };

  const onDragOver = (e: DragEvent) => {
    if (!carriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = groupMode ? "none" : "copy";
    if (!groupMode) setDragOver(true);
  };

  const onDrop = (e: DragEvent) => {
    if (!carriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    setDragOver(false);
    stage(Array.from(e.dataTransfer.files ?? []));
  };

  const agentName = activeAgent?.name;
  const placeholder = composerPlaceholder(agentName, group ? group.groupName : null);
  const reach = group ? groupReach(text, members, known) : null;
  const hint = composerHint(steering, busyMode, isApplePlatform(currentPlatform()));
  const showStop = groupMode ? busy || generating : generating;
  const menuOpen = menuRows.length > 0;
  const activeOption = menuOpen ? `${menuId}-row-${Math.min(menuSelected, menuRows.length - 1)}` : pickerOpen ? `${menuId}-mention-${mentionSelected}` : undefined;

  return (
    <div
      className={`composer tc-composer${disabled && !groupMode ? " is-disabled" : ""}${dragOver ? " is-drag-over" : ""}`}
      data-composer={groupMode ? "group" : "agent"}
      onDragOver={onDragOver}
      onDragLeave={() => setDragOver(false)}
      onDrop={onDrop}
    >
      <div className="tc-composer-inner">
        {menuOpen && (
          <div className="tc-popover" data-command-menu>
            <ul className="tc-menu-list" role="listbox" id={menuId} aria-label="Slash commands">
              {menuRows.map((row, i) => (
                <li
                  key={row.command}
                  id={`${menuId}-row-${i}`}
                  role="option"
                  aria-selected={i === menuSelected}
                  className={`tc-menu-row${i === menuSelected ? " is-selected" : ""}`}
                  data-command-row={row.command}
                  onMouseDown={(e) => e.preventDefault()}
                  onMouseEnter={() => setMenuSelected(i)}
                  onClick={() => fillFromMenu(row)}
                >
                  <span className="tc-menu-command">
                    {row.command}
                    {row.args && <span className="tc-menu-args"> {row.args}</span>}
                  </span>
                  <span className="tc-menu-desc">{row.description}</span>
                </li>
              ))}
            </ul>
            <div className="tc-menu-footer" aria-hidden="true">
              {COMMAND_MENU_FOOTER}
            </div>
          </div>
        )}
        {!menuOpen && pickerOpen && (
          <div className="tc-popover" data-mention-picker>
            <ul className="tc-menu-list" role="listbox" id={menuId} aria-label="Agents in this group">
              {candidates.map((m, i) => (
                <li
                  key={m.slug}
                  id={`${menuId}-mention-${i}`}
                  role="option"
                  aria-selected={i === mentionSelected}
                  className={`tc-menu-row tc-mention-row${i === mentionSelected ? " is-selected" : ""}`}
                  data-mention-row={m.slug}
                  onMouseDown={(e) => e.preventDefault()}
                  onMouseEnter={() => setMentionSelected(i)}
                  onClick={() => insertPicked(m.slug)}
                >
                  <AgentAvatar agent={{ slug: m.slug, emoji: m.emoji, configLoaded: true }} size={22} />
                  <span className="tc-mention-name">{m.name}</span>
                  <span className="tc-menu-desc">@{m.slug}</span>
                </li>
              ))}
            </ul>
          </div>
        )}

        {staged.length > 0 && (
          <ul className="tc-staged" aria-label="Attachments" data-staged-files>
            {staged.map((f) => (
              <li key={f.id} className="tc-staged-file" data-staged-file={f.file.name}>
                {f.url ? (
                  <img className="tc-staged-thumb" src={f.url} alt="" />
                ) : (
                  <span className="tc-staged-icon" aria-hidden="true">
                    <DocumentIcon size={15} />
                  </span>
                )}
                <span className="tc-staged-name" title={f.file.name}>
                  {f.file.name}
                </span>
                <button
                  type="button"
                  className="chip-x"
                  title="Remove attachment"
                  aria-label={`Remove ${f.file.name}`}
                  disabled={busy}
                  onClick={() => {
                    useChatStore.getState().removeStagedFile(chatKey, f.id);
                    // The chip and its button are gone: the box keeps the keyboard.
                    area.current?.focus();
                  }}
                  data-remove-staged
                >
                  <CloseIcon size={11} />
                </button>
              </li>
            ))}
          </ul>
        )}

        <div className="composer-box tc-box">
          {!groupMode && (
            <>
              <button
                type="button"
                className="icon-btn tc-attach"
                title="Attach files"
                aria-label="Attach files"
                disabled={busy}
                onClick={() => fileInput.current?.click()}
                data-composer-attach
              >
                <PaperclipIcon size={17} />
              </button>
              <input
                ref={fileInput}
                type="file"
                multiple
                hidden
                tabIndex={-1}
                aria-hidden="true"
                data-composer-file-input
                onChange={(e) => {
                  stage(Array.from(e.target.files ?? []));
                  e.target.value = "";
                  area.current?.focus();
                }}
              />
            </>
          )}
          <textarea
            ref={area}
            className="composer-input tc-input"
            data-composer-input
            rows={1}
            value={text}
            readOnly={busy && !groupMode}
            placeholder={placeholder}
            aria-label={groupMode ? `Message ${group!.groupName}` : `Message ${agentName || "Agent"}`}
            aria-describedby={hintId}
            aria-autocomplete={menuOpen || pickerOpen ? "list" : undefined}
            aria-controls={menuOpen || pickerOpen ? menuId : undefined}
            aria-activedescendant={activeOption}
            spellCheck
            onChange={(e) => {
              const el = e.target;
              const renumbered = renumberList(el.value, el.selectionEnd);
              setMentionDismissedAt(null);
              edit(renumbered, renumbered !== el.value ? { start: el.selectionStart, end: el.selectionEnd } : undefined);
              setCaret(el.selectionEnd);
            }}
            onSelect={(e) => setCaret(e.currentTarget.selectionEnd)}
            onKeyUp={(e) => setCaret(e.currentTarget.selectionEnd)}
            onClick={(e) => setCaret(e.currentTarget.selectionEnd)}
            onKeyDown={onKeyDown}
            onCompositionStart={() => {
              composing.current = true;
            }}
            onCompositionEnd={() => {
              composing.current = false;
            }}
            onPaste={onPaste}
          />
          {showStop && (
            <button
              type="button"
              className="composer-btn is-stop"
              aria-label={stopLabel(group ? group.groupName : null)}
              title={stopTooltip(groupMode)}
              onClick={() => {
                stop();
                area.current?.focus();
              }}
              data-composer-stop
            >
              <StopSquareIcon size={15} />
            </button>
          )}
          {(!showStop || (steering && canSend)) && (
            <button
              type="button"
              className="composer-btn is-send"
              aria-label={sendLabel(group ? group.groupName : null)}
              title={steering ? "Send to the running turn" : sendLabel(group ? group.groupName : null)}
              disabled={!canSend}
              onClick={(e) => {
                send(textRef.current, e);
                // The button disables once the box is empty; the focus stays where the next message is typed.
                area.current?.focus();
              }}
              data-composer-send
            >
              {busy && !groupMode ? <span className="spinner" /> : <ArrowUpIcon size={16} />}
            </button>
          )}
        </div>

        <div className="tc-under" id={hintId}>
          {error && (
            <p className="tc-error" role="alert" {...(groupMode ? { "data-group-send-error": "" } : { "data-composer-error": "" })}>
              {error}
            </p>
          )}
          {groupMode ? (
            <p className="tc-reach" data-group-reach aria-live="polite">
              {reachLine(reach!, group!.groupName)}
            </p>
          ) : (
            <p className={`tc-hint${steering ? " is-steering" : ""}`} data-composer-hint>
              {busy ? "Uploading attachments…" : hint}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
