// What each frame of a chat socket does to its chat: one handler per frame
// type or event name, in one table. Every frame first gives the chat's
// watchdog a new window; the frames that show a turn moving on also take the
// provider's retry notice away.

import { MAIN_SESSION_SLUG, isDeskSlug } from "../chatKeys";
import {
  DESKTOP_CHANNEL,
  frameChannel,
  frameName,
  isEvent,
  type EventFrameOf,
  type EventType,
  type ErrorFrame,
  type QuorFrame,
  type TurnAnsweredFrame,
  type TurnCompletedFrame,
  type TurnResultFrame,
} from "../frames";
import { isObject } from "../guards";
import { busyProviderName } from "../settings/runsOn";
import { finalizeMessage, mapMessages, settleRunningTools, stopStreaming } from "../store/messages";
import type { ContextChip, LimitFallbackRequest, Message, PermissionRequest } from "../store/types";
import { briefOf, type ToolCallRecord } from "../toolCalls";
import type { ChatSession } from "./chatSession";
import type { ControllerStore } from "./deps";
import { announceTurnEnd, announceTurnStart } from "./helpers";
import { messageId, type MessagePrefix } from "./ids";
import { finalReplyText, replyForResult, streamingReplyOf } from "./replies";
import { appendLive, liveTextOf, stripLoadSentinels } from "./text";

/** What the handlers need besides the chat itself. */
export interface FrameContext {
  readonly store: Pick<ControllerStore, "getState" | "peekStreamPreview" | "flushStreamPreview">;
  /** Something new to read in the chat: shown when the user is near the bottom. */
  forceScroll(key: string): void;
  /** Something needs the user: the chat scrolls down in any case. */
  attentionScroll(key: string): void;
}

type FrameOfName = { turn_result: TurnResultFrame; error: ErrorFrame } & { [E in EventType]: EventFrameOf<E> };
type FrameName = keyof FrameOfName;
type Handler<F> = (chat: ChatSession, frame: F, ctx: FrameContext) => void;
type ReplyFrame = TurnResultFrame | TurnCompletedFrame | TurnAnsweredFrame;

const BACKGROUND_TASK = /^Background task (done|failed|blocked|timed out|cancelled|lost|started|update):/i;

/** Frames that show the turn moving on (or ending): a provider retry is over. */
const ENDS_RETRY_NOTICE = new Set<FrameName>([
  "turn_result",
  "error",
  "TurnCompleted",
  "TurnAnswered",
  "TurnFailed",
  "TurnCancelled",
  "BridgeError",
  "TextDelta",
  "ToolCall",
]);

/** Frames after which the session runs no turn of this chat any more. */
const ENDS_TURN = new Set<FrameName>(["turn_result", "error", "TurnCompleted", "TurnFailed", "TurnCancelled", "BridgeError"]);

/** Turns one received frame into changes of its chat. */
export function handleFrame(chat: ChatSession, frame: QuorFrame, ctx: FrameContext): void {
  chat.watchdog.noteFrame(isEvent(frame, "ModelRetrying") ? (frame.delay_ms ?? 0) : 0);
  const name = frameName(frame) as FrameName;
  const handler = FRAME_HANDLERS[name] as Handler<QuorFrame> | undefined;
  if (!handler) return;
  if (ENDS_RETRY_NOTICE.has(name)) chat.removeRetryNotice();
  handler(chat, frame, ctx);
  // Lists that showed the session answering read it again now, not at their next poll.
  if (ENDS_TURN.has(name)) announceTurnEnd({ agentId: chat.agent, sessionSlug: frame.session_slug || chat.sessionSlug });
}

const isDesktop = (frame: QuorFrame) => frameChannel(frame) === DESKTOP_CHANNEL;

const FRAME_HANDLERS: { [N in FrameName]: Handler<FrameOfName[N]> } = {
  turn_result: (chat, frame, ctx) => turnFinished(chat, frame, false, ctx),
  TurnCompleted: (chat, frame, ctx) => turnFinished(chat, frame, false, ctx),
  TurnAnswered: (chat, frame, ctx) => turnFinished(chat, frame, true, ctx),

  error(chat, frame, ctx) {
    chat.answered = null;
    chat.settleTools("done");
    chat.endAllStreaming();
    clearPermissions(chat, ctx);
    chat.addSystem(frame.message || "Turn error", "error", "warning");
    chat.settle();
    ctx.forceScroll(chat.key);
  },

  ModelRetrying(chat, frame, ctx) {
    // A lapsed sign-in is not the provider being busy; the turn's own failure says what to do.
    if (frame.error === "authentication_failed") return;
    const provider = busyProviderName(frame.engine);
    chat.showRetryNotice(
      typeof frame.max_attempts === "number"
        ? `${provider} is busy — retrying (attempt ${frame.attempt ?? 1} of ${frame.max_attempts})…`
        : `${provider} is busy — retrying…`,
    );
    ctx.forceScroll(chat.key);
  },

  TurnSteered: (chat, frame, ctx) => steered(chat, frame.steer_id, false, isDesktop(frame), ctx),
  TurnSteerLeft: (chat, frame, ctx) => steered(chat, frame.steer_id, true, isDesktop(frame), ctx),

  TurnStarted(chat, frame) {
    const sessionSlug = frame.session_slug || chat.sessionSlug;
    if (sessionSlug === MAIN_SESSION_SLUG || isDeskSlug(sessionSlug)) {
      announceTurnStart({ agentId: chat.agent, sessionSlug, turnId: frame.turn_id ?? "" });
    }
  },

  TurnCancelled(chat, frame, ctx) {
    chat.answered = null;
    chat.settleTools("cancelled");
    clearPermissions(chat, ctx);
    chat.endAllStreaming();
    if (isDesktop(frame)) chat.settle();
    ctx.forceScroll(chat.key);
  },

  TurnFailed(chat, frame, ctx) {
    const turnId = frame.turn_id;
    if (!turnId) return;
    if (chat.turnSeen(turnId)) {
      chat.takeAnswered(turnId);
      return;
    }
    const now = new Date(chat.now());
    chat.update((list) => {
      const reply = streamingReplyOf(list, turnId);
      if (!reply) return list;
      const next = list.slice();
      next[list.indexOf(reply)] = settleRunningTools(stopStreaming(reply, now), "done", now.getTime());
      return next;
    });
    // A turn of a known conversation can be looked up again; one without cannot, so the user is told.
    if (frame.channel === DESKTOP_CHANNEL && !frame.conversation_id) {
      chat.addSystem("The agent couldn't answer your last message. Send it again.", "error", "warning");
    }
    clearPermissions(chat, ctx);
    if (isDesktop(frame)) chat.settle();
    chat.rememberTurn(turnId);
    ctx.forceScroll(chat.key);
  },

  PermissionRequest(chat, frame, ctx) {
    if (!frame.tool_use_id) return;
    const request: PermissionRequest = {
      event_type: frame.event_type,
      turn_id: frame.turn_id,
      tool_use_id: frame.tool_use_id,
      tool_name: frame.tool_name ?? "tool",
      input_summary: frame.input_summary ?? "",
      tool_input: frame.tool_input ?? {},
      timestamp: frame.timestamp,
    };
    ctx.store.getState().addPermissionRequest(chat.key, request);
    ctx.attentionScroll(chat.key);
  },

  PermissionResolved(chat, frame, ctx) {
    if (frame.tool_use_id) ctx.store.getState().removePermissionRequest(chat.key, frame.tool_use_id);
  },

  LimitFallbackRequest(chat, frame, ctx) {
    if (!frame.request_id) return;
    const request: LimitFallbackRequest = {
      event_type: frame.event_type,
      turn_id: frame.turn_id,
      request_id: frame.request_id,
      reset_hint: frame.reset_hint ?? null,
      message: frame.message ?? "",
      timestamp: frame.timestamp,
    };
    ctx.store.getState().addLimitFallbackRequest(chat.key, request);
    ctx.attentionScroll(chat.key);
  },

  TextDelta(chat, frame, ctx) {
    // Text of a sub-task is not part of the reply.
    if (!frame.text || frame.sidechain === true) return;
    textDelta(chat, frame.text, frame.turn_id, isDesktop(frame), ctx);
  },

  TextBlock() {},
  SystemInfo() {},

  ToolCall(chat, frame, ctx) {
    ctx.store.flushStreamPreview();
    const name = frame.tool_name || "tool";
    const input = isObject(frame.tool_input) ? frame.tool_input : undefined;
    const call: ToolCallRecord = { name, status: "running", brief: briefOf(name, input), startedAt: chat.now() };
    if (frame.tool_use_id) call.toolUseId = frame.tool_use_id;
    if (input) call.input = input;
    if (frame.parent_tool_use_id) call.parentToolUseId = frame.parent_tool_use_id;
    appendToReply(chat, frame.turn_id, "tools", (m) => {
      const placed = { ...call };
      // A top-level call stands where the reply's text had got to.
      if (!call.parentToolUseId) placed.textAt = stripLoadSentinels(m.streamPreview ?? "").length;
      return { ...m, toolCalls: [...(m.toolCalls ?? []), placed] };
    });
    ctx.forceScroll(chat.key);
  },

  ToolResult(chat, frame) {
    const { tool_use_id: toolUseId, tool_name: toolName } = frame;
    const status = frame.is_error === true ? "error" : "done";
    const matches = (c: ToolCallRecord) =>
      c.status === "running" && (toolUseId ? c.toolUseId === toolUseId : !!toolName && c.name === toolName);
    const now = chat.now();
    chat.update((list) => {
      const at = list.findIndex((m) => m.toolCalls?.some(matches));
      if (at < 0) return list;
      const m = list[at];
      const next = list.slice();
      next[at] = { ...m, toolCalls: m.toolCalls!.map((c) => (matches(c) ? { ...c, status, endedAt: now } : c)) };
      return next;
    });
  },

  ContextInjected(chat, frame, ctx) {
    const chip: ContextChip = {
      sourcePath: frame.source_path ?? "",
      reason: frame.reason ?? "",
      ok: frame.ok !== false,
      detail: frame.detail ?? "",
      kind: frame.kind === "read" ? "read" : "load",
    };
    appendToReply(chat, frame.turn_id, "inject", (m) => ({ ...m, contextChips: [...(m.contextChips ?? []), chip] }));
    ctx.forceScroll(chat.key);
  },

  // Lifecycle and configuration notices without a session belong to the agent's main chat.
  AgentLifecycle(chat, frame, ctx) {
    if (!chat.isMain && !frame.session_slug) return;
    const text = frame.detail || (frame.state ? `Agent ${frame.state}` : "Agent event");
    chat.addSystem(text, BACKGROUND_TASK.test(text) ? "task" : "lifecycle");
    ctx.forceScroll(chat.key);
  },

  ConfigReloaded(chat, frame, ctx) {
    if (!chat.isMain && !frame.session_slug) return;
    const text = Array.isArray(frame.changes) ? `Config reloaded: ${frame.changes.join(", ")}` : "Config reloaded: config updated";
    chat.addSystem(text, "config");
    ctx.forceScroll(chat.key);
  },

  AuthFallbackEngaged(chat, frame, ctx) {
    chat.addSystem(frame.message || "Subscription unavailable — continuing on your API key (token billing).", "auth_fallback", "billing");
    ctx.forceScroll(chat.key);
  },

  AuthFallbackUnavailable(chat, frame, ctx) {
    chat.addSystem(
      frame.message || "Subscription unavailable and no fallback API key is set. Add one in Settings to continue.",
      "auth_fallback_unavailable",
      "warning",
    );
    ctx.forceScroll(chat.key);
  },

  LimitFallbackEngaged(chat, frame, ctx) {
    clearLimitQuestionsOfTurn(chat, frame.turn_id, ctx);
    chat.addSystem(frame.message || "Running on API key (usage limit reached).", "limit_fallback", "billing");
  },

  SessionLimitReached: (chat, frame, ctx) => clearLimitQuestionsOfTurn(chat, frame.turn_id, ctx),

  LimitFallbackUnavailable(chat, frame) {
    chat.addSystem(
      frame.message || "Usage limit reached and no fallback API key is set. Add one in Settings to continue.",
      "limit_fallback_unavailable",
      "warning",
    );
  },

  BridgeCompleted(chat, frame, ctx) {
    if (typeof frame.model === "string") ctx.store.getState().noteRanModel(chat.agent, frame.model);
  },

  BridgeError(chat, frame, ctx) {
    if (isDesktop(frame)) chat.settle();
    const now = new Date(chat.now());
    chat.update((list) =>
      mapMessages(list, (m) => (m.role === "assistant" && m.streaming ? finalizeMessage(m, undefined, undefined, now) : m)),
    );
    chat.liveTexts.clear();
    chat.settleTools("done");
    clearPermissions(chat, ctx);
    chat.addSystem(frame.message || "Bridge error", "bridge_err", "warning");
    ctx.forceScroll(chat.key);
  },
};

function clearPermissions(chat: ChatSession, ctx: FrameContext): void {
  ctx.store.getState().clearPermissionRequests(chat.key);
}

function clearLimitQuestionsOfTurn(chat: ChatSession, turnId: string | undefined, ctx: FrameContext): void {
  const state = ctx.store.getState();
  const questions = state.agentPendingLimitFallbacks[chat.key];
  if (!questions) return;
  for (const q of Object.values(questions)) {
    if (!turnId || !q.turn_id || q.turn_id === turnId) state.removeLimitFallbackRequest(chat.key, q.request_id);
  }
}

function steered(chat: ChatSession, steerId: string | undefined, left: boolean, desktop: boolean, ctx: FrameContext): void {
  if (!steerId) return;
  ctx.store.getState().setSteerState(chat.key, steerId, left ? "left" : "taken");
  // A message left for later starts a turn of its own.
  if (left && desktop) {
    chat.setThinking(true);
    chat.watchdog.start();
  }
}

/** A finished reply of a turn the demo engine answered says so. */
function demoMarked(m: Message, frame: { demo?: boolean }): Message {
  return frame.demo === true ? { ...m, demo: true } : m;
}

function turnFinished(chat: ChatSession, frame: ReplyFrame, answered: boolean, ctx: FrameContext): void {
  const turnId = frame.turn_id || undefined;
  const desktop = isDesktop(frame);
  let closesAnswered = false;
  if (!answered) {
    const marker = chat.takeAnswered(turnId);
    closesAnswered = !!marker && !marker.superseded;
  }

  // The reply was already finalized (a "turn_result" and a "TurnCompleted" for one turn, or an answer).
  if (chat.turnSeen(turnId)) {
    if (!answered && closesAnswered && desktop) chat.settle();
    return;
  }
  if (turnId) chat.rememberTurn(turnId);
  if (frame.conversation_id) chat.conversationId = frame.conversation_id;

  const response = typeof frame.response === "string" ? frame.response : "";
  const now = new Date(chat.now());
  let found = false;
  chat.update((list) => {
    const reply = replyForResult(list, turnId);
    if (!reply) return list;
    found = true;
    const final = finalReplyText(list, reply, response, turnId, frame.tool_text_at);
    const withText = final.text !== "" ? { ...reply, content: final.text } : reply;
    const next = list.slice();
    next[list.indexOf(reply)] = demoMarked(finalizeMessage(withText, frame.answer || undefined, final.offsets, now), frame);
    return next;
  });
  // This chat's replies only: other chats keep streaming from their cached tails.
  chat.liveTexts.clear();
  if (!found && response !== "") {
    const m: Message = { id: messageId("assistant"), role: "assistant", content: response, timestamp: now, streaming: false };
    if (turnId) m.turnId = turnId;
    if (frame.answer) m.answer = frame.answer;
    chat.addMessage(demoMarked(m, frame));
  }

  chat.settleTools("done");
  clearPermissions(chat, ctx);
  if (!answered && desktop) {
    chat.setThinking(false);
    chat.watchdog.stop();
  }
  if (desktop) chat.turnOver();
  ctx.forceScroll(chat.key);
  // The reply is final but the turn still works: thinking stays until it ends.
  if (answered) chat.answered = { turnId, at: chat.now(), superseded: false };
}

function textDelta(chat: ChatSession, text: string, turnId: string | undefined, desktop: boolean, ctx: FrameContext): void {
  const reply = streamingReplyOf(chat.messages(), turnId);
  if (reply) {
    const current = ctx.store.peekStreamPreview(reply.id) ?? reply.streamPreview ?? "";
    const cached = chat.liveTexts.get(reply.id);
    const live = cached && cached.text === current ? cached : liveTextOf(current);
    const next = appendLive(live, text);
    chat.liveTexts.set(reply.id, next);
    ctx.store.getState().updateStreamPreviewInAgent(chat.key, reply.id, next.text);
    return;
  }
  const now = new Date(chat.now());
  const m: Message = {
    id: messageId("assistant"),
    role: "assistant",
    content: "",
    streamPreview: text,
    streaming: true,
    streamingStartTime: now,
    timestamp: now,
  };
  if (turnId) m.turnId = turnId;
  chat.addMessage(m);
  if (desktop) {
    // The streaming message replaces the thinking indicator; the watchdog keeps
    // watching, so a reply that stalls part-way is noticed too.
    chat.setThinking(false);
    if (!chat.watchdog.active) chat.watchdog.start();
  }
  ctx.forceScroll(chat.key);
}

/** Applies `change` to the turn's streaming reply, or starts one holding only that change. */
function appendToReply(chat: ChatSession, turnId: string | undefined, prefix: MessagePrefix, change: (m: Message) => Message): void {
  chat.update((list) => {
    const reply = streamingReplyOf(list, turnId);
    if (reply) {
      const next = list.slice();
      next[list.indexOf(reply)] = change(reply);
      return next;
    }
    const now = new Date(chat.now());
    const fresh: Message = { id: messageId(prefix), role: "assistant", content: "", streaming: true, streamingStartTime: now, timestamp: now };
    if (turnId) fresh.turnId = turnId;
    return [...list, change(fresh)];
  });
}
