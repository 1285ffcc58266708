// Rules of the agent sidebar: order, visibility, hiding, the state word and
// unread mark of a row, reordering by drag, and when the window asks for
// attention. Pure functions, except `setAgentHidden`, which also tells the daemon.

import { useMemo } from "react";
import { api } from "../../core/api";
import { agentNotifyWithChats, locallyWorkingAgents, useChatStore, withBusyAgents } from "../../core/store";
import type { ChatStore } from "../../core/store/state";
import type { AgentNotify, AgentRecord, ChatMap, LimitFallbackRequest } from "../../core/store/types";
import { agentOfChatKey } from "../../core/chatKeys";
import { orderAgents } from "../../core/agentOrder";

export const LAST_VISIBLE_REASON = "At least one agent has to stay in the sidebar.";

type Listed = Pick<AgentRecord, "id" | "hidden">;
type NotifyMap = Record<string, AgentNotify | undefined>;

export function isAgentVisibleInSidebar(agent: Listed, activeId: string, notify: NotifyMap): boolean {
  return !agent.hidden || agent.id === activeId || notify[agent.id]?.hasPendingPermission === true;
}

/** Hiding is allowed while at least one other agent stays unhidden. */
export function canHideAgent(id: string, agents: readonly Listed[]): boolean {
  return agents.some((a) => a.id !== id && !a.hidden);
}

export function firstVisibleAgent<A extends Listed>(ordered: readonly A[], excludedId: string, notify: NotifyMap): A | null {
  return ordered.find((a) => a.id !== excludedId && (!a.hidden || notify[a.id]?.hasPendingPermission === true)) ?? null;
}

/**
 * Hides or shows an agent: the store first, then the daemon. Hiding the active
 * agent switches to the next visible one. A refusal restores the flag and is
 * passed on to the caller.
 */
type NotifySources = Pick<ChatStore, "agentNotify" | "agentPendingPermissions" | "agentThinking">;

/**
 * What the sidebar knows of each agent: the daemon reports the main chats, a
 * desk chat that waits on a permission or is thinking counts too, and so do
 * the `working` agents this page sees at work (`locallyWorkingAgents`: a chat
 * thinking, or a reply streaming in) before the daemon's next report says so.
 */
export function sidebarNotify(state: NotifySources, working: readonly string[] = []): Record<string, AgentNotify> {
  return withBusyAgents(agentNotifyWithChats(state.agentNotify, state.agentPendingPermissions, state.agentThinking), working);
}

/** A list of agent ids as one string, so a selector of it changes only with the list. */
const LIST_SEPARATOR = "\n";

/** The sidebar rows' view, with the agents at work in this page. */
export function useSidebarNotify(): Record<string, AgentNotify> {
  const agentNotify = useChatStore((s) => s.agentNotify);
  const agentPendingPermissions = useChatStore((s) => s.agentPendingPermissions);
  const agentThinking = useChatStore((s) => s.agentThinking);
  // Read on every store change (each batch of streamed text), but the sidebar renders only when the set changes.
  const working = useChatStore((s) => locallyWorkingAgents(s).join(LIST_SEPARATOR));
  return useMemo(
    () => sidebarNotify({ agentNotify, agentPendingPermissions, agentThinking }, working ? working.split(LIST_SEPARATOR) : []),
    [agentNotify, agentPendingPermissions, agentThinking, working],
  );
}

export async function setAgentHidden(id: string, hidden: boolean, switchTo: (agent: AgentRecord) => void): Promise<void> {
  const store = useChatStore.getState();
  const agent = store.fetchedAgents.find((a) => a.id === id);
  if (!agent || agent.hidden === hidden) return;
  if (hidden && !canHideAgent(id, store.fetchedAgents)) return;
  const previous = agent.hidden;
  store.setAgentHidden(id, hidden);
  if (hidden && store.activeAgentId === id) {
    const ordered = orderAgents(useChatStore.getState().fetchedAgents, store.agentOrder);
    const next = firstVisibleAgent(ordered, id, sidebarNotify(useChatStore.getState()));
    if (next) switchTo(next);
  }
  try {
    await api.updateAgentConfig(id, { hidden });
  } catch (err) {
    useChatStore.getState().setAgentHidden(id, previous);
    throw err;
  }
}

export type SidebarState = "waiting" | "working" | "idle";

export function hasOpenLimitQuestion(agentId: string, limits: ChatMap<Record<string, LimitFallbackRequest>>): boolean {
  return Object.entries(limits).some(
    ([key, questions]) => agentOfChatKey(key) === agentId && !!questions && Object.keys(questions).length > 0,
  );
}

export function sidebarState(
  agentId: string,
  notify: NotifyMap,
  limits: ChatMap<Record<string, LimitFallbackRequest>>,
): SidebarState {
  const n = notify[agentId];
  if (n?.hasPendingPermission || hasOpenLimitQuestion(agentId, limits)) return "waiting";
  if (n?.busy) return "working";
  return "idle";
}

export function isUnread(agentId: string, notify: NotifyMap, seen: Record<string, number>): boolean {
  const current = notify[agentId]?.completionSeq ?? 0;
  const seenSeq = Object.hasOwn(seen, agentId) ? seen[agentId] : current;
  return current > seenSeq;
}

/** The window asks for attention while an agent not in view waits on the user or finished unseen. */
export function attentionWanted(
  agentIds: readonly string[],
  activeId: string,
  notify: NotifyMap,
  seen: Record<string, number>,
): boolean {
  return agentIds.some((id) => id !== activeId && (notify[id]?.hasPendingPermission === true || isUnread(id, notify, seen)));
}

/**
 * The order after dropping `dragged` before (`after` false) or after the row
 * `target`; an unknown target puts it at the end. Dropping on itself changes nothing.
 */
export function reorderedIds(order: readonly string[], dragged: string, target: string | null, after: boolean): string[] {
  if (dragged === target) return [...order];
  const rest = order.filter((id) => id !== dragged);
  const at = target === null ? -1 : rest.indexOf(target);
  if (at < 0) return [...rest, dragged];
  rest.splice(after ? at + 1 : at, 0, dragged);
  return rest;
}

/** Animation delay that keeps neighbouring busy agents from pulsing in step. */
export function pulseDelaySeconds(hash: number): number {
  return -(hash % 2400) / 1000;
}
