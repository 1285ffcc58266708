// Creating and deleting agents goes through the chat-session controller when
// the main screen has one, so the roster, the active agent and the chats stay
// in step; without it (onboarding) the same creation sequence runs on its own
// and the daemon is asked directly.

import { useContext, useMemo } from "react";
import { api, isNotFoundError } from "../../core/api";
import { createAndStartAgent, type CreationInput, type CreationResult } from "../../core/agentCreation";
import { ConnectionContext } from "../frame/connection";

export interface AgentLifecycle {
  create: (input: CreationInput) => Promise<CreationResult>;
  remove: (slug: string, options: { deleteWorkspace: boolean; copyTo: string | null }) => Promise<unknown>;
  switchTo: (slug: string) => void;
}

async function removeDirectly(slug: string, options: { deleteWorkspace: boolean; copyTo: string | null }): Promise<unknown> {
  try {
    return await api.deleteAgent(slug, options);
  } catch (err) {
    if (isNotFoundError(err)) return null;
    throw err;
  }
}

export function useAgentLifecycle(): AgentLifecycle {
  const conn = useContext(ConnectionContext);
  return useMemo(
    () =>
      conn
        ? {
            create: (input) => conn.handleCreateAgent(input),
            remove: (slug, options) => conn.handleDeleteAgent(slug, options),
            switchTo: (slug) => conn.handleSwitchAgent(slug),
          }
        : { create: (input) => createAndStartAgent(input), remove: removeDirectly, switchTo: () => {} },
    [conn],
  );
}
