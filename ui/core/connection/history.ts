// Converts a chat's stored history (as the daemon keeps it) into messages.

import { parseStamp } from "../chatKeys";
import { isObject } from "../guards";
import type { HistoryMessage } from "../api/types";
import type { Message } from "../store/types";
import { briefOf, type ToolCallRecord } from "../toolCalls";
import { isHiddenGreeting } from "./helpers";
import { codePointOffsetToIndex } from "./text";

/** The tool calls stored with one history message. */
export function historyToolCalls(message: Pick<HistoryMessage, "content" | "tools">): ToolCallRecord[] {
  const content = typeof message.content === "string" ? message.content : "";
  if (!Array.isArray(message.tools)) return [];
  const calls: ToolCallRecord[] = [];
  for (const tool of message.tools as unknown[]) {
    if (!isObject(tool) || typeof tool.name !== "string" || tool.name === "") continue;
    const input = isObject(tool.input) ? tool.input : undefined;
    const call: ToolCallRecord = {
      name: tool.name,
      status: tool.status === "error" ? "error" : "done",
      brief: briefOf(tool.name, input),
    };
    if (typeof tool.id === "string" && tool.id !== "") call.toolUseId = tool.id;
    if (input) call.input = input;
    if (typeof tool.parent === "string" && tool.parent !== "") call.parentToolUseId = tool.parent;
    if (typeof tool.text_at === "number" && Number.isFinite(tool.text_at)) {
      call.textAt = codePointOffsetToIndex(content, tool.text_at);
    }
    calls.push(call);
  }
  return calls;
}

/**
 * User and assistant messages of a history page, oldest first, without the
 * hidden greeting a new agent was sent. A message without a readable time
 * takes the time of the one before it.
 */
export function historyToMessages(history: unknown, now: number = Date.now()): Message[] {
  if (!Array.isArray(history)) return [];
  const out: Message[] = [];
  let previous = now;
  history.forEach((entry: unknown, index) => {
    if (!isObject(entry)) return;
    const role = entry.role;
    if (role !== "user" && role !== "assistant") return;
    const content = typeof entry.content === "string" ? entry.content : "";
    const toolCalls =
      role === "assistant" ? historyToolCalls({ content, tools: entry.tools as HistoryMessage["tools"] }) : [];
    if (content.trim() === "" && toolCalls.length === 0) return;
    if (role === "user" && isHiddenGreeting(content)) return;
    const at = parseStamp(entry.created_at) ?? previous;
    previous = at;
    const rawId = entry.message_id;
    const id = typeof rawId === "string" || typeof rawId === "number" ? String(rawId) : `history_${index}`;
    const message: Message = { id, role, content, timestamp: new Date(at) };
    if (typeof entry.turn_id === "string" && entry.turn_id !== "") message.turnId = entry.turn_id;
    if (toolCalls.length > 0) message.toolCalls = toolCalls;
    if (role === "assistant" && entry.demo === true) message.demo = true;
    out.push(message);
  });
  return out;
}

/**
 * Whether a message of this page stands for one the daemon holds: it has its
 * id (loaded before), it is a reply of the same turn, or it is a message the
 * user sent with the same text (the page's own carry no turn id; one loaded
 * before must have the same turn).
 */
function standsFor(mine: Message, theirs: Message): boolean {
  if (mine.id === theirs.id) return true;
  if (mine.role !== theirs.role) return false;
  if (mine.role === "assistant") return !!mine.turnId && mine.turnId === theirs.turnId;
  if (mine.role !== "user" || (mine.turnId && mine.turnId !== theirs.turnId)) return false;
  return mine.content.trim() === theirs.content.trim();
}

/**
 * What the daemon holds of a chat, merged into what this page already shows
 * (saved from an earlier visit, or streamed just now). Every local message
 * stays, in its order; a daemon message is added only when no local message
 * stands for it, right after the local message that stands for the daemon
 * message before it.
 *
 * The two lists are aligned as a diff is (the longest run of pairs in the same
 * order), so a repeated "yes" pairs with the one of its turn, and a message
 * between a steered reply's parts stays where it is. Where a pairing could go
 * either way, the later local message is taken: the daemon's page is the chat's
 * latest messages, so what it shares with the page is the page's end. A reply
 * of a turn the page already has is never added a second time. A finished local
 * reply that the daemon holds longer (it went on after the page closed) takes
 * the daemon's text. Returns `local` itself when nothing changes.
 */
export function mergeHistory(local: Message[], loaded: Message[]): Message[] {
  if (loaded.length === 0) return local;
  const rows = loaded.length;
  const width = local.length + 1;
  // longest[i * width + j]: pairs in the best alignment of loaded[0, i) with local[0, j).
  const longest = new Uint16Array((rows + 1) * width);
  for (let i = 1; i <= rows; i++) {
    for (let j = 1; j < width; j++) {
      longest[i * width + j] = standsFor(local[j - 1], loaded[i - 1])
        ? longest[(i - 1) * width + j - 1] + 1
        : Math.max(longest[(i - 1) * width + j], longest[i * width + j - 1]);
    }
  }
  // Walking back from both ends pairs each daemon message with the latest local one it can.
  const pairedWith = new Array<number>(rows).fill(-1);
  for (let i = rows, j = width - 1; i > 0 && j > 0; ) {
    if (standsFor(local[j - 1], loaded[i - 1])) pairedWith[--i] = --j;
    else if (longest[(i - 1) * width + j] >= longest[i * width + j - 1]) i--;
    else j--;
  }

  const ids = new Set(local.map((m) => m.id));
  const repliedTurns = new Set(local.flatMap((m) => (m.role === "assistant" && m.turnId ? [m.turnId] : [])));
  const out: Message[] = [];
  let next = 0;
  let changed = false;
  loaded.forEach((theirs, i) => {
    const at = pairedWith[i];
    if (at >= 0) {
      while (next < at) out.push(local[next++]);
      const mine = completedReply(local, at, theirs);
      if (mine !== local[at]) changed = true;
      out.push(mine);
      next = at + 1;
    } else if (!ids.has(theirs.id) && !(theirs.role === "assistant" && theirs.turnId && repliedTurns.has(theirs.turnId))) {
      out.push(theirs);
      changed = true;
    }
  });
  while (next < local.length) out.push(local[next++]);
  return changed ? out : local;
}

/** The local reply at `at`, with the daemon's text when that is the same reply gone further. */
function completedReply(local: Message[], at: number, h: Message): Message {
  const m = local[at];
  if (m.role !== "assistant" || m.streaming || m.frozenSegment) return m;
  const segments = local.filter((x) => x.role === "assistant" && x.turnId === h.turnId);
  if (segments.length > 1) return m;
  const have = m.content.trim();
  const full = h.content.trim();
  if (full.length <= have.length || !full.startsWith(have)) return m;
  const next: Message = { ...m, content: h.content };
  if (!m.toolCalls?.length && h.toolCalls?.length) next.toolCalls = h.toolCalls;
  return next;
}
