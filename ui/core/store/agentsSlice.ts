// Per-agent state: the roster as fetched from the daemon, the sidebar order,
// local overrides, notification flags and the header controls' last values.

import { parseClaudeModel } from "./claudeModel";
import type { AgentsSlice, SliceCreator } from "./state";
import type { AgentNotify, AgentOverride } from "./types";

const RAN_MODELS_KEPT = 12;

function sameNotify(a: AgentNotify | undefined, b: AgentNotify): boolean {
  return !!a && a.hasPendingPermission === b.hasPendingPermission && a.completionSeq === b.completionSeq && a.busy === b.busy;
}

function setEntry<T>(map: Record<string, T>, key: string, value: T): Record<string, T> {
  return map[key] === value ? map : { ...map, [key]: value };
}

export const createAgentsSlice: SliceCreator<AgentsSlice> = (set, get) => ({
  fetchedAgents: [],
  agentOrder: [],
  activeAgentId: "",
  agentOverrides: {},
  agentNotify: {},
  agentSeenCompletion: {},
  agentPermissionMode: {},
  agentEngine: {},
  agentModel: {},
  agentEffort: {},
  agentRanModels: {},
  groups: [],

  setFetchedAgents(records) {
    set((s) => {
      const known = new Set(s.agentOrder);
      const added: string[] = [];
      for (const r of records) {
        if (known.has(r.id)) continue;
        known.add(r.id);
        added.push(r.id);
      }
      const ids = new Set(records.map((r) => r.id));
      const activeAgentId = ids.has(s.activeAgentId) ? s.activeAgentId : (records[0]?.id ?? "");
      return {
        fetchedAgents: records,
        agentOrder: added.length > 0 ? [...s.agentOrder, ...added] : s.agentOrder,
        activeAgentId,
      };
    });
  },

  patchFetchedAgent(id, patch) {
    set((s) => {
      const at = s.fetchedAgents.findIndex((a) => a.id === id);
      if (at < 0) return s;
      const current = s.fetchedAgents[at];
      const changed = (Object.keys(patch) as (keyof typeof patch)[]).some((k) => current[k] !== patch[k]);
      if (!changed) return s;
      const next = s.fetchedAgents.slice();
      next[at] = { ...current, ...patch };
      return { fetchedAgents: next };
    });
  },

  removeFetchedAgent(id) {
    set((s) => {
      const fetchedAgents = s.fetchedAgents.filter((a) => a.id !== id);
      const agentOrder = s.agentOrder.filter((a) => a !== id);
      if (fetchedAgents.length === s.fetchedAgents.length && agentOrder.length === s.agentOrder.length) return s;
      return { fetchedAgents, agentOrder };
    });
  },

  setAgentHidden(id, hidden) {
    get().patchFetchedAgent(id, { hidden });
  },

  getAgentBySlug(slug) {
    return get().fetchedAgents.find((a) => a.slug === slug);
  },

  setActiveAgent(id) {
    set((s) => {
      const patch: Partial<AgentsSlice> & { activeSessionSlug?: null; activeArchivedChat?: null } = {};
      if (id !== s.activeAgentId) {
        patch.activeAgentId = id;
        patch.activeSessionSlug = null;
        patch.activeArchivedChat = null;
      }
      const seen = s.agentNotify[id]?.completionSeq ?? s.agentSeenCompletion[id] ?? 0;
      if (s.agentSeenCompletion[id] !== seen) patch.agentSeenCompletion = { ...s.agentSeenCompletion, [id]: seen };
      return Object.keys(patch).length === 0 ? s : patch;
    });
  },

  syncAgentNotify(list) {
    set((s) => {
      const changed =
        list.length !== Object.keys(s.agentNotify).length ||
        list.some((e) => !sameNotify(s.agentNotify[e.slug], e));
      const unseen = list.filter((e) => !Object.hasOwn(s.agentSeenCompletion, e.slug));
      if (!changed && unseen.length === 0) return s;
      const patch: Partial<AgentsSlice> = {};
      if (changed) {
        const agentNotify: Record<string, AgentNotify> = {};
        for (const e of list) {
          agentNotify[e.slug] = { hasPendingPermission: e.hasPendingPermission, completionSeq: e.completionSeq, busy: e.busy };
        }
        patch.agentNotify = agentNotify;
      }
      if (unseen.length > 0) {
        // Completions from before this page opened are not news.
        const seen = { ...s.agentSeenCompletion };
        for (const e of unseen) seen[e.slug] = e.completionSeq;
        patch.agentSeenCompletion = seen;
      }
      return patch;
    });
  },

  setAgentOrder(ids) {
    set({ agentOrder: ids });
  },

  setAgentOverride(id, patch) {
    set((s) => {
      const merged: AgentOverride = { ...s.agentOverrides[id] };
      for (const [k, v] of Object.entries(patch) as [keyof AgentOverride, string | undefined][]) {
        if (v === undefined) delete merged[k];
        else merged[k] = v;
      }
      const agentOverrides = { ...s.agentOverrides };
      if (Object.keys(merged).length === 0) delete agentOverrides[id];
      else agentOverrides[id] = merged;
      return { agentOverrides };
    });
  },

  setAgentEngine(agent, engine) {
    set((s) => {
      if (s.agentEngine[agent] === engine) return s;
      const agentModel = { ...s.agentModel };
      const agentEffort = { ...s.agentEffort };
      delete agentModel[agent];
      delete agentEffort[agent];
      return { agentEngine: { ...s.agentEngine, [agent]: engine }, agentModel, agentEffort };
    });
  },
  setAgentModel(agent, model) {
    set((s) => ({ agentModel: setEntry(s.agentModel, agent, model) }));
  },
  setAgentEffort(agent, effort) {
    set((s) => ({ agentEffort: setEntry(s.agentEffort, agent, effort) }));
  },
  setAgentPermissionMode(agent, mode) {
    set((s) => ({ agentPermissionMode: setEntry(s.agentPermissionMode, agent, mode) }));
  },

  noteRanModel(agent, model) {
    if (!parseClaudeModel(model)) return;
    const name = model.trim();
    set((s) => {
      const list = s.agentRanModels[agent] ?? [];
      if (list[0] === name) return s;
      const next = [name, ...list.filter((m) => m !== name)].slice(0, RAN_MODELS_KEPT);
      return { agentRanModels: { ...s.agentRanModels, [agent]: next } };
    });
  },

  seedRanModels(agent, models) {
    set((s) => {
      const list = s.agentRanModels[agent] ?? [];
      const next = list.slice();
      for (const model of models) {
        if (next.length >= RAN_MODELS_KEPT) break;
        if (!parseClaudeModel(model)) continue;
        const name = model.trim();
        if (!next.includes(name)) next.push(name);
      }
      return next.length === list.length ? s : { agentRanModels: { ...s.agentRanModels, [agent]: next } };
    });
  },

  setGroups(groups) {
    set({ groups });
  },
});
