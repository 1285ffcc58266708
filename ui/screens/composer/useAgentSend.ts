// Sending from the box under an agent's chat: a plain message, a steer of the
// running turn, or a message with staged files that are uploaded first. A
// send that does not go puts its text (and files) back where it was written.

import { useRef, useState } from "react";
import { api } from "../../core/api/catalogue";
import { agentOfChatKey, sessionSlugOfChatKey } from "../../core/chatKeys";
import { uploadStagedFiles } from "../../core/composer/files";
import { handOver, mergeReturnedText } from "../../core/composer/send";
import { interruptRequested, shouldSteer, steeringApplies, steerTurnWithMessage, type ModifierKeys } from "../../core/composer/steering";
import { activeChatKeyFor, forgetEarlySteerState, useChatStore } from "../../core/store";
import type { BusyMode, MessageAttachment, StagedFile } from "../../core/store/types";
import type { ComposerBox, ComposerSending } from "./useComposerBox";

export interface AgentSendOptions {
  agentId: string;
  /** The send handler: text, agent id, attachments, and the chat key when the user switched chats meanwhile. */
  onSend: (text: string, agentId: string, attachments?: MessageAttachment[], chatKey?: string) => unknown;
  onStop: () => unknown;
  /** The agent's socket is not connected. */
  disabled: boolean;
  /** The agent thinks or streams. */
  generating: boolean;
  busyMode: BusyMode | undefined;
  staged: readonly StagedFile[];
}

const NO_STAGED: StagedFile[] = [];

export function useAgentSend(box: ComposerBox, o: AgentSendOptions): ComposerSending {
  const [busy, setBusy] = useState(false);
  // Read inside sends that outlive the render they started in.
  const liveRef = useRef({ busy: false, options: o });
  const live = liveRef.current;
  live.options = o;

  const markBusy = (on: boolean) => {
    live.busy = on;
    if (box.isMounted()) setBusy(on);
  };

  /** Puts text and files of a send that did not go back where they were written. */
  const handBack = (key: string, sent: string, files: File[], failure: string) => {
    const store = useChatStore.getState();
    if (files.length > 0) store.stageFiles(key, files);
    if (!box.isMounted() || key !== box.shownKey()) {
      store.setDraft(key, mergeReturnedText(sent, store.agentDrafts[key] ?? ""));
      if (box.isMounted()) box.setError(failure);
      return;
    }
    const merged = mergeReturnedText(sent, box.current());
    box.setText(merged, { start: merged.length, end: merged.length });
    box.drafts.schedule(key, merged);
    box.drafts.flush();
    box.setError(failure);
  };

  const steer = (key: string, text: string, modifiers: ModifierKeys) =>
    steerTurnWithMessage(
      {
        steerTurn: (a, request) => api.steerTurn(a, request),
        sendPlain: (t, a, k) => live.options.onSend(t, a, undefined, k),
        addMidTurnUserMessage: (k, m) => useChatStore.getState().addMidTurnUserMessage(k, m),
        forgetEarlySteerState,
        activeChatKey: (a) => activeChatKeyFor(useChatStore.getState(), a),
      },
      {
        agent: agentOfChatKey(key),
        chatKey: key,
        sessionSlug: sessionSlugOfChatKey(key),
        text,
        interrupt: interruptRequested(modifiers),
        busyMode: live.options.busyMode,
      },
    ).then((out) => (out.kind === "sent-plain" ? out.result : undefined));

  const sendText = async (key: string, text: string, modifiers: ModifierKeys) => {
    const store = useChatStore.getState();
    box.drafts.cancel(key);
    store.setDraft(key, "");
    box.setText("", { start: 0, end: 0 });
    box.setError(null);
    const { onSend, generating, busyMode } = live.options;
    const agent = agentOfChatKey(key);
    const failure = await handOver(() => (shouldSteer(text, generating, busyMode) ? steer(key, text, modifiers) : onSend(text, agent)));
    if (failure) handBack(key, text, [], failure);
  };

  // With files: upload them first; the text waits in the box meanwhile.
  const sendWithFiles = async (key: string, text: string, files: readonly StagedFile[]) => {
    const agent = agentOfChatKey(key);
    markBusy(true);
    box.setError(null);
    const batch = files.slice();
    const outcome = await uploadStagedFiles({ upload: (a, f, s) => api.uploadToInbox(a, f, s) }, agent, sessionSlugOfChatKey(key), batch);
    if (!outcome.ok) {
      markBusy(false);
      if (box.isMounted()) box.setError(outcome.error);
      return;
    }
    if (!box.isMounted() || live.options.disabled) {
      markBusy(false);
      return;
    }
    const now = useChatStore.getState();
    now.releaseStagedFiles(key, batch.map((f) => f.id));
    const switched = activeChatKeyFor(now, live.options.agentId) !== key || box.shownKey() !== key;
    box.drafts.cancel(key);
    now.setDraft(key, "");
    if (!switched) box.setText("", { start: 0, end: 0 });
    markBusy(false);
    const failure = await handOver(() => live.options.onSend(text, agent, outcome.attachments, switched ? key : undefined));
    if (failure) handBack(key, text, batch.map((f) => f.file), failure);
  };

  const send = (text: string, modifiers: ModifierKeys = {}) => {
    if (live.busy || !o.agentId) return;
    const store = useChatStore.getState();
    const key = activeChatKeyFor(store, o.agentId);
    const files = store.agentStaged[key] ?? NO_STAGED;
    if (text.trim() === "" && files.length === 0) return;
    if (o.disabled) return;
    if (files.length === 0) void sendText(key, text, modifiers);
    else void sendWithFiles(key, text, files);
  };

  const steering = steeringApplies(o.generating, o.busyMode);
  return {
    send,
    runCommand: (row) => send(row.command),
    /**
     * Stops the turn. What the user has typed meanwhile is filed first, so the
     * stop hands the stopped message back only when the box is really empty.
     */
    stop: () => {
      box.drafts.flush();
      void o.onStop();
    },
    busy,
    uploading: busy,
    canSend: !busy && !o.disabled && (box.text.trim() !== "" || o.staged.length > 0),
    showStop: o.generating,
    steering,
  };
}
