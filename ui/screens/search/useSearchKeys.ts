// The keys that find things: Ctrl+K searches every conversation, Ctrl+F finds
// in the open chat (the chat's own find bar, not the web view's). Neither
// reaches past a dialog that holds the window, except the palette itself.

import { useEffect } from "react";
import { useSearchUi } from "../../core/search/state";
import { selectActiveChatKey, useChatStore } from "../../core/store";

/** Whether the main pane shows a live chat (the find bar's home). */
export function liveChatShown(): boolean {
  const s = useChatStore.getState();
  return !!s.activeAgentId && s.activeRoomId === null && s.activeSessionSlug === null && s.activeArchivedChat === null;
}

/** Opens the find bar of the open chat, or puts the keyboard back in it when it is open. */
export function findInOpenChat(): void {
  if (!liveChatShown()) return;
  const key = selectActiveChatKey(useChatStore.getState());
  const ui = useSearchUi.getState();
  if (ui.find?.chatKey === key) {
    document.querySelector<HTMLInputElement>("[data-find-input]")?.focus();
    return;
  }
  ui.openFind(key);
}

export function useSearchKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.defaultPrevented) return;
      const key = e.key.toLowerCase();
      if (key !== "k" && key !== "f") return;
      const modal = document.querySelector('[aria-modal="true"]');
      if (modal && !modal.hasAttribute("data-search-palette")) return;
      e.preventDefault();
      if (key === "k") {
        useSearchUi.getState().openPalette();
      } else if (!modal) {
        findInOpenChat();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
