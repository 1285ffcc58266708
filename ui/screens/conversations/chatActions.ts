// What the chat row menu does and says: rename, archive, unarchive and
// delete, with the failure texts the user reads beside the row.

import { ApiError, errorText } from "../../core/api/base";
import { api } from "../../core/api/catalogue";
import type { ChatRow } from "../../core/api/types";
import { chatRowTitle, liveChatRowKey } from "../../core/chatList";
import { refreshConversations } from "../../core/conversations/useConversations";
import { useChatStore } from "../../core/store";

export const RENAME_MAX = 80;

export function stillAnsweringText(agent: string): string {
  return `${agent} is still answering in this chat. Stop it first.`;
}

function statusOf(err: unknown): number | null {
  return err instanceof ApiError ? err.status : null;
}

/** The daemon's words, else the error's own. */
function detailText(err: unknown): string {
  return errorText(err) || String(err);
}

export function renameFailure(err: unknown, agent: string): string {
  const status = statusOf(err);
  if (status === 422) return "That name can't be used";
  if (status === 409) return `Start ${agent} once, then rename`;
  return detailText(err);
}

export function archiveFailure(err: unknown, agent: string): string {
  if (statusOf(err) === 409) {
    const text = detailText(err);
    if (/^start the agent/i.test(text)) return `Start ${agent} once, then archive`;
    if (/turn is running/i.test(text)) return stillAnsweringText(agent);
    return text;
  }
  return detailText(err);
}

export function deleteFailure(err: unknown, agent: string): string {
  const status = statusOf(err);
  if (status === 409) return stillAnsweringText(agent);
  if (status === 400) return `Start ${agent} to delete chats.`;
  return detailText(err);
}

/** Renames a chat; an unchanged or empty name does nothing. False when nothing was sent. */
export async function renameChatRow(agentId: string, row: ChatRow, title: string): Promise<boolean> {
  const next = title.trim().slice(0, RENAME_MAX);
  if (next === "" || next === chatRowTitle(row) || next === (row.title ?? "").trim()) return false;
  await api.renameChat(agentId, row.id, next);
  refreshConversations();
  return true;
}

/**
 * Archives or unarchives a chat. Archiving the live chat on screen moves to
 * a new desk chat; archiving the read-only view on screen closes it.
 */
export async function setChatArchived(agentId: string, row: ChatRow, archived: boolean): Promise<void> {
  await api.archiveChat(agentId, row.id, archived);
  if (archived) {
    const s = useChatStore.getState();
    const key = liveChatRowKey(agentId, row);
    if (key && (s.activeChatByAgent[agentId] ?? agentId) === key) s.forgetChat(key);
    if (s.activeArchivedChat?.instanceId === row.id) s.setActiveArchivedChat(null);
  }
  refreshConversations();
}

/** After a chat is deleted: its read-only view, when open, closes. */
export function afterChatDeleted(row: ChatRow): void {
  const s = useChatStore.getState();
  if (s.activeArchivedChat?.instanceId === row.id) s.setActiveArchivedChat(null);
  refreshConversations();
}
