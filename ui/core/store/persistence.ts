// Saving the chat store to local storage, and the storage the store reads it
// back through.
//
// What is saved is bounded (kept chats only, 200 messages each, 1.5 million
// characters in all) and written at most about once a second, because a long
// streamed reply changes the store many times a second. Whatever is read back
// is treated as untrusted: a copy from another version, a half-written or
// hand-edited one must never keep the page from starting. Storage here refuses
// what is not a saved copy at all; reviveSaved.ts repairs the fields of one.

import type { PersistStorage, StorageValue } from "zustand/middleware";
import { isMainChatKey } from "../chatKeys";
import { isObject } from "../guards";
import { tagged, type LogSink } from "../log";
import type { ToolCallRecord } from "../toolCalls";
import { connectionNoticeKind, settledContent } from "./messages";
import type { ChatStore } from "./state";
import type { Message, MessageAttachment } from "./types";

export const PERSIST_KEY = "quor-desktop";
export const PERSIST_VERSION = 1;
export const SAVE_LIMIT_CHARS = 1_500_000;
export const SAVED_MESSAGES_PER_CHAT = 200;
export const LOADED_MESSAGES_PER_CHAT = 100;
export const FALLBACK_MESSAGES_PER_CHAT = 20;
export const SAVE_DEBOUNCE_MS = 1000;

export const PERSISTED_KEYS = [
  "agentMessages",
  "activeAgentId",
  "activeChatByAgent",
  "agentDrafts",
  "agentOrder",
  "agentOverrides",
  "verbose",
  "streaming",
  "appearance",
  "devMode",
  "sessionColumnCollapsed",
  "sessionGroupFolded",
  "settingsLastTab",
] as const satisfies readonly (keyof ChatStore)[];

/** The store fields that are saved, as references into the live state. */
export type PersistedFields = Pick<ChatStore, (typeof PERSISTED_KEYS)[number]>;

/** Cheap: picks references only. The real copy is made when a save is due. */
export function partializeChatStore(state: ChatStore): PersistedFields {
  const out = {} as Record<string, unknown>;
  for (const k of PERSISTED_KEYS) out[k] = state[k];
  return out as unknown as PersistedFields;
}

function sameFields(a: PersistedFields | null, b: PersistedFields): boolean {
  return !!a && PERSISTED_KEYS.every((k) => a[k] === b[k]);
}

// ---------------------------------------------------------------- saving

function savedToolCall(call: ToolCallRecord): ToolCallRecord {
  const out: ToolCallRecord = { ...call };
  delete out.input;
  delete out.startedAt;
  delete out.endedAt;
  return out;
}

function savedAttachment(a: MessageAttachment): MessageAttachment {
  const out = { ...a };
  delete out.previewUrl;
  return out;
}

/** A message as saved: no live output, answer or full tool inputs, and no page-only URLs. */
export function savedMessage(m: Message): Message {
  const out: Message = { ...m };
  // A reply that is still streaming is saved with what has arrived so far.
  if (m.streaming) out.content = settledContent(m);
  delete out.streamPreview;
  delete out.streamingContent;
  delete out.answer;
  if (m.attachments) out.attachments = m.attachments.map(savedAttachment);
  if (m.toolCalls) out.toolCalls = m.toolCalls.map(savedToolCall);
  return out;
}

/** Main chats and every agent's active chat survive a reload; other chats are fetched again. */
function keptChatKeys(fields: PersistedFields): Set<string> {
  const kept = new Set<string>();
  for (const key of Object.keys(fields.agentMessages)) if (isMainChatKey(key)) kept.add(key);
  for (const key of Object.keys(fields.agentDrafts)) if (isMainChatKey(key)) kept.add(key);
  for (const key of Object.values(fields.activeChatByAgent)) kept.add(key);
  return kept;
}

type SavedState = Omit<PersistedFields, "agentMessages"> & { agentMessages: Record<string, Message[]> };

export function savedCopyOf(fields: PersistedFields): SavedState {
  const kept = keptChatKeys(fields);
  const agentMessages: Record<string, Message[]> = {};
  for (const [key, list] of Object.entries(fields.agentMessages)) {
    if (!kept.has(key) || !Array.isArray(list)) continue;
    // Socket status notices belong to this page only (see `connectionNoticeKind`).
    const lasting = list.filter((m) => connectionNoticeKind(m) === null);
    agentMessages[key] = lasting.slice(-SAVED_MESSAGES_PER_CHAT).map(savedMessage);
  }
  const agentDrafts: Record<string, string> = {};
  for (const [key, text] of Object.entries(fields.agentDrafts)) if (kept.has(key)) agentDrafts[key] = text;
  return { ...fields, agentMessages, agentDrafts };
}

function serialise(state: SavedState): string {
  const envelope: StorageValue<SavedState> = { state, version: PERSIST_VERSION };
  return JSON.stringify(envelope);
}

/**
 * Cuts a saved copy to the size limit: while it is too long, the chat whose
 * remaining messages cost the most gives up its oldest message.
 */
export function fitSavedCopy(
  state: SavedState,
  limit = SAVE_LIMIT_CHARS,
  serialised?: string,
): { text: string; state: SavedState } {
  let text = serialised ?? serialise(state);
  if (text.length <= limit) return { text, state };
  const chats = Object.entries(state.agentMessages).map(([key, list]) => {
    const costs = list.map((m) => JSON.stringify(m).length + 1);
    return { key, list, costs, start: 0, remaining: costs.reduce((a, b) => a + b, 0) };
  });
  let current = state;
  // Rounding (the last comma of a list) can leave a few characters over: go round again.
  while (text.length > limit) {
    let excess = text.length - limit;
    let cutAny = false;
    while (excess > 0) {
      let worst: (typeof chats)[number] | null = null;
      for (const c of chats) if (c.start < c.list.length && (!worst || c.remaining > worst.remaining)) worst = c;
      if (!worst) break;
      const cost = worst.costs[worst.start];
      worst.start += 1;
      worst.remaining -= cost;
      excess -= cost;
      cutAny = true;
    }
    const agentMessages: Record<string, Message[]> = {};
    for (const c of chats) agentMessages[c.key] = c.list.slice(c.start);
    current = { ...state, agentMessages };
    text = serialise(current);
    if (!cutAny) break;
  }
  return { text, state: current };
}

function withLastMessages(state: SavedState, n: number): SavedState {
  const agentMessages: Record<string, Message[]> = {};
  for (const [key, list] of Object.entries(state.agentMessages)) agentMessages[key] = n > 0 ? list.slice(-n) : [];
  return { ...state, agentMessages };
}

/**
 * Writes the saved copy. When storage refuses it (quota), smaller copies are
 * tried; when nothing fits, the previous copy stays as it was.
 */
export function createSaveWriter(getStorage: () => Storage | null, sink: LogSink = console) {
  const log = tagged("persist", sink);
  let warnedSmaller = false;
  let warnedNothing = false;

  return function write(state: SavedState, serialised?: string): boolean {
    let storage: Storage | null;
    try {
      storage = getStorage();
    } catch {
      storage = null;
    }
    if (!storage) return false;
    const fitted = fitSavedCopy(state, SAVE_LIMIT_CHARS, serialised);
    try {
      storage.setItem(PERSIST_KEY, fitted.text);
      warnedSmaller = false;
      warnedNothing = false;
      return true;
    } catch {
      // Full: fall through to the smaller copies.
    }
    const smaller = [withLastMessages(fitted.state, FALLBACK_MESSAGES_PER_CHAT), withLastMessages(fitted.state, 0)];
    for (let step = 0; step < smaller.length; step++) {
      try {
        storage.setItem(PERSIST_KEY, serialise(smaller[step]));
        if (!warnedSmaller) {
          warnedSmaller = true;
          log.warn(`"${PERSIST_KEY}" did not fit in storage; saved a smaller copy (step ${step + 1} of 2).`);
        }
        return true;
      } catch {
        // Try the next, smaller copy.
      }
    }
    if (!warnedNothing) {
      warnedNothing = true;
      log.warn(`could not save "${PERSIST_KEY}"; keeping the previous copy.`);
    }
    return false;
  };
}

function browserStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/**
 * The store's storage: reading checks what it finds; writing is switched off
 * until the store has been loaded, skipped when the saved fields are the same
 * objects as last time, and debounced.
 */
export function createChatStorage(opts: {
  getStorage?: () => Storage | null;
  log?: LogSink;
  debounceMs?: number;
} = {}) {
  const getStorage = opts.getStorage ?? browserStorage;
  const sink = opts.log ?? console;
  const log = tagged("persist", sink);
  const debounceMs = opts.debounceMs ?? SAVE_DEBOUNCE_MS;
  const write = createSaveWriter(getStorage, sink);

  let enabled = false;
  let disabled = false;
  let pending: PersistedFields | null = null;
  let lastSaved: PersistedFields | null = null;
  let lastText: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const flush = () => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    if (!pending || disabled) return;
    const fields = pending;
    pending = null;
    if (sameFields(lastSaved, fields)) return;
    try {
      const copy = savedCopyOf(fields);
      const text = serialise(copy);
      if (text === lastText) {
        lastSaved = fields;
        return;
      }
      if (write(copy, text)) {
        lastSaved = fields;
        lastText = text;
      }
    } catch (err) {
      log.warn("could not prepare the saved copy:", err);
    }
  };

  const storage: PersistStorage<PersistedFields> = {
    getItem(name) {
      let raw: string | null = null;
      try {
        raw = getStorage()?.getItem(name) ?? null;
      } catch (err) {
        log.warn("storage cannot be read; starting from defaults:", err);
        return null;
      }
      if (raw === null) return null;
      let parsed: unknown;
      try {
        parsed = JSON.parse(raw);
      } catch {
        log.warn(`saved "${name}" is not valid JSON (${raw.length} characters); starting from defaults.`);
        return null;
      }
      if (!isObject(parsed) || !isObject(parsed.state)) {
        log.warn(`saved "${name}" has an unknown shape; starting from defaults.`);
        return null;
      }
      const version = typeof parsed.version === "number" ? parsed.version : 0;
      return { state: parsed.state as unknown as PersistedFields, version };
    },
    setItem(_name, value) {
      if (!enabled || disabled) return;
      const fields = value.state;
      if (sameFields(pending ?? lastSaved, fields)) return;
      pending = fields;
      if (timer === null) timer = setTimeout(flush, debounceMs);
    },
    removeItem(name) {
      try {
        getStorage()?.removeItem(name);
      } catch {
        // Unreachable storage holds nothing to remove.
      }
    },
  };

  return {
    storage,
    /** Saving starts only after the saved copy has been read. */
    enable() {
      if (!disabled) enabled = true;
    },
    get enabled() {
      return enabled;
    },
    flush,
    /** Removes the saved copy and never saves again during this page's life. */
    disable() {
      disabled = true;
      enabled = false;
      pending = null;
      if (timer !== null) {
        clearTimeout(timer);
        timer = null;
      }
      storage.removeItem(PERSIST_KEY);
    },
  };
}

export type ChatStorage = ReturnType<typeof createChatStorage>;
