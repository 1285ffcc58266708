// Opening a found message where it lives: a live chat opens with its find bar
// on that message, a read-only transcript (an archived chat, another channel's
// session, a routine's run) and a room open at that message, marked.

import type { SearchResult } from "../api/types";
import { chatKeyOf, isDeskSlug, MAIN_SESSION_SLUG } from "../chatKeys";
import { useChatStore } from "../store";
import { useSearchUi } from "./state";

function liveChatKey(result: SearchResult): string | null {
  const slug = result.session_slug;
  if (!result.agent || !result.live || !slug || !(slug === MAIN_SESSION_SLUG || isDeskSlug(slug))) return null;
  return chatKeyOf(result.agent, slug);
}

export function openResult(result: SearchResult, query: string, words: string[]): void {
  const store = useChatStore.getState();
  const ui = useSearchUi.getState();
  ui.closePalette();
  if (result.kind === "room" && result.room_id) {
    const room = store.rooms[result.room_id];
    if (room && room.kind !== "group") store.openRoom(result.room_id);
    else store.setActiveRoom(result.room_id);
    ui.show({ where: { roomId: result.room_id }, seq: result.seq, messageId: null, words });
    return;
  }
  if (!result.agent) return;
  if (store.activeAgentId !== result.agent) store.setActiveAgent(result.agent);
  store.setActiveRoom(null);
  const key = liveChatKey(result);
  if (key) {
    store.setActiveSessionSlug(null);
    store.setActiveArchivedChat(null);
    store.setActiveChat(result.agent, key);
    ui.openFind(key, query, result.seq);
    return;
  }
  if (result.kind === "session" && result.live && result.session_slug) {
    store.setActiveArchivedChat(null);
    store.setActiveSessionSlug(result.session_slug);
  } else {
    store.setActiveSessionSlug(null);
    store.setActiveArchivedChat({
      agentId: result.agent,
      instanceId: result.conversation_id,
      conversationId: result.conversation_id,
      title: result.title,
    });
  }
  ui.show({ where: { conversationId: result.conversation_id }, seq: result.seq, messageId: null, words });
}
