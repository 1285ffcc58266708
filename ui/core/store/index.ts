// The application store: every chat's messages, drafts, staged files and
// pending questions, the roster and the screen's selections. One zustand
// store composed of slices, saved to local storage under "quor-desktop".

import { create, type StoreApi } from "zustand";
import { persist, type PersistStorage } from "zustand/middleware";
import { tagged } from "../log";
import { createAgentsSlice } from "./agentsSlice";
import { BATCH_INTERVAL_MS, createStreamBatcher, nextFrameOrSoon, type FrameWait, type PendingValue } from "./batchers";
import { createChatsSlice } from "./chatsSlice";
import { indexOfMessage } from "./messages";
import {
  PERSIST_KEY,
  PERSIST_VERSION,
  createChatStorage,
  partializeChatStore,
  type PersistedFields,
} from "./persistence";
import { mergeSavedState, migrateSavedState } from "./reviveSaved";
import { createPrefsSlice } from "./prefsSlice";
import { createRoomsSlice } from "./roomsSlice";
import { createSettingsSlice } from "./settingsSlice";
import type { ChatStore } from "./state";
import type { Message } from "./types";

type StreamedField = "content" | "streamPreview";

/** Writes a batch of streamed values in one store update; messages that are gone are skipped. */
function writeStreamed(store: StoreApi<ChatStore>, field: StreamedField, pending: Map<string, PendingValue>): void {
  store.setState((s) => {
    let changed: Record<string, Message[]> | null = null;
    for (const [id, { key, value }] of pending) {
      const list = changed?.[key] ?? s.agentMessages[key];
      if (!list) continue;
      const at = indexOfMessage(list, id);
      if (at < 0 || list[at][field] === value) continue;
      changed ??= {};
      const next = changed[key] ?? list.slice();
      next[at] = { ...list[at], [field]: value };
      changed[key] = next;
    }
    return changed ? { agentMessages: { ...s.agentMessages, ...changed } } : s;
  });
}

/**
 * One chat store with its own stream batchers, saved through `storage`; the
 * page's store writes streamed text at drawn frames (see batchers.ts).
 */
function buildChatStore(storage: PersistStorage<PersistedFields>, waitForFrame: FrameWait | null = null) {
  const batchers = {
    text: createStreamBatcher((p) => writeStreamed(store, "content", p), BATCH_INTERVAL_MS, waitForFrame),
    preview: createStreamBatcher((p) => writeStreamed(store, "streamPreview", p), BATCH_INTERVAL_MS, waitForFrame),
  };
  const store = create<ChatStore>()(
    persist(
      (...a) => ({
        ...createAgentsSlice(...a),
        ...createChatsSlice(batchers)(...a),
        ...createPrefsSlice(...a),
        ...createSettingsSlice(...a),
        ...createRoomsSlice(...a),
      }),
      {
        name: PERSIST_KEY,
        version: PERSIST_VERSION,
        storage,
        partialize: partializeChatStore,
        merge: mergeSavedState,
        migrate: migrateSavedState,
        // Loading waits for the root screen, so nothing is saved over the stored copy before it is read.
        skipHydration: true,
      },
    ),
  );
  return { store, batchers };
}

const keepNothing: PersistStorage<PersistedFields> = {
  getItem: () => null,
  setItem: () => undefined,
  removeItem: () => undefined,
};

const chatStorage = createChatStorage();
const app = buildChatStore(chatStorage.storage, nextFrameOrSoon);
const batchers = app.batchers;

export const useChatStore = app.store;

/** A chat store and the batchers that write its streamed text. */
export interface ChatStoreHandle {
  readonly store: StoreApi<ChatStore>;
  /** A message's live output still waiting in the batcher, newer than the stored one. */
  peekStreamPreview(id: string): string | undefined;
  flushStreamPreview(): void;
  /** Writes both batchers' pending text now. */
  flushStreamed(): void;
}

/**
 * A store of its own that saves nothing, with its own batchers: for the
 * parts that write chats to be tested against a clean state.
 */
export function createChatStore(): ChatStoreHandle {
  const { store, batchers: own } = buildChatStore(keepNothing);
  return {
    store,
    peekStreamPreview: (id) => own.preview.peek(id),
    flushStreamPreview: () => own.preview.flush(),
    flushStreamed: () => {
      own.text.flush();
      own.preview.flush();
    },
  };
}

/** The pending live output of a message, newer than the stored one. */
export function peekStreamPreview(id: string): string | undefined {
  return batchers.preview.peek(id);
}

export function flushStreamPreviewBatcher(): void {
  batchers.preview.flush();
}

/** Writes streamed text and the saved copy now: the page may be about to go away. */
export function flushChatStoreNow(): void {
  batchers.text.flush();
  batchers.preview.flush();
  chatStorage.flush();
}

const log = tagged("persist");
let loading: Promise<void> | null = null;

function installPageListeners(): void {
  if (typeof window === "undefined") return;
  window.addEventListener("pagehide", flushChatStoreNow);
  window.addEventListener("beforeunload", flushChatStoreNow);
  if (typeof document !== "undefined") {
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") flushChatStoreNow();
    });
  }
}

/**
 * Loads the saved store once; later calls return the same promise. Saving
 * starts only after a successful load, so a failed load never overwrites the
 * stored copy.
 */
export function loadChatStore(): Promise<void> {
  if (loading) return loading;
  loading = useChatStore.persist
    .rehydrate()
    .then(() => {
      if (useChatStore.persist.hasHydrated()) {
        chatStorage.enable();
        installPageListeners();
      } else {
        log.warn("the saved state could not be loaded; it is left as it was and not saved over.");
      }
    })
    .catch((err: unknown) => {
      log.warn("the saved state could not be loaded:", err);
    });
  return loading;
}

/** Removes the saved copy and saves nothing more during this page's life (hosted sign-out). */
export function clearPersistedState(): void {
  chatStorage.disable();
  useChatStore.persist.setOptions({ storage: keepNothing });
}

export { forgetEarlySteerState } from "./chatsSlice";
export { activeChatKeyFor, agentNotifyWithChats, isChatEmpty, locallyWorkingAgents, selectActiveChatKey, withBusyAgents } from "./selectors";
export { parseClaudeModel, type ClaudeModel } from "./claudeModel";
export type { ChatStore, AgentsSlice, ChatsSlice, PrefsSlice, SettingsSlice } from "./state";
export type { RoomsSlice, RoomLiveEntry, RoomLimitNotice, RoomPending, RoomPermissionRequest } from "./roomsSlice";
export * from "./types";
