// The one way settings screens change an agent's quor.yaml: saves of one agent
// run one after another in the order asked, across every screen, and each save
// reads the file afresh, applies its change and writes the whole document
// back. Two quick changes in different tabs therefore never overwrite each
// other. Other writes that touch the same file (the permission mode, prompt
// sections, name and emoji) take their turn in the same chain.

import { api } from "../api";
import type { AgentConfig, PutConfigReply } from "../api/types";
import { isObject } from "../guards";
import { tagged } from "../log";
import { removedKeyPaths } from "./configDoc";

const log = tagged("settingsSave");

export interface SaveOutcome {
  /** The running agent took the change. */
  applied: boolean;
  /** The change only takes effect after a restart. */
  restartRequired: boolean;
  /** The running agent could not reload the file. */
  reloadFailed: boolean;
  /** When the reload failed: the fields of quor.yaml that stopped it. */
  blockedBy: string[];
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : [];
}

/** What a configuration write's reply means for the user. */
export function saveOutcome(reply: unknown): SaveOutcome {
  const r = isObject(reply) ? reply : {};
  const reloaded = r.reloaded;
  const reloadFailed = r.reload_failed !== undefined && r.reload_failed !== null && r.reload_failed !== false && r.reload_failed !== "";
  const changes = isObject(reloaded) ? stringList(reloaded.changes) : [];
  return {
    applied: reloaded !== undefined && reloaded !== null && reloaded !== false,
    restartRequired: reloadFailed || changes.some((c) => c.includes("requires restart")),
    reloadFailed,
    blockedBy: reloadFailed ? stringList(r.reload_blocked_by) : [],
  };
}

/** The status of a screen that saves a whole block in one go. */
export function savedText(reply: unknown): string {
  return saveOutcome(reply).applied ? "Saved. The running agent was updated." : "Saved.";
}

export interface SaveRequest {
  /** Turns the current document into the wanted one; it may throw to refuse the change. */
  transform: (doc: AgentConfig) => AgentConfig;
  /** What the change does, in words ("Switch Claude model"). */
  description: string;
  summaryProviderChoice?: string | null;
}

export interface SaveResult {
  doc: AgentConfig;
  reply: PutConfigReply;
  outcome: SaveOutcome;
  removed: string[];
}

export type ConfigListener = (doc: AgentConfig | null) => void;

export interface SaveChainDeps {
  getAgentConfig: (agent: string) => Promise<AgentConfig>;
  putAgentConfig: (
    agent: string,
    doc: AgentConfig,
    description?: string | null,
    summaryProviderChoice?: string | null,
    remove?: string[],
  ) => Promise<PutConfigReply>;
}

export interface SaveChain {
  /** Runs `task` after every earlier task of the agent has ended; a failure does not stop later ones. */
  run<T>(agent: string, task: () => Promise<T>): Promise<T>;
  /** Re-reads, transforms and writes the agent's configuration in its turn. */
  save(agent: string, request: SaveRequest): Promise<SaveResult>;
  /** Calls `listener` after each change of the agent's configuration; returns the remover. */
  onChange(agent: string, listener: ConfigListener): () => void;
  /** Tells the agent's listeners that its configuration changed (with the new document when known). */
  announce(agent: string, doc: AgentConfig | null): void;
}

export function createSaveChain(deps: SaveChainDeps): SaveChain {
  const tails = new Map<string, Promise<unknown>>();
  const listeners = new Map<string, Set<ConfigListener>>();

  const run = <T>(agent: string, task: () => Promise<T>): Promise<T> => {
    const previous = tails.get(agent) ?? Promise.resolve();
    const result = previous.then(task);
    const tail = result.then(
      () => undefined,
      () => undefined,
    );
    tails.set(agent, tail);
    // The map holds only chains with work still to do.
    void tail.then(() => {
      if (tails.get(agent) === tail) tails.delete(agent);
    });
    return result;
  };

  const announce = (agent: string, doc: AgentConfig | null) => {
    for (const listener of [...(listeners.get(agent) ?? [])]) {
      try {
        listener(doc);
      } catch (err) {
        log.warn("a configuration listener failed:", err);
      }
    }
  };

  const save = (agent: string, request: SaveRequest) =>
    run(agent, async (): Promise<SaveResult> => {
      const before = await deps.getAgentConfig(agent);
      const after = request.transform(structuredClone(before));
      const removed = removedKeyPaths(before, after);
      const reply = await deps.putAgentConfig(agent, after, request.description, request.summaryProviderChoice, removed);
      announce(agent, after);
      return { doc: after, reply, outcome: saveOutcome(reply), removed };
    });

  const onChange = (agent: string, listener: ConfigListener) => {
    let set = listeners.get(agent);
    if (!set) {
      set = new Set();
      listeners.set(agent, set);
    }
    set.add(listener);
    return () => {
      const current = listeners.get(agent);
      current?.delete(listener);
      if (current && current.size === 0) listeners.delete(agent);
    };
  };

  return { run, save, onChange, announce };
}

/** The chain of this page: every settings screen and the header controls share it. */
export const settingsChain: SaveChain = createSaveChain({
  getAgentConfig: (agent) => api.getAgentConfig(agent),
  putAgentConfig: (agent, doc, description, choice, remove) => api.putAgentConfig(agent, doc, description, choice, remove),
});
