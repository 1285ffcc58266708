// Bringing a live chat's older messages back from the daemon so that a match
// far up the conversation can be shown: everything from just above it to what
// the chat already holds, so the chat stays whole with no gap in it.

import type { ConversationMatch, HistoryOptions } from "../api/types";
import { historyToMessages, mergeHistory } from "../connection/history";
import { lowestSeq, readHistoryPage } from "../conversations/transcript";
import type { Message } from "../store/types";

/** Messages shown above a match that is brought back, for its context. */
export const CONTEXT_ABOVE = 3;
/** The most asked for at once. */
export const BACK_PAGE = 1000;

export interface LiveChatDeps {
  getHistory(conversationId: string, options: HistoryOptions): Promise<unknown>;
  /** Changes the chat's messages in the store. */
  update(change: (list: Message[]) => Message[]): void;
  now(): number;
}

/**
 * Loads the stored messages from `CONTEXT_ABOVE` above `seq` up to `loadedFrom`
 * (the lowest seq already brought back; null when none was: up to the end)
 * and merges them into the chat. Returns the lowest seq now held, or
 * `loadedFrom` when nothing older came.
 */
export async function bringBack(conversationId: string, seq: number, loadedFrom: number | null, deps: LiveChatDeps): Promise<number | null> {
  const after = Math.max(0, seq - CONTEXT_ABOVE - 1);
  if (loadedFrom !== null && loadedFrom <= after + 1) return loadedFrom;
  let before = loadedFrom;
  const pages: unknown[][] = [];
  let lowest: number | null = loadedFrom;
  for (;;) {
    const options: HistoryOptions = { afterSeq: after, limit: BACK_PAGE, includeTools: true };
    if (before === null) options.latest = true;
    else options.beforeSeq = before;
    const page = readHistoryPage(await deps.getHistory(conversationId, options));
    if (page.length === 0) break;
    pages.unshift(page);
    lowest = lowestSeq(page);
    if (lowest === null || lowest <= after + 1 || page.length < BACK_PAGE) break;
    before = lowest;
  }
  if (pages.length === 0) return loadedFrom;
  const loaded = historyToMessages(pages.flat(), deps.now());
  deps.update((list) => mergeHistory(list, loaded));
  return lowest;
}

/**
 * The message of the chat that a match stands for: the one with its id (loaded
 * from the daemon), else the one of its turn and role (streamed on this page).
 * A user's message streamed here without its turn is the one right before its
 * turn's reply.
 */
export function messageForMatch(list: readonly Message[], match: ConversationMatch): string | null {
  if (match.message_id) {
    const byId = list.find((m) => m.id === match.message_id);
    if (byId) return byId.id;
  }
  if (!match.turn_id) return null;
  const byTurn = list.find((m) => m.turnId === match.turn_id && m.role === match.role);
  if (byTurn) return byTurn.id;
  if (match.role === "user") {
    const reply = list.findIndex((m) => m.turnId === match.turn_id && m.role === "assistant");
    for (let i = reply - 1; i >= 0; i--) if (list[i].role === "user") return list[i].id;
  }
  return null;
}
