// What the search screens share: whether the palette is open, the find bar of
// the open chat, and the message a chosen result should be shown at.

import { create } from "zustand";

/** A message to show and mark: in a live chat (by chat key), a read-only transcript or a room. */
export interface SearchTarget {
  /** Bumped on every request, so asking twice for the same message shows it again. */
  serial: number;
  where: { chatKey: string } | { conversationId: string } | { roomId: string };
  seq: number;
  /** The message's id on the page, once known (live chats). */
  messageId: string | null;
  words: string[];
}

export interface FindRequest {
  chatKey: string;
  query: string;
  /** Land on this stored message first. */
  seq: number | null;
  serial: number;
}

interface SearchUiState {
  paletteOpen: boolean;
  /** The find bar of the live chat: open for this request, or null. */
  find: FindRequest | null;
  target: SearchTarget | null;
  openPalette(): void;
  closePalette(): void;
  openFind(chatKey: string, query?: string, seq?: number | null): void;
  closeFind(): void;
  show(target: Omit<SearchTarget, "serial">): void;
  clearTarget(): void;
}

let serial = 0;

export const useSearchUi = create<SearchUiState>((set) => ({
  paletteOpen: false,
  find: null,
  target: null,
  openPalette: () => set({ paletteOpen: true }),
  closePalette: () => set({ paletteOpen: false }),
  openFind: (chatKey, query = "", seq = null) => set({ find: { chatKey, query, seq, serial: ++serial } }),
  closeFind: () => set({ find: null, target: null }),
  show: (target) => set({ target: { ...target, serial: ++serial } }),
  clearTarget: () => set({ target: null }),
}));
