// The agents as every screen lists them: the user's sidebar order first, then
// any agent not placed yet in the daemon's listing order, each shown with the
// name and emoji the user gave it on this computer.

import type { ChatStore } from "./store/state";
import type { AgentOverride, AgentRecord } from "./store/types";

/** The agents named in `order` first (each once, ids of no agent skipped), then the rest in the listing's order. */
export function orderAgents<A extends { id: string }>(agents: readonly A[], order: readonly string[]): A[] {
  const byId = new Map(agents.map((a) => [a.id, a]));
  const out: A[] = [];
  const placed = new Set<string>();
  for (const id of order) {
    const a = byId.get(id);
    if (!a || placed.has(id)) continue;
    placed.add(id);
    out.push(a);
  }
  for (const a of agents) if (!placed.has(a.id)) out.push(a);
  return out;
}

/**
 * An agent with the user's local name and emoji. An override only wins when
 * it holds something: an empty (or blank) name or an empty emoji keeps the
 * listed one. Names are never stored empty on purpose (a blank name is
 * refused), so an empty one can only be a leftover, and no agent may be shown
 * without a name.
 */
export function withAgentOverride<A extends { name: string; emoji: string }>(agent: A, override: AgentOverride | undefined): A {
  if (!override) return agent;
  const name = typeof override.name === "string" && override.name.trim() !== "" ? override.name : agent.name;
  const emoji = typeof override.emoji === "string" && override.emoji !== "" ? override.emoji : agent.emoji;
  return name === agent.name && emoji === agent.emoji ? agent : { ...agent, name, emoji };
}

/** The fetched agents in sidebar order, with the user's names and emoji. */
export function orderedAgents(s: Pick<ChatStore, "fetchedAgents" | "agentOrder" | "agentOverrides">): AgentRecord[] {
  return orderAgents(s.fetchedAgents, s.agentOrder).map((a) => withAgentOverride(a, s.agentOverrides[a.id]));
}

/** The name an agent is shown by, or undefined for an agent not known here. */
export function agentDisplayName(s: Pick<ChatStore, "fetchedAgents" | "agentOverrides">, id: string): string | undefined {
  const record = s.fetchedAgents.find((a) => a.id === id);
  const override = s.agentOverrides[id]?.name;
  if (typeof override === "string" && override.trim() !== "") return override;
  return record?.name;
}
