// Converts a chat's stored history (as the daemon keeps it) into messages.

import { parseStamp } from "../chatKeys";
import { isObject } from "../guards";
import type { HistoryMessage } from "../api/types";
import type { Message } from "../store/types";
import { briefOf, type ToolCallRecord } from "../toolCalls";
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
 * User and assistant messages of a history page, oldest first. A message
 * without a readable time takes the time of the one before it.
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
    const at = parseStamp(entry.created_at) ?? previous;
    previous = at;
    const rawId = entry.message_id;
    const id = typeof rawId === "string" || typeof rawId === "number" ? String(rawId) : `history_${index}`;
    const message: Message = { id, role, content, timestamp: new Date(at) };
    if (toolCalls.length > 0) message.toolCalls = toolCalls;
    if (role === "assistant" && entry.demo === true) message.demo = true;
    out.push(message);
  });
  return out;
}
