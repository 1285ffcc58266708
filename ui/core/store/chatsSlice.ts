// Per-chat state: messages, thinking flags, drafts, staged files and the
// questions an agent is waiting on, all keyed by chat key.

import { agentOfChatKey, chatKeyOf, isMainChatKey, isValidChatKeyOf, mintDeskSlug } from "../chatKeys";
import type { StreamBatcher } from "./batchers";
import { finalizeMessage, freezeSegment, indexOfMessage, mapMessages } from "./messages";
import { activeChatKeyFor, isChatEmpty } from "./selectors";
import type { ChatStore, ChatsSlice, SliceCreator } from "./state";
import type { Message, StagedFile, SteerState } from "./types";

export interface ChatBatchers {
  text: StreamBatcher;
  preview: StreamBatcher;
}

const EARLY_STEER_LIMIT = 50;

/**
 * The daemon may confirm a steering message before the composer has added it;
 * the confirmation waits here (chat key NUL steer id → state), oldest dropped first.
 */
const earlySteerStates = new Map<string, SteerState>();

function earlyKey(key: string, steerId: string): string {
  return `${key}\u0000${steerId}`;
}

export function forgetEarlySteerState(key: string, steerId: string): void {
  earlySteerStates.delete(earlyKey(key, steerId));
}

let stagedCounter = 0;

function revoke(url: string | undefined): void {
  if (!url) return;
  try {
    URL.revokeObjectURL(url);
  } catch {
    // Already revoked or never valid: nothing to release.
  }
}

function revokeChatUrls(state: ChatStore, key: string): void {
  for (const m of state.agentMessages[key] ?? []) {
    for (const a of m.attachments ?? []) revoke(a.previewUrl);
  }
  for (const f of state.agentStaged[key] ?? []) revoke(f.url);
}

function without<T>(map: Record<string, T>, keys: string[]): Record<string, T> {
  if (!keys.some((k) => Object.hasOwn(map, k))) return map;
  const next = { ...map };
  for (const k of keys) delete next[k];
  return next;
}

const PER_CHAT_FIELDS = [
  "agentMessages",
  "agentDrafts",
  "agentStaged",
  "agentThinking",
  "agentPendingPermissions",
  "agentPendingLimitFallbacks",
] as const;

function chatKeysOfAgent(state: ChatStore, agent: string): string[] {
  const keys = new Set<string>();
  for (const field of PER_CHAT_FIELDS) {
    for (const key of Object.keys(state[field])) if (agentOfChatKey(key) === agent) keys.add(key);
  }
  return [...keys];
}

function removeChats(state: ChatStore, keys: string[]): Partial<ChatStore> {
  const patch: Partial<ChatStore> = {};
  for (const field of PER_CHAT_FIELDS) {
    const next = without(state[field] as Record<string, unknown>, keys);
    if (next !== state[field]) (patch as Record<string, unknown>)[field] = next;
  }
  return patch;
}

export function createChatsSlice(batchers: ChatBatchers): SliceCreator<ChatsSlice> {
  const flushBoth = () => {
    batchers.text.flush();
    batchers.preview.flush();
  };

  return (set, get) => {
    const setChatMessages = (key: string, update: (list: Message[]) => Message[]) => {
      set((s) => {
        const current = s.agentMessages[key] ?? [];
        const next = update(current);
        if (next === current) return s;
        return { agentMessages: { ...s.agentMessages, [key]: next } };
      });
    };

    return {
      agentMessages: {},
      activeChatByAgent: {},
      agentThinking: {},
      agentDrafts: {},
      agentStaged: {},
      agentPendingPermissions: {},
      agentPendingLimitFallbacks: {},

      addMessageToAgent(key, message) {
        setChatMessages(key, (list) => (indexOfMessage(list, message.id) >= 0 ? list : [...list, message]));
      },

      addMidTurnUserMessage(key, message) {
        flushBoth();
        setChatMessages(key, (list) => {
          if (indexOfMessage(list, message.id) >= 0) return list;
          let added = message;
          if (message.steer) {
            const early = earlyKey(key, message.steer.id);
            const state = earlySteerStates.get(early);
            if (state !== undefined) {
              earlySteerStates.delete(early);
              added = { ...message, steer: { ...message.steer, state } };
            }
          }
          const frozen = mapMessages(list, (m) => (m.role === "assistant" && m.streaming ? freezeSegment(m) : m));
          return [...frozen, added];
        });
      },

      setSteerState(key, steerId, state) {
        const list = get().agentMessages[key] ?? [];
        if (!list.some((m) => m.steer?.id === steerId)) {
          const early = earlyKey(key, steerId);
          earlySteerStates.delete(early);
          earlySteerStates.set(early, state);
          while (earlySteerStates.size > EARLY_STEER_LIMIT) {
            const oldest = earlySteerStates.keys().next().value;
            if (oldest === undefined) break;
            earlySteerStates.delete(oldest);
          }
          return;
        }
        setChatMessages(key, (msgs) =>
          mapMessages(msgs, (m) =>
            m.steer?.id === steerId && m.steer.state !== state ? { ...m, steer: { ...m.steer, state } } : m,
          ),
        );
      },

      updateMessageInAgent(key, id, content) {
        batchers.text.update(key, id, content);
      },

      updateStreamPreviewInAgent(key, id, preview) {
        batchers.preview.update(key, id, preview);
      },

      finalizeMessageInAgent(key, id, answer, offsets) {
        flushBoth();
        const now = new Date();
        setChatMessages(key, (list) => {
          const at = indexOfMessage(list, id);
          if (at < 0) return list;
          const next = list.slice();
          next[at] = finalizeMessage(list[at], answer, offsets, now);
          return next;
        });
      },

      updateChatMessages(key, update) {
        flushBoth();
        setChatMessages(key, update);
      },

      addPermissionRequest(key, request) {
        set((s) => ({
          agentPendingPermissions: {
            ...s.agentPendingPermissions,
            [key]: { ...s.agentPendingPermissions[key], [request.tool_use_id]: request },
          },
        }));
      },
      removePermissionRequest(key, toolUseId) {
        set((s) => {
          const chat = s.agentPendingPermissions[key];
          if (!chat || !Object.hasOwn(chat, toolUseId)) return s;
          const rest = { ...chat };
          delete rest[toolUseId];
          return { agentPendingPermissions: { ...s.agentPendingPermissions, [key]: rest } };
        });
      },
      clearPermissionRequests(key) {
        set((s) => {
          const next = without(s.agentPendingPermissions, [key]);
          return next === s.agentPendingPermissions ? s : { agentPendingPermissions: next };
        });
      },
      addLimitFallbackRequest(key, request) {
        set((s) => ({
          agentPendingLimitFallbacks: {
            ...s.agentPendingLimitFallbacks,
            [key]: { ...s.agentPendingLimitFallbacks[key], [request.request_id]: request },
          },
        }));
      },
      removeLimitFallbackRequest(key, requestId) {
        set((s) => {
          const chat = s.agentPendingLimitFallbacks[key];
          if (!chat || !Object.hasOwn(chat, requestId)) return s;
          const rest = { ...chat };
          delete rest[requestId];
          return { agentPendingLimitFallbacks: { ...s.agentPendingLimitFallbacks, [key]: rest } };
        });
      },
      clearLimitFallbackRequests(key) {
        set((s) => {
          const next = without(s.agentPendingLimitFallbacks, [key]);
          return next === s.agentPendingLimitFallbacks ? s : { agentPendingLimitFallbacks: next };
        });
      },

      setThinking(key, thinking) {
        set((s) => (s.agentThinking[key] === thinking ? s : { agentThinking: { ...s.agentThinking, [key]: thinking } }));
      },

      setDraft(key, text) {
        set((s) => (s.agentDrafts[key] === text ? s : { agentDrafts: { ...s.agentDrafts, [key]: text } }));
      },

      stageFiles(key, files) {
        const added: StagedFile[] = [];
        for (const file of Array.from(files)) {
          if (!file) continue;
          stagedCounter += 1;
          const staged: StagedFile = { id: `staged-${stagedCounter}`, file };
          if (typeof file.type === "string" && file.type.startsWith("image/")) {
            try {
              staged.url = URL.createObjectURL(file);
            } catch {
              // No preview where object URLs are unavailable; the file itself still goes.
            }
          }
          added.push(staged);
        }
        if (added.length === 0) return;
        set((s) => ({ agentStaged: { ...s.agentStaged, [key]: [...(s.agentStaged[key] ?? []), ...added] } }));
      },

      removeStagedFile(key, id) {
        const list = get().agentStaged[key];
        const gone = list?.find((f) => f.id === id);
        if (!list || !gone) return;
        revoke(gone.url);
        set((s) => ({ agentStaged: { ...s.agentStaged, [key]: (s.agentStaged[key] ?? []).filter((f) => f.id !== id) } }));
      },

      releaseStagedFiles(key, ids) {
        set((s) => {
          const list = s.agentStaged[key];
          if (!list) return s;
          const kept = list.filter((f) => !ids.includes(f.id));
          return kept.length === list.length ? s : { agentStaged: { ...s.agentStaged, [key]: kept } };
        });
      },

      setActiveChat(agent, key) {
        set((s) => {
          if (!isValidChatKeyOf(key, agent) || activeChatKeyFor(s, agent) === key) return s;
          return { activeChatByAgent: { ...s.activeChatByAgent, [agent]: key } };
        });
      },

      newChat(agent) {
        const state = get();
        const current = activeChatKeyFor(state, agent);
        if (isChatEmpty(state, current)) return current;
        const key = chatKeyOf(agent, mintDeskSlug());
        set((s) => ({ activeChatByAgent: { ...s.activeChatByAgent, [agent]: key } }));
        return key;
      },

      forgetChat(key) {
        if (isMainChatKey(key)) return false;
        batchers.text.dropChat(key);
        batchers.preview.dropChat(key);
        revokeChatUrls(get(), key);
        const agent = agentOfChatKey(key);
        set((s) => {
          const patch = removeChats(s, [key]);
          if (s.activeChatByAgent[agent] === key) {
            patch.activeChatByAgent = { ...s.activeChatByAgent, [agent]: chatKeyOf(agent, mintDeskSlug()) };
          }
          return patch;
        });
        return true;
      },

      evictAgent(agent) {
        const state = get();
        const keys = chatKeysOfAgent(state, agent);
        for (const key of keys) {
          batchers.text.dropChat(key);
          batchers.preview.dropChat(key);
          revokeChatUrls(state, key);
        }
        set((s) => {
          const patch: Partial<ChatStore> = removeChats(s, chatKeysOfAgent(s, agent));
          const perAgent = [
            "activeChatByAgent",
            "agentOverrides",
            "agentNotify",
            "agentSeenCompletion",
            "agentPermissionMode",
            "agentEngine",
            "agentModel",
            "agentRanModels",
            "agentEffort",
          ] as const;
          for (const field of perAgent) {
            const next = without(s[field] as Record<string, unknown>, [agent]);
            if (next !== s[field]) (patch as Record<string, unknown>)[field] = next;
          }
          return patch;
        });
      },
    };
  };
}
