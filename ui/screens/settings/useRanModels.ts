// The Claude models an agent's turns actually ran on, newest first: seeded
// once per page from the daemon's usage record, then kept current by the chat
// controller as turns report their model.

import { useEffect } from "react";
import { api } from "../../core/api";
import { tagged } from "../../core/log";
import { useChatStore } from "../../core/store";

const log = tagged("ranModels");
const EMPTY: string[] = [];
const seeded = new Set<string>();

export function useRanModels(agent: string): string[] {
  useEffect(() => {
    if (!agent || seeded.has(agent)) return;
    seeded.add(agent);
    api.getRanModels(agent).then(
      (models) => useChatStore.getState().seedRanModels(agent, models),
      (err: unknown) => {
        seeded.delete(agent);
        log.warn("could not read the models that ran:", err);
      },
    );
  }, [agent]);
  return useChatStore((s) => s.agentRanModels[agent] ?? EMPTY);
}

/** Test hook: forget which agents were seeded. */
export function resetRanModelSeeds(): void {
  seeded.clear();
}
