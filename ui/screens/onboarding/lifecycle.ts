// Creating and deleting agents goes through the chat-session controller when
// the main screen has one, so the roster, the active agent and the chats stay
// in step; without it (onboarding) the daemon is asked directly.

import { useContext, useMemo } from "react";
import { api, isNotFoundError } from "../../core/api";
import type { ControllerCreation, ControllerCreationResult } from "../../core/agentCreation";
import { ConnectionContext } from "../frame/connection";

export interface AgentLifecycle {
  create: (values: ControllerCreation) => Promise<ControllerCreationResult>;
  remove: (slug: string, options: { deleteWorkspace: boolean; copyTo: string | null }) => Promise<unknown>;
  switchTo: (slug: string) => void;
}

interface LifecycleHandlers {
  handleCreateAgent?: (values: ControllerCreation) => Promise<ControllerCreationResult>;
  handleDeleteAgent?: (slug: string, options?: { deleteWorkspace?: boolean; copyTo?: string | null }) => Promise<unknown>;
  handleSwitchAgent?: (slug: string) => unknown;
}

async function createDirectly(values: ControllerCreation): Promise<ControllerCreationResult> {
  const reply = await api.createAgent(values.slug, values.fields ?? {});
  let started = true;
  try {
    await api.startAgent(values.slug);
  } catch (err) {
    started = false;
    console.warn("[agentLifecycle] starting the new agent failed:", err);
  }
  return { slug: values.slug, directory: typeof reply?.directory === "string" ? reply.directory : "", started };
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
  const conn = useContext(ConnectionContext) as (LifecycleHandlers & object) | null;
  return useMemo(() => {
    const create = conn?.handleCreateAgent;
    const remove = conn?.handleDeleteAgent;
    const switchTo = conn?.handleSwitchAgent;
    return {
      create: create ? (values) => create(values) : createDirectly,
      remove: remove ? (slug, options) => remove(slug, options) : removeDirectly,
      switchTo: (slug) => void switchTo?.(slug),
    };
  }, [conn]);
}
