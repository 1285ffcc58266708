// Read-only views of the store shared by the screens and the controller.

import { agentOfChatKey, isMainChatKey } from "../chatKeys";
import { hasConversation } from "./messages";
import type { ChatStore } from "./state";
import type { AgentNotify, ChatMap, PermissionRequest } from "./types";

type ChatSelection = Pick<ChatStore, "activeChatByAgent">;

/** The agent's active chat key; its main chat when none was chosen. */
export function activeChatKeyFor(state: ChatSelection, agent: string): string {
  return state.activeChatByAgent[agent] ?? agent;
}

export function selectActiveChatKey(state: Pick<ChatStore, "activeChatByAgent" | "activeAgentId">): string {
  return activeChatKeyFor(state, state.activeAgentId);
}

/** Not thinking and without a user or assistant message. */
export function isChatEmpty(state: Pick<ChatStore, "agentThinking" | "agentMessages">, key: string): boolean {
  return !state.agentThinking[key] && !hasConversation(state.agentMessages[key]);
}

/**
 * Folds the state of desk chats into the per-agent notification flags: an
 * agent needs the user when one of its desk chats waits on a permission, and
 * is busy when one of them is thinking. The daemon already reports main chats.
 * Returns the same map when no flag had to turn on.
 */
export function agentNotifyWithChats(
  notify: Record<string, AgentNotify>,
  pending: ChatMap<Record<string, PermissionRequest>>,
  thinking: ChatMap<boolean>,
): Record<string, AgentNotify> {
  let out: Record<string, AgentNotify> | null = null;
  const raise = (agent: string, flag: "hasPendingPermission" | "busy") => {
    const current = (out ?? notify)[agent];
    if (current?.[flag]) return;
    out ??= { ...notify };
    out[agent] = { ...(current ?? { hasPendingPermission: false, completionSeq: 0, busy: false }), [flag]: true };
  };
  for (const [key, requests] of Object.entries(pending)) {
    if (isMainChatKey(key) || !requests || Object.keys(requests).length === 0) continue;
    raise(agentOfChatKey(key), "hasPendingPermission");
  }
  for (const [key, on] of Object.entries(thinking)) {
    if (isMainChatKey(key) || !on) continue;
    raise(agentOfChatKey(key), "busy");
  }
  return out ?? notify;
}
