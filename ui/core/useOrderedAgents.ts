// The agents as the screens list them, for React: one memoised list that
// changes only when the roster, the user's order or their overrides do.

import { useMemo } from "react";
import { useShallow } from "zustand/react/shallow";
import { orderedAgents } from "./agentOrder";
import { useChatStore } from "./store";
import type { AgentRecord } from "./store/types";

/** The fetched agents in sidebar order, with the user's names and emoji. */
export function useOrderedAgents(): AgentRecord[] {
  const { fetchedAgents, agentOrder, agentOverrides } = useChatStore(
    useShallow((s) => ({ fetchedAgents: s.fetchedAgents, agentOrder: s.agentOrder, agentOverrides: s.agentOverrides })),
  );
  return useMemo(() => orderedAgents({ fetchedAgents, agentOrder, agentOverrides }), [fetchedAgents, agentOrder, agentOverrides]);
}
