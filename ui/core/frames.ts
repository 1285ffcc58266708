// Frames that travel on an agent's chat socket (and, with an added `agent_slug`,
// on the room stream and as the `result` of the latest-turn lookup).
//
// The daemon is another program: every frame is checked here before anything
// else reads it. A frame that is not JSON, not an object or of a type we do not
// know is logged and skipped; a member of the wrong JSON type is dropped so
// readers can trust the types below (`typeof frame.response === "string"` holds
// whenever `response` is present).

import { isObject, messageOf } from "./guards";
import { tagged, type LogSink } from "./log";

/** Session slug of an agent's main chat. */
export const DESKTOP_SESSION_SLUG = "main";
/** Channel name of turns started from this interface. */
export const DESKTOP_CHANNEL = "desktop";

/** One attached upload of an outgoing message. */
export interface OutgoingAttachment {
  /** File name under which the agent's inbox stored the upload. */
  inbox: string;
  /** The user's original file name. */
  filename: string;
  mime_type: string;
}

/** The only frame the interface sends on a chat socket. */
export interface OutgoingFrame {
  message: string;
  session_slug?: string;
  attachments?: OutgoingAttachment[];
}

/** Members many frames carry. `channel` missing means "desktop" (see `frameChannel`). */
export interface FrameCommon {
  turn_id?: string;
  channel?: string;
  session_slug?: string;
  conversation_id?: string;
  timestamp?: string | number;
  /** Present on frames of the room stream. */
  agent_slug?: string;
  /** True on every frame of a turn the daemon's built-in demo engine answered (no model wrote it). */
  demo?: boolean;
}

interface ReplyMembers {
  response?: string;
  answer?: string;
  /** tool-use id → offset into `response` in Unicode code points. */
  tool_text_at?: Record<string, number>;
}

export interface TurnResultFrame extends FrameCommon, ReplyMembers {
  type: "turn_result";
}
export interface ErrorFrame extends FrameCommon {
  type: "error";
  message?: string;
}

interface Ev<E extends string> extends FrameCommon {
  event_type: E;
}

export interface TurnStartedFrame extends Ev<"TurnStarted"> {}
export interface TurnCompletedFrame extends Ev<"TurnCompleted">, ReplyMembers {}
export interface TurnAnsweredFrame extends Ev<"TurnAnswered">, ReplyMembers {}
export interface TurnFailedFrame extends Ev<"TurnFailed"> {}
export interface TurnCancelledFrame extends Ev<"TurnCancelled"> {}
export interface TurnSteeredFrame extends Ev<"TurnSteered"> {
  steer_id?: string;
}
export interface TurnSteerLeftFrame extends Ev<"TurnSteerLeft"> {
  steer_id?: string;
}
export interface TextDeltaFrame extends Ev<"TextDelta"> {
  text?: string;
  /** True for text of a sub-task. */
  sidechain?: boolean;
}
export interface TextBlockFrame extends Ev<"TextBlock"> {}
export interface ToolCallFrame extends Ev<"ToolCall"> {
  tool_name?: string;
  tool_input?: Record<string, unknown>;
  tool_use_id?: string;
  parent_tool_use_id?: string;
}
export interface ToolResultFrame extends Ev<"ToolResult"> {
  tool_name?: string;
  tool_use_id?: string;
  is_error?: boolean;
}
export interface ContextInjectedFrame extends Ev<"ContextInjected"> {
  source_path?: string;
  reason?: string;
  /** false when bringing the file in failed. */
  ok?: boolean;
  detail?: string;
  /** "read", otherwise a load. */
  kind?: string;
}
export interface PermissionRequestFrame extends Ev<"PermissionRequest"> {
  tool_use_id?: string;
  tool_name?: string;
  input_summary?: string;
  tool_input?: Record<string, unknown>;
}
export interface PermissionResolvedFrame extends Ev<"PermissionResolved"> {
  tool_use_id?: string;
}
export interface LimitFallbackRequestFrame extends Ev<"LimitFallbackRequest"> {
  request_id?: string;
  reset_hint?: string;
  message?: string;
}
export interface LimitFallbackEngagedFrame extends Ev<"LimitFallbackEngaged"> {
  message?: string;
}
export interface LimitFallbackUnavailableFrame extends Ev<"LimitFallbackUnavailable"> {
  message?: string;
}
export interface SessionLimitReachedFrame extends Ev<"SessionLimitReached"> {}
export interface AuthFallbackEngagedFrame extends Ev<"AuthFallbackEngaged"> {
  message?: string;
}
export interface AuthFallbackUnavailableFrame extends Ev<"AuthFallbackUnavailable"> {
  message?: string;
}
export interface ModelRetryingFrame extends Ev<"ModelRetrying"> {
  /** "gemini", "codex", otherwise Claude. */
  engine?: string;
  attempt?: number;
  max_attempts?: number;
  delay_ms?: number;
  error?: string;
}
export interface AgentLifecycleFrame extends Ev<"AgentLifecycle"> {
  state?: string;
  detail?: string;
}
export interface ConfigReloadedFrame extends Ev<"ConfigReloaded"> {
  changes?: string[];
}
export interface BridgeCompletedFrame extends Ev<"BridgeCompleted"> {
  model?: string;
}
export interface BridgeErrorFrame extends Ev<"BridgeError"> {
  message?: string;
}
export interface SystemInfoFrame extends Ev<"SystemInfo"> {}

export type TurnOutcomeFrame = TurnResultFrame | ErrorFrame;

export type EventFrame =
  | TurnStartedFrame
  | TurnCompletedFrame
  | TurnAnsweredFrame
  | TurnFailedFrame
  | TurnCancelledFrame
  | TurnSteeredFrame
  | TurnSteerLeftFrame
  | TextDeltaFrame
  | TextBlockFrame
  | ToolCallFrame
  | ToolResultFrame
  | ContextInjectedFrame
  | PermissionRequestFrame
  | PermissionResolvedFrame
  | LimitFallbackRequestFrame
  | LimitFallbackEngagedFrame
  | LimitFallbackUnavailableFrame
  | SessionLimitReachedFrame
  | AuthFallbackEngagedFrame
  | AuthFallbackUnavailableFrame
  | ModelRetryingFrame
  | AgentLifecycleFrame
  | ConfigReloadedFrame
  | BridgeCompletedFrame
  | BridgeErrorFrame
  | SystemInfoFrame;

/** Any frame the daemon sends that the interface understands. */
export type QuorFrame = TurnOutcomeFrame | EventFrame;
export type EventType = EventFrame["event_type"];
export type OutcomeType = TurnOutcomeFrame["type"];

/** The frame with the given event name, for handlers keyed by event. */
export type EventFrameOf<E extends EventType> = Extract<EventFrame, { event_type: E }>;

type MemberKind = "string" | "number" | "boolean" | "object" | "stringArray" | "offsets" | "time";

const COMMON_MEMBERS: Record<string, MemberKind> = {
  turn_id: "string",
  channel: "string",
  session_slug: "string",
  conversation_id: "string",
  timestamp: "time",
  agent_slug: "string",
  demo: "boolean",
};

const REPLY_MEMBERS: Record<string, MemberKind> = {
  response: "string",
  answer: "string",
  tool_text_at: "offsets",
};

const OUTCOME_MEMBERS: Record<OutcomeType, Record<string, MemberKind>> = {
  turn_result: REPLY_MEMBERS,
  error: { message: "string" },
};

const EVENT_MEMBERS: Record<EventType, Record<string, MemberKind>> = {
  TurnStarted: {},
  TurnCompleted: REPLY_MEMBERS,
  TurnAnswered: REPLY_MEMBERS,
  TurnFailed: {},
  TurnCancelled: {},
  TurnSteered: { steer_id: "string" },
  TurnSteerLeft: { steer_id: "string" },
  TextDelta: { text: "string", sidechain: "boolean" },
  TextBlock: {},
  ToolCall: {
    tool_name: "string",
    tool_input: "object",
    tool_use_id: "string",
    parent_tool_use_id: "string",
  },
  ToolResult: { tool_name: "string", tool_use_id: "string", is_error: "boolean" },
  ContextInjected: {
    source_path: "string",
    reason: "string",
    ok: "boolean",
    detail: "string",
    kind: "string",
  },
  PermissionRequest: {
    tool_use_id: "string",
    tool_name: "string",
    input_summary: "string",
    tool_input: "object",
  },
  PermissionResolved: { tool_use_id: "string" },
  LimitFallbackRequest: { request_id: "string", reset_hint: "string", message: "string" },
  LimitFallbackEngaged: { message: "string" },
  LimitFallbackUnavailable: { message: "string" },
  SessionLimitReached: {},
  AuthFallbackEngaged: { message: "string" },
  AuthFallbackUnavailable: { message: "string" },
  ModelRetrying: {
    engine: "string",
    attempt: "number",
    max_attempts: "number",
    delay_ms: "number",
    error: "string",
  },
  AgentLifecycle: { state: "string", detail: "string" },
  ConfigReloaded: { changes: "stringArray" },
  BridgeCompleted: { model: "string" },
  BridgeError: { message: "string" },
  SystemInfo: {},
};

/** Every event name the interface understands. */
export const EVENT_TYPES = Object.keys(EVENT_MEMBERS) as EventType[];

function conforms(value: unknown, kind: MemberKind): boolean {
  switch (kind) {
    case "string":
      return typeof value === "string";
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    case "boolean":
      return typeof value === "boolean";
    case "object":
      return isObject(value);
    case "stringArray":
      return Array.isArray(value);
    case "offsets":
      return isObject(value);
    case "time":
      return typeof value === "string" || (typeof value === "number" && Number.isFinite(value));
  }
}

// Arrays and offset tables keep their well-formed entries instead of being
// thrown away whole for one stray value.
function tidy(value: unknown, kind: MemberKind): unknown {
  if (kind === "stringArray") return (value as unknown[]).filter((v) => typeof v === "string");
  if (kind === "offsets") {
    const out: Record<string, number> = {};
    for (const [id, at] of Object.entries(value as Record<string, unknown>)) {
      if (typeof at === "number" && Number.isFinite(at)) out[id] = at;
    }
    return out;
  }
  return value;
}

// A daemon newer than this interface may send a new event on every turn: each
// unknown name is reported once per tag, not once per frame.
const reportedUnknown = new Set<string>();
const MAX_REPORTED_UNKNOWN = 256;

function noteUnknown(tag: string, name: unknown, log: LogSink): void {
  const key = `${tag}\u0000${typeof name === "string" ? name : JSON.stringify(name ?? null)}`;
  if (reportedUnknown.has(key)) return;
  if (reportedUnknown.size >= MAX_REPORTED_UNKNOWN) reportedUnknown.clear();
  reportedUnknown.add(key);
  tagged(tag, log).warn(`unknown frame type ${JSON.stringify(name ?? null)} — skipped`);
}

/**
 * Checks one decoded frame object. Returns the frame with mistyped members
 * removed, or null (logged under `tag`) when it is not an object or its type
 * or event name is not one we know.
 */
export function frameFromObject(value: unknown, tag: string, log: LogSink = console): QuorFrame | null {
  if (!isObject(value)) {
    tagged(tag, log).warn("frame is not an object — skipped");
    return null;
  }
  let schema: Record<string, MemberKind> | undefined;
  let name: unknown;
  if ("type" in value) {
    name = value.type;
    schema = typeof name === "string" && Object.hasOwn(OUTCOME_MEMBERS, name)
      ? OUTCOME_MEMBERS[name as OutcomeType]
      : undefined;
  } else if ("event_type" in value) {
    name = value.event_type;
    schema = typeof name === "string" && Object.hasOwn(EVENT_MEMBERS, name)
      ? EVENT_MEMBERS[name as EventType]
      : undefined;
  }
  if (!schema) {
    noteUnknown(tag, name, log);
    return null;
  }
  const frame: Record<string, unknown> = { ...value };
  for (const [member, kind] of Object.entries({ ...COMMON_MEMBERS, ...schema })) {
    if (!(member in frame)) continue;
    const v = frame[member];
    if (v === undefined || v === null || !conforms(v, kind)) {
      // null is how the daemon says "none"; anything else of the wrong type is worth a note.
      if (v !== null && v !== undefined) {
        tagged(tag, log).warn(`${String(name)}: member ${member} has the wrong type — dropped`);
      }
      delete frame[member];
      continue;
    }
    frame[member] = tidy(v, kind);
  }
  return frame as unknown as QuorFrame;
}

/**
 * Decodes one text message of a socket or stream. Not JSON → logged as
 * "[<tag>] parse error" and null; otherwise as `frameFromObject`.
 */
export function parseFrame(data: unknown, tag: string, log: LogSink = console): QuorFrame | null {
  if (typeof data !== "string") {
    tagged(tag, log).warn("parse error", "non-text frame");
    return null;
  }
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch (err) {
    tagged(tag, log).warn("parse error", messageOf(err) || String(err));
    return null;
  }
  return frameFromObject(value, tag, log);
}

export function isEventFrame(frame: QuorFrame): frame is EventFrame {
  return "event_type" in frame && typeof frame.event_type === "string";
}

export function isOutcomeFrame(frame: QuorFrame): frame is TurnOutcomeFrame {
  return "type" in frame && typeof frame.type === "string";
}

/** Narrows a frame to one event, e.g. `isEvent(f, "ToolCall")`. */
export function isEvent<E extends EventType>(frame: QuorFrame, event: E): frame is EventFrameOf<E> {
  return isEventFrame(frame) && frame.event_type === event;
}

/** The turn's origin; a frame without one came from this interface. */
export function frameChannel(frame: QuorFrame): string {
  return typeof frame.channel === "string" && frame.channel !== "" ? frame.channel : DESKTOP_CHANNEL;
}

/** The type or event name, for logs and handler tables. */
export function frameName(frame: QuorFrame): string {
  return isEventFrame(frame) ? frame.event_type : frame.type;
}
