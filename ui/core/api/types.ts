// Replies of the daemon as the interface reads them. The daemon is another
// program: members named here are the ones the interface relies on; anything
// else it sends is carried along untyped. Optional members may be missing in
// a reply and every reader must cope.

import type { TurnResultFrame, TurnCompletedFrame, TurnAnsweredFrame } from "../frames";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
/** An object reply whose members are fixed by the screen that reads it. */
export type JsonObject = Record<string, unknown>;

/** The shell's view of the daemon (native command `backend_health`). */
export interface BackendHealth {
  status: "running" | "starting" | "failed";
  error: string | null;
  log_tail: string[];
}

export type AgentRunStatus = "running" | "stopped" | "starting" | "stopping" | "crashed";

export interface AgentSummary {
  slug: string;
  status: AgentRunStatus | string;
  directory?: string;
  hidden?: boolean;
  engine?: string;
  supervisor_state?: string;
  restart_count?: number;
  has_pending_permission?: boolean;
  completion_seq?: number;
  busy?: boolean;
}

export interface AgentConfig {
  name?: string;
  emoji?: string;
  enabled?: boolean;
  engine?: string;
  hidden?: boolean;
  main_human?: { telegram_user_id?: string | number | null; [key: string]: unknown } | null;
  busy_mode?: { desktop?: string; [key: string]: unknown } | null;
  [key: string]: unknown;
}

export interface CreateAgentFields {
  name?: string;
  emoji?: string;
  identity?: unknown;
  persona_axes?: unknown;
  voice_samples?: unknown;
  register_anchor?: unknown;
  engine?: string;
}

export interface PutConfigReply {
  reloaded?: boolean;
  reload_failed?: boolean | string | null;
  reload_blocked_by?: unknown;
}

export interface ConfigError {
  field: string;
  reason: string;
  effect?: string;
  blocks_start?: boolean;
}

export interface RuntimeModel {
  model: string;
  /** The name the account's catalogue shows for the model. */
  displayName?: string;
  isDefault?: boolean;
  supportedReasoningEfforts?: string[];
  defaultReasoningEffort?: string | null;
}

export interface SoulReply {
  content: string;
  filename?: string;
  exists?: boolean;
  hatched?: boolean;
}

export interface RunningTurn {
  turn_id: string;
  started_at?: string | null;
  preview?: string | null;
  [key: string]: unknown;
}

export interface SessionRow {
  slug: string;
  display_name?: string | null;
  contact_name?: string | null;
  session_type?: string | null;
  channel?: string | null;
  chat_type?: string | null;
  conversation_id?: string | null;
  last_message_at?: string | null;
  message_count?: number;
  unread?: number | boolean;
  running?: RunningTurn | null;
  [key: string]: unknown;
}

export interface ChatRow {
  id: string;
  session_slug: string;
  conversation_id?: string | null;
  title?: string | null;
  renamed?: boolean;
  /** The chat can still be written to. */
  live?: boolean;
  /** It is the agent's main chat. */
  home?: boolean;
  archived?: boolean;
  running?: RunningTurn | boolean | null;
  unread?: number | boolean;
  last_message_at?: string | null;
  [key: string]: unknown;
}

export interface HistoryTool {
  id?: string;
  name: string;
  status?: string;
  input?: unknown;
  parent?: string | null;
  text_at?: number | null;
}

export interface HistoryMessage {
  message_id: string | number;
  seq?: number;
  role: string;
  content: string;
  created_at?: string | number;
  tools?: HistoryTool[];
}

export interface HistoryOptions {
  afterSeq?: number;
  beforeSeq?: number;
  latest?: boolean;
  limit?: number;
  includeTools?: boolean;
}

export interface LatestTurn {
  turn_id: string;
  result: TurnResultFrame | TurnCompletedFrame | TurnAnsweredFrame | JsonObject;
}

export interface SteerRequest {
  steer_id: string;
  message: string;
  session_slug?: string;
  mode?: "interrupt";
}

export interface UsageTotals {
  session?: JsonObject;
  today?: JsonObject;
}

export interface RoomRecord {
  id: string;
  kind?: string;
  group_id?: string | null;
  status?: string;
  outcome?: string | null;
  goal?: string | null;
  participants?: string[];
  turns_used?: number;
  turn_budget?: number | null;
  speaker?: string | null;
  turn_started_at?: string | null;
  busy?: boolean;
  [key: string]: unknown;
}

export interface Group {
  id: string;
  name: string;
  members: string[];
  room_id?: string | null;
}

export type LearningMode = "auto" | "off" | "ask";

export interface SkillsListing {
  bundles: unknown[];
  workspace: unknown[];
  archived: unknown[];
  learning_mode: LearningMode;
  [key: string]: unknown;
}

export interface AgentSecret {
  key: string;
  set: boolean;
  scope?: string;
}

/** An agent's Telegram bot as it runs now (GET /agents/{id}/telegram). */
export interface TelegramStatus {
  /** "off", "stopped" (the agent is), "starting", "running", "retrying" (a failure it waits out) or "failed". */
  state: string;
  error?: string | null;
  bot_username?: string | null;
  /** A saved switch, token or home chat waits for the agent's restart. */
  restart_required?: boolean;
}

export interface OperatorBot {
  user_ids: Array<string | number>;
  running?: boolean;
  error?: string | null;
  token_set?: boolean;
}

export type AuthState = "ok" | "signed_out" | "api_key_missing" | "api_key_invalid";
export type AuthMode = "subscription" | "api_key" | "openrouter";

export interface EngineState {
  available?: boolean;
  connected?: boolean;
  auth_state?: string;
  /** Why the engine cannot be used, when the daemon says; null when nothing stands in the way. */
  reason?: string | null;
  /** The daemon only plays this engine's account here (see system/Simulated). */
  simulated?: boolean;
}

/** Where a new agent's replies come from now, as the daemon says: "demo" while nothing real is set up. */
export interface RepliesFrom {
  provider: "demo" | "claude_code" | "local_server" | "openrouter" | "openai" | string;
  model: string | null;
}

export interface AuthStateReply {
  auth_state?: AuthState | string;
  replies_from?: RepliesFrom | null;
  message?: string | null;
  deployment?: string | null;
  auth_mode?: AuthMode | string | null;
  claude_cloud_login?: boolean | null;
  engines?: Record<string, EngineState> | null;
}

export interface ClaudeAuth {
  loggedIn: boolean;
  [key: string]: unknown;
}

export interface Diagnostics extends AuthStateReply {
  claude_auth?: ClaudeAuth | null;
  tools?: Array<{ name: string; available: boolean }>;
  [key: string]: unknown;
}

export interface ReloadReply {
  reload?: { failed?: string[] };
  /** Saved, but something could not be checked (an OpenRouter key while offline). */
  warning?: string | null;
  [key: string]: unknown;
}

export interface CloudClaudeAttempt {
  attempt_id: string;
  state: string;
  url?: string | null;
}

export interface CloudClaudeAccount {
  auth_mode?: string;
  connected?: boolean;
  api_key_set?: boolean;
  logout_pending?: boolean;
  attempt?: CloudClaudeAttempt | null;
}

export interface ProviderAccount {
  connected?: boolean;
  state?: "starting" | "waiting" | "verifying" | "ready" | string | null;
  attempt_id?: string | null;
  auth_url?: string | null;
  error?: string | null;
  [key: string]: unknown;
}

export interface OpenRouterSettings {
  model?: string | null;
  summary_model?: string | null;
  fast_model?: string | null;
  subagent_model?: string | null;
  key_set?: boolean;
  auth_error?: string | null;
}

export interface OpenRouterSelection {
  model: string | null;
  summary_model: string | null;
  fast_model: string | null;
  subagent_model: string | null;
}

export interface ClaudeLogoutReply {
  ok: boolean;
  error?: string | null;
}
export interface ClaudeInstallReply {
  ok: boolean;
  installed: boolean;
  error?: string | null;
}
export interface ClaudeUpdateCheck {
  installed: string | null;
  latest: string | null;
  updateAvailable: boolean;
  error?: string | null;
}
export interface ClaudeUpdateReply {
  ok: boolean;
  updated: boolean;
  from: string | null;
  to: string | null;
  error?: string | null;
}

/** The application update state (`getTamselUpdate` and friends). */
export interface TamselUpdateState {
  state?: "available" | "up_to_date" | "ahead" | "unknown" | string;
  reason?: string | null;
  installed?: string | null;
  latest?: string | null;
  installable?: boolean;
  installable_reason?: string | null;
  download?: { state?: string; version?: string | null; reason?: string | null } | null;
  notes_url?: string | null;
  checked_at?: string | null;
  check?: boolean;
  last_result?: JsonObject | null;
  job?: UpdateJob | null;
  [key: string]: unknown;
}

export interface UpdateJob {
  state: string;
  [key: string]: unknown;
}

/** A stretch of a found message; `match` marks the searched words. */
export interface SnippetPart {
  text: string;
  match: boolean;
}

/** Where the daemon's index stands: while it is built, how many conversations are read. */
export interface SearchIndexStatus {
  state: "starting" | "building" | "ready" | "unavailable" | string;
  done: number;
  total: number;
}

/** One message found by `search`, with where it lives as the daemon sees it now. */
export interface SearchResult {
  agent: string | null;
  agent_name: string | null;
  kind: "chat" | "archived" | "session" | "routine" | "room" | string;
  conversation_id: string;
  session_slug: string | null;
  chat_id: string | null;
  room_id?: string;
  title: string;
  live: boolean;
  archived: boolean;
  seq: number;
  message_id: string | null;
  role: "user" | "assistant" | string;
  speaker: string | null;
  speaker_name: string;
  created_at: string | null;
  snippet: SnippetPart[];
}

export interface SearchReply {
  results: SearchResult[];
  next_cursor: string | null;
  /** The searched words as the daemon folded them (to mark them on the page). */
  words: string[];
  index: SearchIndexStatus;
}

export interface SearchOptions {
  agent?: string | null;
  /** An ISO time: only messages from then on. */
  since?: string | null;
  limit?: number;
  cursor?: string | null;
  signal?: AbortSignal;
}

/** Every message of one conversation that matches, oldest first. */
export interface ConversationMatch {
  seq: number;
  message_id: string | null;
  role: string;
  turn_id?: string | null;
}

export interface ConversationMatches {
  matches: ConversationMatch[];
  words: string[];
}

export type ExportFormat = "markdown" | "json";

/** A conversation as a file: its suggested name and its text. */
export interface ExportedFile {
  filename: string;
  media_type: string;
  content: string;
}

/** The local model server of "AI providers" (GET/PUT /local-model). The key itself never comes back. */
export interface LocalModelSettings {
  /** The saved address, else the default one. */
  base_url: string;
  saved: boolean;
  default_base_url: string;
  model: string | null;
  key_set: boolean;
  /** Used for all agents. */
  active: boolean;
  /** Set while QUORD_OPENAI_BASE_URL overrides the saved settings. */
  environment: { base_url: string; model: string | null; key_set: boolean } | null;
}

/** What "Save" sends: `api_key` as text sets the key, null removes it, left out keeps it (same address only). */
export interface LocalModelSave {
  base_url: string;
  model?: string | null;
  api_key?: string | null;
}

export interface LocalModelList {
  base_url: string;
  models: { id: string; owned_by: string | null }[];
}

/** "Test connection": the server's one-token answer, or its error in plain words. */
export interface LocalModelTest {
  ok: boolean;
  model: string | null;
  reply: string | null;
  latency_ms: number | null;
  error: string | null;
}

export interface LocalModelSelection extends ReloadReply {
  active: boolean;
  auth_mode?: string;
}
