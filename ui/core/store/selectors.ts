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
 * The agents this page sees at work, in sorted order: one of their chats is
 * thinking or has a reply streaming in. The daemon reports the same of main
 * chats only when the roster is next read, seconds later.
 */
export function locallyWorkingAgents(state: Pick<ChatStore, "agentThinking" | "agentMessages">): string[] {
  const working = new Set<string>();
  for (const [key, on] of Object.entries(state.agentThinking)) if (on) working.add(agentOfChatKey(key));
  for (const [key, messages] of Object.entries(state.agentMessages)) {
    const agent = agentOfChatKey(key);
    if (!working.has(agent) && messages?.some((m) => m.streaming)) working.add(agent);
  }
  return [...working].sort();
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
  const flags = flagRaiser(notify);
  for (const [key, requests] of Object.entries(pending)) {
    if (isMainChatKey(key) || !requests || Object.keys(requests).length === 0) continue;
    flags.raise(agentOfChatKey(key), "hasPendingPermission");
  }
  for (const [key, on] of Object.entries(thinking)) {
    if (isMainChatKey(key) || !on) continue;
    flags.raise(agentOfChatKey(key), "busy");
  }
  return flags.result();
}

/** The notification state with these agents busy; the same map when all of them already were. */
export function withBusyAgents(notify: Record<string, AgentNotify>, agents: readonly string[]): Record<string, AgentNotify> {
  const flags = flagRaiser(notify);
  for (const agent of agents) flags.raise(agent, "busy");
  return flags.result();
}

/** Turns flags on in a copy of the map, made at the first flag that was off. */
function flagRaiser(notify: Record<string, AgentNotify>) {
  let out: Record<string, AgentNotify> | null = null;
  return {
    raise(agent: string, flag: "hasPendingPermission" | "busy"): void {
      const current = (out ?? notify)[agent];
      if (current?.[flag]) return;
      out ??= { ...notify };
      out[agent] = { ...(current ?? { hasPendingPermission: false, completionSeq: 0, busy: false }), [flag]: true };
    },
    result: (): Record<string, AgentNotify> => out ?? notify,
  };
}
