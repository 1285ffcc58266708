// The one box under a chat or a group: its text and caret, the draft it
// keeps per chat, the line of error under it, its height, and its focus.
// Sending is not done here: useAgentSend and useGroupSend work over this box.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { createDraftSaver, type DraftSaver } from "../../core/composer/drafts";
import type { SlashCommand } from "../../core/composer/commands";
import { renumberList, type EditState } from "../../core/composer/editing";
import type { ModifierKeys } from "../../core/composer/steering";
import { useChatStore } from "../../core/store";

export const BOX_MIN_HEIGHT = 48;
export const BOX_MAX_HEIGHT = 128;

export interface Selection {
  start: number;
  end: number;
}

export interface ComposerBox {
  area: RefObject<HTMLTextAreaElement | null>;
  text: string;
  caret: number;
  setCaret: (caret: number) => void;
  /** The text as it is now, also inside a send that began renders ago. */
  current: () => string;
  /** The chat whose draft the box shows now ("" without drafts). */
  shownKey: () => string;
  isMounted: () => boolean;
  drafts: DraftSaver;
  /** Shows a text (and a selection), without filing it as a draft. */
  setText: (value: string, selection?: Selection) => void;
  /** An edit by the user: shown at once, filed as the chat's draft after a pause. */
  edit: (value: string, selection?: Selection) => void;
  /** A writing aid's result, with an ordered list renumbered. */
  applyEdit: (next: EditState) => void;
  /** What the user typed, as the text field reports it. */
  input: (el: HTMLTextAreaElement) => void;
  readSelection: () => EditState;
  error: string | null;
  setError: (error: string | null) => void;
  focus: () => void;
}

/** What a send hook gives the box: the same for an agent's chat and a group. */
export interface ComposerSending {
  send: (text: string, modifiers?: ModifierKeys) => void;
  /** A command the menu sends at once (Enter on a row without arguments). */
  runCommand: (row: SlashCommand) => void;
  stop: () => void;
  busy: boolean;
  /** Files are going up: the box holds its text until they are. */
  uploading: boolean;
  canSend: boolean;
  /** The Stop button shows (and, while steering, Send beside it). */
  showStop: boolean;
  /** Enter steers the running turn instead of starting a new one. */
  steering: boolean;
}

export interface ComposerBoxOptions {
  /** The chat whose draft the box keeps, or "" for a box without drafts (a group's). */
  draftKey: string;
  /** The box takes the focus whenever this changes (another chat, another room). */
  focusKey: string;
  /** Text the controller hands back after a stop, and its consumed callback. */
  restoreText?: string | null;
  onRestoreConsumed?: () => void;
}

const draftOf = (key: string) => (key ? useChatStore.getState().agentDrafts[key] ?? "" : "");

export function useComposerBox({ draftKey, focusKey, restoreText, onRestoreConsumed }: ComposerBoxOptions): ComposerBox {
  const [text, setTextState] = useState(() => draftOf(draftKey));
  const [caret, setCaret] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const mounted = useRef(true);
  const textRef = useRef(text);
  const keyRef = useRef(draftKey);
  const pendingSelection = useRef<Selection | null>(null);

  const drafts = useMemo(() => createDraftSaver((key, value) => useChatStore.getState().setDraft(key, value)), []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      drafts.flush();
    };
  }, [drafts]);

  const setText = useCallback((value: string, selection?: Selection) => {
    textRef.current = value;
    setTextState(value);
    // A selection asked for with a text equal to the shown one is never applied (nothing re-renders);
    // text typed without one keeps the box's own caret instead of taking that stale one later.
    pendingSelection.current = selection ?? null;
    if (selection) setCaret(selection.end);
  }, []);

  const edit = useCallback(
    (value: string, selection?: Selection) => {
      setText(value, selection);
      if (keyRef.current) drafts.schedule(keyRef.current, value);
    },
    [drafts, setText],
  );

  // Another chat: the pending draft goes to the chat it was typed in, the new chat's draft shows.
  useLayoutEffect(() => {
    if (keyRef.current === draftKey) return;
    drafts.flush();
    keyRef.current = draftKey;
    const draft = draftOf(draftKey);
    setText(draft, { start: draft.length, end: draft.length });
    setError(null);
  }, [draftKey, drafts, setText]);

  // The box follows what the user looks at, but never pulls the focus out of
  // a dialog that is open over it (creating an agent switches chats).
  useEffect(() => {
    if (document.querySelector('[aria-modal="true"]')) return;
    area.current?.focus();
  }, [focusKey]);

  // Text handed back after a stop goes only into an empty box; otherwise what
  // the user has typed since stays, and stays their draft.
  useEffect(() => {
    if (!restoreText) return;
    const current = textRef.current;
    if (current.trim() === "") {
      drafts.cancel();
      setText(restoreText, { start: restoreText.length, end: restoreText.length });
      area.current?.focus();
    } else if (keyRef.current) {
      drafts.schedule(keyRef.current, current);
      drafts.flush();
    }
    onRestoreConsumed?.();
  }, [restoreText, onRestoreConsumed, drafts, setText]);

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

  const readSelection = (): EditState => {
    const el = area.current;
    const value = textRef.current;
    return { text: value, start: el?.selectionStart ?? value.length, end: el?.selectionEnd ?? value.length };
  };

  return {
    area,
    text,
    caret,
    setCaret,
    current: () => textRef.current,
    shownKey: () => keyRef.current,
    isMounted: () => mounted.current,
    drafts,
    setText,
    edit,
    applyEdit: (next) => edit(renumberList(next.text, next.end), { start: next.start, end: next.end }),
    input: (el) => {
      const renumbered = renumberList(el.value, el.selectionEnd);
      edit(renumbered, renumbered !== el.value ? { start: el.selectionStart, end: el.selectionEnd } : undefined);
      setCaret(el.selectionEnd);
    },
    readSelection,
    error,
    setError,
    focus: () => area.current?.focus(),
  };
}
