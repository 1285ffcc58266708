// The conversations poll as the frame runs it: one agent at a time, while the
// column or a read-only view is shown. Its lists live in one small store that
// the column, the read-only views and the chat header read.

import { useEffect } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { api } from "../api/catalogue";
import { systemClock } from "../connection/clock";
import { subscribeTurnEnds, subscribeTurnStarts } from "../connection/helpers";
import { ConversationsPoll, emptyLists, type ConversationLists } from "./poll";

export const conversationsStore = createStore<ConversationLists>(() => emptyLists());

let current: ConversationsPoll | null = null;

/** Runs the poll for `agent` while `enabled`; its lists are dropped when it stops. */
export function useConversationsPoll(agent: string | null, enabled: boolean): void {
  useEffect(() => {
    if (!agent || !enabled) {
      conversationsStore.setState(emptyLists(), true);
      return;
    }
    const poll = new ConversationsPoll(agent, { clock: systemClock, api }, conversationsStore);
    current = poll;
    poll.start();
    const unsubscribeStarts = subscribeTurnStarts((start) => {
      if (start.agentId === agent && start.turnId) poll.noteTurnStart(start.sessionSlug, start.turnId);
    });
    const unsubscribeEnds = subscribeTurnEnds((end) => {
      if (end.agentId === agent) poll.noteTurnEnd(end.sessionSlug);
    });
    return () => {
      unsubscribeStarts();
      unsubscribeEnds();
      poll.stop();
      if (current === poll) current = null;
      conversationsStore.setState(emptyLists(), true);
    };
  }, [agent, enabled]);
}

export function useConversations<T>(selector: (lists: ConversationLists) => T): T {
  return useStore(conversationsStore, selector);
}

/** Reads the lists again now (after a rename, an archive, a run started by hand). */
export function refreshConversations(): void {
  current?.refresh();
}
