// The daemon's whole HTTP surface as one catalogue of named operations.
// Strict JSON unless a row says otherwise; path parameters are percent-encoded.
//
// Longer than our other modules on purpose: it is one table, an entry or two
// of lines per operation in the groups of the daemon's API, so every request
// the interface sends can be found and checked in one place. The request
// disciplines live in request.ts; operations that take more than a row are
// written out in operations.ts, and replies with rules of their own are read
// in update.ts and claudeLogin.ts.

import { claudeLogin } from "./claudeLogin";
import {
  cancelTurn,
  getHistory,
  getLatestTurn,
  getPermissionMode,
  getRanModels,
  getUsage,
  listAgents,
  listSkills,
  listTurnedAway,
  putAgentConfig,
  steerTurn,
  uploadToInbox,
} from "./operations";
import {
  NETWORK_ERROR,
  given,
  lenient,
  path,
  statusAndBody,
  strict,
  text,
  withFallback,
} from "./request";
import { cancelJobResult, installResult, prepareResult } from "./update";
import type {
  AgentConfig,
  AgentSecret,
  AuthStateReply,
  ChatRow,
  ClaudeInstallReply,
  ClaudeLogoutReply,
  ClaudeUpdateCheck,
  ClaudeUpdateReply,
  CloudClaudeAccount,
  CloudClaudeAttempt,
  ConfigError,
  CreateAgentFields,
  Diagnostics,
  Group,
  JsonObject,
  LocalModelList,
  LocalModelSave,
  LocalModelSelection,
  LocalModelSettings,
  LocalModelTest,
  OpenRouterSelection,
  OpenRouterSettings,
  OperatorBot,
  ProviderAccount,
  ReloadReply,
  RoomRecord,
  SearchIndexStatus,
  SearchOptions,
  SearchReply,
  ConversationMatches,
  ExportFormat,
  ExportedFile,
  RuntimeModel,
  SessionRow,
  SoulReply,
  TamselUpdateState,
  TelegramStatus,
} from "./types";

/** At most this many pull-request URLs are asked about at once. */
const MAX_LIVE_PULL_REQUESTS = 20;

function ownSkillAction(action: string) {
  return (agent: string, name: string, body?: unknown) =>
    strict<unknown>({ method: "POST", path: path`/agents/${agent}/skills/own/${name}/${action}`, body });
}

const lockOwn = ownSkillAction("lock");
const restoreOwn = ownSkillAction("restore");
const archiveOwn = ownSkillAction("archive");
const unarchiveOwn = ownSkillAction("unarchive");
const markMine = ownSkillAction("mark-mine");
const approveOwn = ownSkillAction("approve");
const declineOwn = ownSkillAction("decline");

/** Every daemon operation. */
export const api = {
  // Agents
  listAgents,
  createAgent: async (slug: string, fields: CreateAgentFields = {}) =>
    strict<{ directory?: string }>({ method: "POST", path: "/agents", body: { slug, ...given(fields) } }, "object"),
  getAgentConfig: async (id: string) => strict<AgentConfig>({ method: "GET", path: path`/agents/${id}/config` }, "object"),
  updateAgentConfig: async (id: string, partial: Partial<AgentConfig>) =>
    strict<unknown>({ method: "PATCH", path: path`/agents/${id}/config`, body: partial }),
  putAgentConfig,
  getAgentConfigErrors: async (id: string) =>
    strict<{ config_errors: ConfigError[] }>({ method: "GET", path: path`/agents/${id}/config/errors` }, "object"),
  startAgent: async (id: string) => strict<unknown>({ method: "POST", path: path`/agents/${id}/start` }),
  /** A 504 ApiError means the agent did not stop in time. */
  stopAgent: async (id: string) => strict<unknown>({ method: "POST", path: path`/agents/${id}/stop` }),
  disableAgent: async (id: string) => strict<unknown>({ method: "POST", path: path`/agents/${id}/disable` }),
  enableAgent: async (id: string) => strict<unknown>({ method: "POST", path: path`/agents/${id}/enable` }),
  deleteAgent: async (id: string, options: { deleteWorkspace?: boolean; copyTo?: string | null } = {}) =>
    strict<unknown>({
      method: "DELETE",
      path: path`/agents/${id}`,
      body: { delete_workspace: options.deleteWorkspace ?? false, copy_to: options.copyTo ?? null },
    }),
  reorderAgents: async (order: string[]) => strict<unknown>({ method: "PATCH", path: "/agents/order", body: { order } }),
  getRuntimeModels: async (id: string) =>
    strict<{ engine: string; models: RuntimeModel[] }>({ method: "GET", path: path`/agents/${id}/runtime/models` }, "object"),
  getSoul: async (id: string) => strict<SoulReply>({ method: "GET", path: path`/agents/${id}/soul` }, "object"),
  updateSoul: async (id: string, content: string) =>
    strict<unknown>({ method: "PUT", path: path`/agents/${id}/soul`, body: { content } }),
  getPermissionMode,
  setPermissionMode: async (id: string, permissionMode: string) =>
    strict<{ permission_mode: string; reloaded?: boolean }>(
      { method: "PUT", path: path`/agents/${id}/permission`, body: { permission_mode: permissionMode } },
      "object",
    ),
  permissionDecisions: async (id: string, options: { limit?: number; cursor?: string; show?: string } = {}) =>
    strict<{ decisions: unknown[]; next?: string | null }>(
      {
        method: "GET",
        path: path`/agents/${id}/permission-decisions`,
        query: { limit: options.limit, cursor: options.cursor, show: options.show },
      },
      "object",
    ),
  getPromptSections: async (id: string) =>
    strict<{ sections: unknown; rendered?: string }>({ method: "GET", path: path`/agents/${id}/prompt-sections` }, "object"),
  setPromptSection: async (id: string, key: string, section: { enabled?: boolean; content?: string }) =>
    strict<unknown>({ method: "PUT", path: path`/agents/${id}/prompt-sections/${key}`, body: section }),
  getAgentLearning: async (id: string) => strict<JsonObject>({ method: "GET", path: path`/agents/${id}/learning` }, "object"),

  // Chats, sessions and turns
  listSessions: async (id: string) => strict<SessionRow[]>({ method: "GET", path: path`/agents/${id}/sessions` }, "array"),
  listChats: async (id: string) => strict<ChatRow[]>({ method: "GET", path: path`/agents/${id}/chats` }, "array"),
  /** 422: the name is refused; 409: the agent has never started. */
  renameChat: async (id: string, chat: string, title: string) =>
    strict<unknown>({ method: "PUT", path: path`/agents/${id}/chats/${chat}/title`, body: { title } }),
  archiveChat: async (id: string, chat: string, archived: boolean) =>
    strict<unknown>({ method: "PUT", path: path`/agents/${id}/chats/${chat}/archived`, body: { archived } }),
  deleteChat: async (id: string, chat: string) => strict<unknown>({ method: "DELETE", path: path`/agents/${id}/chats/${chat}` }),
  listSessionInstances: async (id: string, slug: string) =>
    strict<unknown[]>({ method: "GET", path: path`/agents/${id}/sessions/${slug}/instances` }, "array"),
  markSessionViewed: async (id: string, slug: string) =>
    strict<unknown>({ method: "PUT", path: path`/agents/${id}/sessions/${slug}/viewed` }),
  getHistory,
  cancelTurn,
  steerTurn,
  getLatestTurn,
  getUsage,
  getRanModels,
  getChatPullRequests: async (id: string, slug: string, urls: readonly string[] = []) =>
    strict<{ pull_requests?: unknown[]; error?: string | null; available?: boolean }>(
      {
        method: "GET",
        path: path`/agents/${id}/sessions/${slug}/pull-requests`,
        query: { live: urls.slice(0, MAX_LIVE_PULL_REQUESTS) },
      },
      "object",
    ),
  /** `request` is a permission request's tool_use_id or a plan-limit question's request_id. */
  decidePermission: async (id: string, request: string, decision: "allow" | "deny", scope: "once" | "session" = "once") =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/permissions/${request}`, body: { decision, scope } }),
  listTurnedAway,
  decideTurnedAway: async (id: string, key: string, action: string) =>
    strict<{ live?: boolean }>({ method: "POST", path: path`/agents/${id}/turned-away/decide`, body: { key, action } }, "object"),
  uploadToInbox,

  // Rooms and groups
  listConversations: async () => strict<RoomRecord[]>({ method: "GET", path: "/conversations" }, "array"),
  terminateConversation: async (conv: string, reason: string = "") =>
    strict<unknown>({ method: "POST", path: path`/conversations/${conv}/terminate`, body: { reason } }),
  stopRoomTurns: async (conv: string) =>
    strict<{ stopped?: unknown }>({ method: "POST", path: path`/conversations/${conv}/stop-turns` }),
  postRoomMessage: async (conv: string, text: string) =>
    strict<unknown>({ method: "POST", path: path`/conversations/${conv}/messages`, body: { text } }),
  listGroups: async () => strict<Group[]>({ method: "GET", path: "/groups" }, "array"),
  createGroup: async (name: string, members: string[]) =>
    strict<unknown>({ method: "POST", path: "/groups", body: { name, members } }),
  updateGroup: async (group: string, partial: { name?: string; members?: string[] }) =>
    strict<unknown>({ method: "PATCH", path: path`/groups/${group}`, body: partial }),
  groupNewChat: async (group: string) =>
    strict<{ room: RoomRecord }>({ method: "POST", path: path`/groups/${group}/new-chat` }, "object"),
  deleteGroup: async (group: string) => strict<unknown>({ method: "DELETE", path: path`/groups/${group}` }),

  // Search and export
  search: async (q: string, options: SearchOptions = {}) =>
    strict<SearchReply>(
      {
        method: "GET",
        path: "/search",
        query: { q, agent: options.agent, since: options.since, limit: options.limit, cursor: options.cursor },
        signal: options.signal,
      },
      "object",
    ),
  searchStatus: async () => strict<SearchIndexStatus>({ method: "GET", path: "/search/status" }, "object"),
  searchConversation: async (agent: string, conversationId: string, q: string, signal?: AbortSignal) =>
    strict<ConversationMatches>(
      { method: "GET", path: path`/agents/${agent}/lcm/conversations/${conversationId}/search`, query: { q }, signal },
      "object",
    ),
  searchRoom: async (conv: string, q: string, signal?: AbortSignal) =>
    strict<ConversationMatches>({ method: "GET", path: path`/conversations/${conv}/search`, query: { q }, signal }, "object"),
  exportConversation: async (agent: string, conversationId: string, format: ExportFormat, tz?: string) =>
    strict<ExportedFile>(
      { method: "GET", path: path`/agents/${agent}/lcm/conversations/${conversationId}/export`, query: { format, tz } },
      "object",
    ),
  exportRoom: async (conv: string, format: ExportFormat, tz?: string) =>
    strict<ExportedFile>({ method: "GET", path: path`/conversations/${conv}/export`, query: { format, tz } }, "object"),

  // Skills and routines
  listSkills,
  toggleSkill: async (id: string, bundle: string, name: string, active: boolean) =>
    strict<unknown>({ method: "PUT", path: path`/agents/${id}/skills`, body: { bundle, name, active } }),
  getSkillBody: async (name: string) => text({ method: "GET", path: path`/skills/${name}/body` }),
  getOwnSkillBody: async (id: string, name: string, options: { n?: number; proposal?: string; file?: string } = {}) =>
    text({
      method: "GET",
      path: path`/agents/${id}/skills/own/${name}/body`,
      query: { n: options.n, proposal: options.proposal, file: options.file },
    }),
  getOwnSkillHistory: async (id: string, name: string) =>
    strict<JsonObject>({ method: "GET", path: path`/agents/${id}/skills/own/${name}/history` }, "object"),
  lockOwnSkill: async (id: string, name: string, locked: boolean) => lockOwn(id, name, { locked }),
  restoreOwnSkill: async (id: string, name: string, n: number) => restoreOwn(id, name, { n }),
  archiveOwnSkill: async (id: string, name: string) => archiveOwn(id, name, {}),
  unarchiveOwnSkill: async (id: string, name: string) => unarchiveOwn(id, name),
  markOwnSkillMine: async (id: string, name: string) => markMine(id, name),
  approveOwnSkill: async (id: string, name: string, proposalId: string) => approveOwn(id, name, { proposal_id: proposalId }),
  declineOwnSkill: async (id: string, name: string, proposalId: string) => declineOwn(id, name, { proposal_id: proposalId }),
  listRoutines: async (id: string) => strict<JsonObject[]>({ method: "GET", path: path`/agents/${id}/routines` }, "array"),
  getRoutine: async (id: string, name: string, source?: string | null) =>
    strict<JsonObject>(
      {
        method: "GET",
        path: path`/agents/${id}/routines/${name}`,
        query: { source: source === "agent" ? "agent" : undefined },
      },
      "object",
    ),
  triggerCron: async (id: string, name: string) => strict<unknown>({ method: "POST", path: path`/agents/${id}/cron/${name}/run` }),
  undoRoutineRun: async (id: string, name: string, startedAt: string) =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/routines/${name}/undo`, body: { started_at: startedAt } }, "object"),

  // Secrets and integrations
  listSecrets: async () => strict<{ secrets: unknown[] }>({ method: "GET", path: "/secrets" }, "object"),
  setSecret: async (name: string, value: string, provider?: string | null) =>
    strict<unknown>({
      method: "PUT",
      path: path`/secrets/${name}`,
      body: provider ? { value, provider } : { value },
    }),
  deleteSecret: async (name: string) => strict<unknown>({ method: "DELETE", path: path`/secrets/${name}` }),
  listAgentSecrets: async (id: string) =>
    strict<{ secrets: AgentSecret[] }>({ method: "GET", path: path`/agents/${id}/secrets` }, "object"),
  setAgentSecret: async (id: string, name: string, value: string) =>
    strict<unknown>({ method: "PUT", path: path`/agents/${id}/secrets/${name}`, body: { value } }),
  deleteAgentSecret: async (id: string, name: string) =>
    strict<unknown>({ method: "DELETE", path: path`/agents/${id}/secrets/${name}` }),
  getOperatorBot: async () => strict<OperatorBot>({ method: "GET", path: "/operator-bot" }, "object"),
  setOperatorBot: async (userIds: Array<string | number>) =>
    strict<OperatorBot>({ method: "PUT", path: "/operator-bot", body: { user_ids: userIds } }, "object"),
  testOperatorBot: async () =>
    strict<{ sent?: number; failed?: Array<{ user_id: string | number; error: string }> }>(
      { method: "POST", path: "/operator-bot/test" },
      "object",
    ),
  getWebSearch: async (id: string) =>
    strict<{ enabled?: boolean; key_order?: string[] }>({ method: "GET", path: path`/agents/${id}/web-search` }, "object"),
  setWebSearch: async (id: string, partial: JsonObject) =>
    strict<{ reloaded?: boolean }>({ method: "PUT", path: path`/agents/${id}/web-search`, body: partial }, "object"),
  getTelegramStatus: async (id: string) => strict<TelegramStatus>({ method: "GET", path: path`/agents/${id}/telegram` }, "object"),
  getWhatsApp: async (id: string) => strict<JsonObject>({ method: "GET", path: path`/agents/${id}/whatsapp` }, "object"),
  setWhatsApp: async (id: string, settings: JsonObject) =>
    strict<JsonObject>({ method: "PUT", path: path`/agents/${id}/whatsapp`, body: settings }, "object"),
  getRecentUnpaired: async (id: string) =>
    strict<{ senders: unknown[] }>({ method: "GET", path: path`/agents/${id}/whatsapp/recent-unpaired` }, "object"),
  getRecentBlockedGroups: async (id: string) =>
    strict<{ groups: unknown[] }>({ method: "GET", path: path`/agents/${id}/whatsapp/recent-blocked-groups` }, "object"),
  getWhatsAppSidecar: async (id: string) =>
    strict<JsonObject>({ method: "GET", path: path`/agents/${id}/whatsapp/sidecar` }, "object"),
  relinkWhatsAppSidecar: async (id: string) =>
    strict<JsonObject>({ method: "POST", path: path`/agents/${id}/whatsapp/sidecar/relink` }, "object"),
  provisionBrowser: async (id: string, force: boolean = false) =>
    strict<{ error?: string | null }>({ method: "POST", path: path`/agents/${id}/browser/provision`, body: { force } }),
  getBrowserProvisionStatus: async (id: string) =>
    strict<JsonObject>({ method: "GET", path: path`/agents/${id}/browser/provision-status` }, "object"),
  startBrowserCapture: async (id: string, origin: string) =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/browser/capture`, body: { origin } }),
  saveBrowserCapture: async (id: string) => strict<unknown>({ method: "POST", path: path`/agents/${id}/browser/capture/save` }),
  cancelBrowserCapture: async (id: string) =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/browser/capture/cancel` }),
  getBrowserCaptureStatus: async (id: string) =>
    strict<{ running?: boolean; saved_path?: string | null; error?: string | null }>(
      { method: "GET", path: path`/agents/${id}/browser/capture-status` },
      "object",
    ),
  listBrowserSessions: async (id: string) =>
    strict<{ sessions: unknown[] }>({ method: "GET", path: path`/agents/${id}/browser/sessions` }, "object"),
  revokeBrowserSession: async (id: string, origin: string) =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/browser/sessions/revoke`, body: { origin } }),
  /** 409 marks the view stale. */
  getGoogleStatus: async (id: string) => strict<JsonObject>({ method: "GET", path: path`/agents/${id}/google` }, "object"),
  connectGoogle: async (id: string) =>
    strict<{ auth_url: string }>({ method: "POST", path: path`/agents/${id}/google/connect` }, "object"),
  finishGoogle: async (id: string, redirectUrl: string) =>
    strict<JsonObject>({ method: "POST", path: path`/agents/${id}/google/finish`, body: { redirect_url: redirectUrl } }, "object"),
  disconnectGoogle: async (id: string) =>
    strict<{ disconnected?: boolean; still_connected_on?: string[]; simulated?: boolean }>({ method: "DELETE", path: path`/agents/${id}/google` }, "object"),
  getTeamsStatus: async (id: string) => strict<JsonObject>({ method: "GET", path: path`/agents/${id}/teams` }, "object"),
  connectTeams: async (id: string, tenantId: string, clientId: string) =>
    strict<{ auth_url: string }>(
      { method: "POST", path: path`/agents/${id}/teams/connect`, body: { tenant_id: tenantId, client_id: clientId } },
      "object",
    ),
  disconnectTeams: async (id: string) => strict<JsonObject>({ method: "DELETE", path: path`/agents/${id}/teams` }, "object"),
  remoteContacts: async (id: string, signal?: AbortSignal) =>
    strict<JsonObject>({ method: "GET", path: path`/agents/${id}/remote-contacts`, cache: "no-store", signal }, "object"),
  registerRemoteCard: async (id: string) =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/remote-contacts/card` }),
  saveRemoteContext: async (id: string, context: string) =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/remote-contacts/context`, body: { context } }),
  requestRemoteContact: async (id: string, name: string) =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/remote-contacts/${name}/request` }),
  acceptRemoteContact: async (id: string, name: string) =>
    strict<unknown>({ method: "POST", path: path`/agents/${id}/remote-contacts/${name}/accept` }),
  removeRemoteContact: async (id: string, name: string) =>
    strict<unknown>({ method: "DELETE", path: path`/agents/${id}/remote-contacts/${name}` }),
  askRemoteContact: async (id: string, name: string, question: string, questionId: string) =>
    strict<unknown>({
      method: "POST",
      path: path`/agents/${id}/remote-contacts/${name}/ask`,
      body: { question, id: questionId },
    }),

  // Providers, accounts and diagnostics
  getAuthState: async () => strict<AuthStateReply>({ method: "GET", path: "/system/auth" }, "object"),
  verifyAuth: async () =>
    strict<{ auth_state: string; checked?: boolean }>({ method: "POST", path: "/system/auth/verify" }, "object"),
  getDiagnostics: async () => strict<Diagnostics>({ method: "GET", path: "/diagnostics" }, "object"),
  /** The settings this installation keeps but does not act on, each with the line to show beside it. */
  getNotEnforced: async () => strict<{ settings: Record<string, unknown> }>({ method: "GET", path: "/system/not-enforced" }, "object"),
  claudeLogin,
  claudeLogout: async () =>
    withFallback<ClaudeLogoutReply>({ method: "POST", path: "/claude/logout" }, { ok: false, error: NETWORK_ERROR }),
  getClaudeInstallInfo: async () => strict<JsonObject>({ method: "GET", path: "/claude/install-info" }, "object"),
  claudeInstall: async () =>
    withFallback<ClaudeInstallReply>(
      { method: "POST", path: "/claude/install" },
      { ok: false, installed: false, error: NETWORK_ERROR },
    ),
  getClaudeUpdateCheck: async () =>
    withFallback<ClaudeUpdateCheck>(
      { method: "GET", path: "/claude/update-check" },
      { installed: null, latest: null, updateAvailable: false, error: NETWORK_ERROR },
    ),
  claudeUpdate: async () =>
    withFallback<ClaudeUpdateReply>(
      { method: "POST", path: "/claude/update" },
      { ok: false, updated: false, from: null, to: null, error: NETWORK_ERROR },
    ),
  getCloudClaudeAccount: async () =>
    strict<CloudClaudeAccount>({ method: "GET", path: "/claude/cloud", cache: "no-store" }, "object"),
  startCloudClaudeLogin: async () => strict<CloudClaudeAttempt>({ method: "POST", path: "/claude/cloud/login" }, "object"),
  submitCloudClaudeCode: async (attempt: string, code: string) =>
    strict<CloudClaudeAttempt>({ method: "POST", path: path`/claude/cloud/login/${attempt}/code`, body: { code } }, "object"),
  cancelCloudClaudeLogin: async (attempt: string) =>
    strict<CloudClaudeAttempt>({ method: "DELETE", path: path`/claude/cloud/login/${attempt}` }, "object"),
  selectCloudBilling: async (mode: "subscription" | "api_key", attemptId?: string | null) =>
    strict<ReloadReply>({ method: "POST", path: "/claude/cloud/select", body: { mode, attempt_id: attemptId ?? null } }, "object"),
  logoutCloudClaude: async () => strict<ReloadReply>({ method: "POST", path: "/claude/cloud/logout" }, "object"),
  reloadCloudAuth: async () => strict<ReloadReply>({ method: "POST", path: "/claude/cloud/reload" }, "object"),
  getGeminiAccount: async () => strict<ProviderAccount>({ method: "GET", path: "/system/gemini" }, "object"),
  startGeminiLogin: async () => strict<ProviderAccount>({ method: "POST", path: "/system/gemini/login" }, "object"),
  cancelGeminiLogin: async (attempt: string) =>
    strict<ProviderAccount>({ method: "DELETE", path: path`/system/gemini/login/${attempt}` }, "object"),
  logoutGemini: async () => strict<ProviderAccount>({ method: "POST", path: "/system/gemini/logout" }, "object"),
  getCodexAccount: async () => strict<ProviderAccount>({ method: "GET", path: "/system/codex" }, "object"),
  installCodex: async () => strict<ProviderAccount>({ method: "POST", path: "/system/codex/install" }, "object"),
  startCodexLogin: async () => strict<ProviderAccount>({ method: "POST", path: "/system/codex/login" }, "object"),
  cancelCodexLogin: async (attempt: string) =>
    strict<ProviderAccount>({ method: "DELETE", path: path`/system/codex/login/${attempt}` }, "object"),
  adoptCodexLogin: async (attempt: string) =>
    strict<ProviderAccount>({ method: "POST", path: path`/system/codex/login/${attempt}/adopt` }, "object"),
  logoutCodex: async () => strict<ProviderAccount>({ method: "POST", path: "/system/codex/logout" }, "object"),
  getOpenRouter: async () => strict<OpenRouterSettings>({ method: "GET", path: "/openrouter", cache: "no-store" }, "object"),
  getOpenRouterModels: async (refresh: boolean = false) =>
    strict<{ models: unknown[]; stale?: boolean }>(
      { method: "GET", path: "/openrouter/models", query: { refresh: refresh ? "true" : "false" } },
      "object",
    ),
  saveOpenRouterKey: async (value: string) =>
    strict<ReloadReply>({ method: "POST", path: "/openrouter/key", body: { value } }, "object"),
  selectOpenRouter: async (selection: Partial<OpenRouterSelection>) =>
    strict<ReloadReply & { auth_mode?: string }>(
      {
        method: "POST",
        path: "/openrouter/select",
        body: {
          model: selection.model ?? null,
          summary_model: selection.summary_model ?? null,
          fast_model: selection.fast_model ?? null,
          subagent_model: selection.subagent_model ?? null,
        },
      },
      "object",
    ),
  restoreOpenRouter: async () =>
    strict<ReloadReply & { auth_mode?: string }>({ method: "POST", path: "/openrouter/restore" }, "object"),
  reloadOpenRouter: async () => strict<ReloadReply>({ method: "POST", path: "/openrouter/reload" }, "object"),

  // Application update
  getTamselUpdate: async () =>
    lenient<TamselUpdateState>({ method: "GET", path: "/system/update", cache: "no-store" }, "object"),
  checkTamselUpdate: async () => lenient<TamselUpdateState>({ method: "POST", path: "/system/update/check" }, "object"),
  retryTamselUpdate: async (version: string) =>
    lenient<TamselUpdateState>({ method: "POST", path: "/system/update/retry", body: { version } }, "object"),
  setTamselUpdateCheck: async (check: boolean) =>
    lenient<TamselUpdateState>({ method: "PUT", path: "/system/update/settings", body: { check } }, "object"),
  prepareTamselUpdate: async (version: string, anyway: boolean = false) =>
    prepareResult(await statusAndBody({ method: "POST", path: "/system/update/prepare", body: { version, anyway } })),
  installTamselUpdate: async (version: string) =>
    installResult(await statusAndBody({ method: "POST", path: "/system/update/install", body: { version } })),
  cancelTamselUpdateJob: async () =>
    cancelJobResult(await statusAndBody({ method: "DELETE", path: "/system/update/job" })),

  // Local model server
  getLocalModel: async () => strict<LocalModelSettings>({ method: "GET", path: "/local-model" }, "object"),
  saveLocalModel: async (settings: LocalModelSave) =>
    strict<LocalModelSettings>({ method: "PUT", path: "/local-model", body: given(settings) }, "object"),
  getLocalModelModels: async (baseUrl?: string) =>
    strict<LocalModelList>({ method: "GET", path: "/local-model/models", query: { base_url: baseUrl } }, "object"),
  testLocalModel: async (model?: string) =>
    strict<LocalModelTest>({ method: "POST", path: "/local-model/test", body: given({ model }) }, "object"),
  /** The model servers found on this computer's usual ports (read with readLocalServerLook). */
  detectLocalServers: async () => strict<Record<string, unknown>>({ method: "GET", path: "/local-model/detect" }, "object"),
  /** An address's models, asked with a key typed for it; nothing is saved. */
  listLocalModelsWithKey: async (baseUrl: string, apiKey: string) =>
    strict<LocalModelList>({ method: "POST", path: "/local-model/models", body: { base_url: baseUrl, api_key: apiKey } }, "object"),
  /** "Use this server": saves a found server with its model (and key) and puts every agent on it. */
  useLocalServer: async (choice: { base_url: string; model: string; api_key?: string }) =>
    strict<LocalModelSelection>({ method: "POST", path: "/local-model/use", body: given(choice) }, "object"),
  useLocalModelForAll: async () => strict<LocalModelSelection>({ method: "POST", path: "/local-model/select" }, "object"),
  stopLocalModelForAll: async () => strict<LocalModelSelection>({ method: "POST", path: "/local-model/release" }, "object"),
};

export type Api = typeof api;
export type ApiOperation = keyof Api;
