// Finding the reply a frame belongs to, and the final text of a reply that
// was split by steering messages.

import type { Message } from "../store/types";
import { stripLoadSentinels } from "./text";

// Streamed text arrives many times a second while a chat may hold hundreds of
// messages: the positions of streaming replies are worked out once per list
// (lists are replaced, never changed in place) instead of once per piece.
const streamingIndex = new WeakMap<Message[], number[]>();

function streamingPositions(list: Message[]): number[] {
  let found = streamingIndex.get(list);
  if (!found) {
    found = [];
    for (let i = 0; i < list.length; i++) {
      if (list[i].role === "assistant" && list[i].streaming) found.push(i);
    }
    streamingIndex.set(list, found);
  }
  return found;
}

/** Streaming assistant messages, in list order. */
export function streamingReplies(list: Message[]): Message[] {
  return streamingPositions(list).map((i) => list[i]);
}

/**
 * The streaming reply of a turn: with a turn id, the first streaming
 * assistant message of that turn, else the first one without a turn id;
 * without a turn id, the first streaming assistant message.
 */
export function streamingReplyOf(list: Message[], turnId?: string): Message | undefined {
  const positions = streamingPositions(list);
  if (!turnId) return positions.length > 0 ? list[positions[0]] : undefined;
  let untagged: Message | undefined;
  for (const i of positions) {
    const m = list[i];
    if (m.turnId === turnId) return m;
    if (!m.turnId && !untagged) untagged = m;
  }
  return untagged;
}

/** The reply a turn result finalizes. */
export function replyForResult(list: Message[], turnId?: string): Message | undefined {
  if (!turnId) return streamingReplyOf(list);
  const streaming = streamingPositions(list).map((i) => list[i]);
  return (
    streaming.find((m) => m.turnId === turnId) ??
    list.find((m) => m.role === "assistant" && m.turnId === turnId) ??
    streaming.find((m) => !m.turnId)
  );
}

export function lastStreamingReply(list: Message[]): Message | undefined {
  const positions = streamingPositions(list);
  return positions.length > 0 ? list[positions[positions.length - 1]] : undefined;
}

function codePointCount(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

/**
 * The text a reply message should end with. The turn's `response` holds the
 * whole reply, including what frozen segments before this message already
 * show; that part is cut off and the tool offsets are moved along with it.
 */
export function finalReplyText(
  list: Message[],
  reply: Message,
  response: string,
  turnId: string | undefined,
  offsets: Record<string, number> | undefined,
): { text: string; offsets: Record<string, number> | undefined } {
  if (reply.frozenSegment) return { text: response, offsets };
  const at = list.indexOf(reply);
  let rest = response;
  for (let i = 0; i < at; i++) {
    const m = list[i];
    if (m.role !== "assistant" || !m.frozenSegment) continue;
    if (turnId && m.turnId !== turnId) continue;
    const segment = stripLoadSentinels(m.streamPreview || m.content).trim();
    if (segment === "") continue;
    const lead = rest.trimStart();
    if (!lead.startsWith(segment)) return { text: response, offsets };
    rest = lead.slice(segment.length).trimStart();
  }
  if (rest === response) return { text: response, offsets };
  const cut = codePointCount(response) - codePointCount(rest);
  let moved: Record<string, number> | undefined;
  if (offsets) {
    moved = {};
    for (const [id, n] of Object.entries(offsets)) moved[id] = Math.max(0, n - cut);
  }
  return { text: rest, offsets: moved };
}
