// Records kept in the chat store. Shapes follow what the screens render and
// what the daemon sends; dates are Date objects in memory and ISO texts on disk.

import type { ToolCallRecord } from "../toolCalls";

export type MessageRole = "user" | "assistant" | "system";
export type SystemVariant = "warning" | "billing";
export type SteerMode = "steer" | "interrupt";
export type SteerState = "waiting" | "taken" | "left" | "error";

export interface ContextChip {
  sourcePath: string;
  reason: string;
  ok: boolean;
  detail: string;
  kind: "read" | "load";
}

export interface MessageAttachment {
  filename: string;
  /** Name under which the agent's inbox stored the upload. */
  filepath: string;
  /** Media type. */
  type: string;
  /** Object URL of a local image; valid for this page only. */
  previewUrl?: string;
}

export interface SteerMark {
  id: string;
  mode: SteerMode;
  state: SteerState;
}

export interface Message {
  id: string;
  role: MessageRole;
  content: string;
  timestamp: Date;
  variant?: SystemVariant;
  streaming?: boolean;
  streamingStartTime?: Date;
  /** The content at the moment streaming ended. */
  streamingContent?: string;
  /** The live raw output while streaming. */
  streamPreview?: string;
  /** The answer part of a finished reply. */
  answer?: string;
  turnId?: string;
  /** An assistant message cut off by a steering message. */
  frozenSegment?: boolean;
  toolCalls?: ToolCallRecord[];
  contextChips?: ContextChip[];
  attachments?: MessageAttachment[];
  steer?: SteerMark;
  /** No model wrote this reply: the daemon's demo engine did (its frames and its history say so). */
  demo?: boolean;
}

export interface PermissionRequest {
  event_type: string;
  turn_id?: string;
  tool_use_id: string;
  tool_name: string;
  input_summary: string;
  tool_input: Record<string, unknown>;
  timestamp?: string | number;
}

export interface LimitFallbackRequest {
  event_type: string;
  turn_id?: string;
  request_id: string;
  reset_hint: string | null;
  message: string;
  timestamp?: string | number;
}

export interface StagedFile {
  /** "staged-<n>" */
  id: string;
  file: File;
  /** Object URL, for images only. */
  url?: string;
}

export type BusyMode = "steer" | "interrupt" | "queue";

/** One agent as the screens know it. */
export interface AgentRecord {
  id: string;
  slug: string;
  name: string;
  emoji: string;
  configLoaded: boolean;
  status: string;
  directory: string;
  hidden: boolean;
  mainHumanOnTelegram: boolean;
  busyModeDesktop?: BusyMode;
}

export interface AgentOverride {
  name?: string;
  emoji?: string;
  soulDraft?: string;
  /** The soul file's text when the draft began (the agent may rewrite the file meanwhile). */
  soulDraftBase?: string;
  /** The demo reply that carries the agent's one note on connecting a model (its turn, else its id). */
  demoNoteAt?: string;
}

export interface AgentNotify {
  hasPendingPermission: boolean;
  completionSeq: number;
  busy: boolean;
}

export interface AgentNotifyInput {
  slug: string;
  hasPendingPermission: boolean;
  completionSeq: number;
  busy: boolean;
}

export interface AgentGroup {
  id: string;
  name: string;
  members: string[];
  room_id?: string | null;
  [member: string]: unknown;
}

export type Appearance = "system" | "vulcan" | "day";

export interface SettingsIntent {
  tab: string;
  scopeAgentId?: string;
}

export interface ArchivedChatRef {
  agentId: string;
  instanceId: string;
  conversationId: string;
  title: string;
}

/** Offsets of top-level tool calls in a finished reply: tool-use id → UTF-16 position (or none). */
export type ToolTextPositions = Record<string, number | undefined>;

/**
 * A per-chat field of the store, keyed by chat key: the agent's slug for its
 * main chat, "<slug>::desk-…" for a desk chat. Several of these fields read
 * as if they were per agent (`agentMessages`, `agentThinking`, `agentDrafts`,
 * `agentStaged`, `agentPendingPermissions`, `agentPendingLimitFallbacks`);
 * they keep those names because the saved copy under "quor-desktop" and
 * every screen use them.
 */
export type ChatMap<T> = Record<string, T>;
