// The shape of the application store, one interface per slice. The store is
// composed of these slices in ./index.ts; each slice lives in its own file.

import type { StateCreator } from "zustand";
import type {
  AgentGroup,
  AgentNotify,
  AgentNotifyInput,
  AgentOverride,
  AgentRecord,
  Appearance,
  ArchivedChatRef,
  ChatMap,
  LimitFallbackRequest,
  Message,
  PermissionRequest,
  SettingsIntent,
  StagedFile,
  SteerState,
} from "./types";
import type { RoomsSlice } from "./roomsSlice";

export interface AgentsSlice {
  fetchedAgents: AgentRecord[];
  agentOrder: string[];
  activeAgentId: string;
  agentOverrides: Record<string, AgentOverride>;
  agentNotify: Record<string, AgentNotify>;
  agentSeenCompletion: Record<string, number>;
  agentPermissionMode: Record<string, string>;
  agentEngine: Record<string, string>;
  agentModel: Record<string, string>;
  agentEffort: Record<string, string>;
  agentRanModels: Record<string, string[]>;
  groups: AgentGroup[];

  setFetchedAgents(records: AgentRecord[]): void;
  /** Changes members of one fetched agent; no change for an unknown id or equal values. */
  patchFetchedAgent(id: string, patch: Partial<Omit<AgentRecord, "id" | "slug">>): void;
  /** Drops an agent from the fetched agents and the agent order. */
  removeFetchedAgent(id: string): void;
  setAgentHidden(id: string, hidden: boolean): void;
  getAgentBySlug(slug: string): AgentRecord | undefined;
  setActiveAgent(id: string): void;
  syncAgentNotify(list: AgentNotifyInput[]): void;
  setAgentOrder(ids: string[]): void;
  setAgentOverride(id: string, patch: AgentOverride): void;
  setAgentEngine(agent: string, engine: string): void;
  setAgentModel(agent: string, model: string): void;
  setAgentEffort(agent: string, effort: string): void;
  setAgentPermissionMode(agent: string, mode: string): void;
  noteRanModel(agent: string, model: string): void;
  seedRanModels(agent: string, models: string[]): void;
  setGroups(groups: AgentGroup[]): void;
}

export interface ChatsSlice {
  agentMessages: ChatMap<Message[]>;
  activeChatByAgent: Record<string, string>;
  agentThinking: ChatMap<boolean>;
  agentDrafts: ChatMap<string>;
  agentStaged: ChatMap<StagedFile[]>;
  agentPendingPermissions: ChatMap<Record<string, PermissionRequest>>;
  agentPendingLimitFallbacks: ChatMap<Record<string, LimitFallbackRequest>>;

  addMessageToAgent(key: string, message: Message): void;
  addMidTurnUserMessage(key: string, message: Message): void;
  setSteerState(key: string, steerId: string, state: SteerState): void;
  updateMessageInAgent(key: string, id: string, content: string): void;
  updateStreamPreviewInAgent(key: string, id: string, preview: string): void;
  finalizeMessageInAgent(key: string, id: string, answer?: string, offsets?: Record<string, number>): void;
  /**
   * Replaces a chat's message list with what `update` returns; returning the
   * same list is no change. Pending streamed values are written first.
   */
  updateChatMessages(key: string, update: (messages: Message[]) => Message[]): void;
  addPermissionRequest(key: string, request: PermissionRequest): void;
  removePermissionRequest(key: string, toolUseId: string): void;
  clearPermissionRequests(key: string): void;
  addLimitFallbackRequest(key: string, request: LimitFallbackRequest): void;
  removeLimitFallbackRequest(key: string, requestId: string): void;
  clearLimitFallbackRequests(key: string): void;
  setThinking(key: string, thinking: boolean): void;
  setDraft(key: string, text: string): void;
  stageFiles(key: string, files: ArrayLike<File | null | undefined>): void;
  removeStagedFile(key: string, id: string): void;
  releaseStagedFiles(key: string, ids: string[]): void;
  setActiveChat(agent: string, key: string): void;
  newChat(agent: string): string;
  forgetChat(key: string): boolean;
  evictAgent(agent: string): void;
}

export interface PrefsSlice {
  verbose: boolean;
  streaming: boolean;
  appearance: Appearance;
  devMode: boolean;
  sessionColumnCollapsed: boolean;
  sessionGroupFolded: Record<string, boolean>;
  settingsOpen: boolean;
  settingsIntent: SettingsIntent | null;
  settingsLastTab: string;
  activeSessionSlug: string | null;
  activeArchivedChat: ArchivedChatRef | null;

  setVerbose(on: boolean): void;
  setStreaming(on: boolean): void;
  setAppearance(appearance: Appearance): void;
  setDevMode(on: boolean): void;
  setSessionColumnCollapsed(collapsed: boolean): void;
  setSessionGroupFolded(key: string, folded: boolean): void;
  setSettingsOpen(open: boolean): void;
  setSettingsIntent(intent: SettingsIntent | null): void;
  setSettingsLastTab(tab: string): void;
  setActiveSessionSlug(slug: string | null): void;
  setActiveArchivedChat(chat: ArchivedChatRef | null): void;
}

export interface SettingsSlice {
  /** Opens the settings window; an intent chooses its tab and agent once. */
  openSettings(intent?: SettingsIntent): void;
  closeSettings(): void;
  /** Stores (or, with undefined, forgets) an agent's unsaved soul file edits. */
  setSoulDraft(agent: string, draft: { text: string; base?: string } | undefined): void;
}

/** The whole store. */
export type ChatStore = AgentsSlice & ChatsSlice & PrefsSlice & SettingsSlice & RoomsSlice;

export type SliceCreator<Slice> = StateCreator<ChatStore, [["zustand/persist", unknown]], [], Slice>;
