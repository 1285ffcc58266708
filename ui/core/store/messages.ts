// Pure operations on message records and message lists. Every function
// returns the input object itself when nothing changes, so the store can skip
// updates and the screens skip re-renders.

import { codePointOffsetToIndex, stripLoadSentinels } from "../connection/text";
import type { ToolCallRecord, ToolCallStatus } from "../toolCalls";
import type { Message } from "./types";

/**
 * The text a message shows once it no longer streams: its content, or, when a
 * reply stopped before its final text arrived, what was streamed so far
 * (without load markers) so a stop, a failure or a reload never blanks it.
 */
export function settledContent(m: Message): string {
  if (m.content.trim() !== "" || !m.streamPreview) return m.content;
  return stripLoadSentinels(m.streamPreview);
}

/**
 * A message that no longer streams keeps its text once: the live output it was
 * drawn from while streaming is let go as soon as the content says the same or
 * more (a long reply would otherwise be held twice for the life of the page).
 */
function settle(m: Message, content: string, fields: Partial<Message>): Message {
  const next: Message = { ...m, ...fields, content, streaming: false };
  if (content) next.streamingContent = content;
  else delete next.streamingContent;
  if (content.trim() !== "") delete next.streamPreview;
  return next;
}

/** Ends streaming: the content is kept (see `settledContent`) and also recorded as `streamingContent`. */
export function stopStreaming(m: Message, now: Date): Message {
  return settle(m, settledContent(m), { timestamp: now });
}

/** A streaming assistant message cut off by a steering message. */
export function freezeSegment(m: Message): Message {
  return settle(m, settledContent(m), { frozenSegment: true });
}

/**
 * Finalizes a reply. `offsets` (tool-use id → code-point offset into the
 * content) re-place the top-level tool calls; a call without an offset loses
 * its position.
 */
export function finalizeMessage(
  m: Message,
  answer: string | undefined,
  offsets: Record<string, number> | undefined,
  now: Date,
): Message {
  const next = stopStreaming(m, now);
  if (answer) next.answer = answer;
  else delete next.answer;
  if (offsets && next.toolCalls) {
    next.toolCalls = next.toolCalls.map((call) => {
      if (call.parentToolUseId || !call.toolUseId) return call;
      const at = offsets[call.toolUseId];
      const placed: ToolCallRecord = { ...call };
      if (typeof at === "number" && Number.isFinite(at)) placed.textAt = codePointOffsetToIndex(next.content, at);
      else delete placed.textAt;
      return placed;
    });
  }
  return next;
}

/** Sets the status of every running tool call; `endedAt` is kept when already set. */
export function settleRunningTools(m: Message, status: ToolCallStatus, now: number): Message {
  if (!m.toolCalls || !m.toolCalls.some((c) => c.status === "running")) return m;
  return {
    ...m,
    toolCalls: m.toolCalls.map((c) =>
      c.status === "running" ? { ...c, status, endedAt: c.endedAt ?? now } : c,
    ),
  };
}

/** Maps every message; returns the same list when no message changed. */
export function mapMessages(list: Message[], fn: (m: Message, index: number) => Message): Message[] {
  let out: Message[] | null = null;
  for (let i = 0; i < list.length; i++) {
    const m = list[i];
    const n = fn(m, i);
    if (n !== m) {
      if (!out) out = list.slice();
      out[i] = n;
    }
  }
  return out ?? list;
}

export function indexOfMessage(list: Message[], id: string): number {
  for (let i = list.length - 1; i >= 0; i--) if (list[i].id === id) return i;
  return -1;
}

export function hasConversation(list: Message[] | undefined): boolean {
  return !!list && list.some((m) => m.role === "user" || m.role === "assistant");
}

export type ConnectionNoticeKind = "connected" | "disconnected" | "reconnected";

// Ids the chat-session controller gives its socket status notices ("<kind>_<ms>_<counter>").
const CONNECTION_NOTICE_ID = /^(connected|disconnected|reconnected)_\d+_[0-9a-z]+$/;

/**
 * Which socket status notice a message is ("Connected", "Disconnected: …",
 * "Reconnected"), or null. These describe the page's own connection, so they
 * are shown while it lives but never saved: otherwise every reload would add
 * one more "Connected" line to the transcript.
 */
export function connectionNoticeKind(m: Message): ConnectionNoticeKind | null {
  if (m.role !== "system") return null;
  const match = CONNECTION_NOTICE_ID.exec(m.id);
  return match ? (match[1] as ConnectionNoticeKind) : null;
}
