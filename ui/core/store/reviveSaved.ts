// Reading a saved copy of the chat store back. What local storage holds may
// come from another version, be half-written or edited by hand, so every field
// is checked and repaired here before the store takes it; nothing that was
// running when the page went away comes back as running.

import { SESSION_FOLD_KEYS } from "../chatList";
import { agentOfChatKey, isValidChatKeyOf } from "../chatKeys";
import { isObject } from "../guards";
import type { ToolCallRecord, ToolCallStatus } from "../toolCalls";
import { LOADED_MESSAGES_PER_CHAT, PERSISTED_KEYS, type PersistedFields } from "./persistence";
import { DEFAULT_SETTINGS_TAB } from "./prefsSlice";
import type { ChatStore } from "./state";
import type { AgentOverride, Appearance, Message, MessageAttachment } from "./types";

function toDate(value: unknown): Date | null {
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value : null;
  if (typeof value !== "string" && typeof value !== "number") return null;
  const d = new Date(value);
  return Number.isFinite(d.getTime()) ? d : null;
}

const ROLES = new Set(["user", "assistant", "system"]);
const TOOL_STATUSES = new Set<ToolCallStatus>(["running", "done", "error", "cancelled", "pending"]);

function reviveToolCall(raw: unknown): ToolCallRecord | null {
  if (!isObject(raw) || typeof raw.name !== "string") return null;
  const call = { ...raw } as unknown as ToolCallRecord;
  const status = raw.status as ToolCallStatus;
  // Nothing can still be running after a reload: the turn that ran it is gone from this page.
  call.status = !TOOL_STATUSES.has(status) || status === "running" || status === "pending" ? "done" : status;
  if (typeof raw.textAt !== "number" || !Number.isFinite(raw.textAt)) delete call.textAt;
  return call;
}

/** One saved message made whole again, or null when it cannot be shown. */
export function reviveMessage(raw: unknown, fallbackTime: Date): Message | null {
  if (!isObject(raw) || typeof raw.id !== "string" || raw.id === "" || !ROLES.has(raw.role as string)) return null;
  const m = { ...raw } as unknown as Message;
  m.content = typeof raw.content === "string" ? raw.content : "";
  m.timestamp = toDate(raw.timestamp) ?? fallbackTime;
  const started = toDate(raw.streamingStartTime);
  if (started) m.streamingStartTime = started;
  else delete m.streamingStartTime;
  m.streaming = false;
  delete m.streamPreview;
  delete m.answer;
  if (raw.variant !== "warning" && raw.variant !== "billing") delete m.variant;
  if (typeof raw.turnId !== "string") delete m.turnId;
  if (typeof raw.streamingContent !== "string") delete m.streamingContent;
  if (typeof raw.frozenSegment !== "boolean") delete m.frozenSegment;
  if (Array.isArray(raw.toolCalls)) {
    m.toolCalls = raw.toolCalls.map(reviveToolCall).filter((c): c is ToolCallRecord => c !== null);
  } else delete m.toolCalls;
  if (Array.isArray(raw.contextChips)) m.contextChips = raw.contextChips.filter(isObject) as unknown as Message["contextChips"];
  else delete m.contextChips;
  if (Array.isArray(raw.attachments)) {
    m.attachments = raw.attachments
      .filter((a): a is Record<string, unknown> => isObject(a) && typeof a.filename === "string")
      .map((a) => {
        const out = { ...a } as unknown as MessageAttachment;
        delete out.previewUrl;
        return out;
      });
  } else delete m.attachments;
  // A steering message that never got its answer is not shown as pending after a reload.
  const steer = raw.steer;
  if (!isObject(steer) || typeof steer.id !== "string" || steer.state === "waiting") delete m.steer;
  return m;
}

function reviveChat(raw: unknown): Message[] | null {
  if (!Array.isArray(raw)) return null;
  const seen = new Set<string>();
  const out: Message[] = [];
  let previous = new Date(0);
  for (const entry of raw.slice(-LOADED_MESSAGES_PER_CHAT)) {
    const m = reviveMessage(entry, previous);
    if (!m || seen.has(m.id)) continue;
    seen.add(m.id);
    previous = m.timestamp;
    out.push(m);
  }
  return out;
}

function objectOrEmpty<T>(value: unknown): Record<string, T> {
  return isObject(value) ? (value as Record<string, T>) : {};
}

const APPEARANCES = new Set<Appearance>(["system", "vulcan", "day"]);
const PER_AGENT_MAPS = [
  "agentOverrides",
  "agentNotify",
  "agentSeenCompletion",
  "agentPermissionMode",
  "agentEngine",
  "agentModel",
  "agentEffort",
  "agentRanModels",
  "agentThinking",
  "agentPendingPermissions",
  "agentPendingLimitFallbacks",
] as const;

/** Older copies had no `verbose` and `streaming`; both default to on. */
export function migrateSavedState(persisted: unknown, version: number): PersistedFields {
  const state = isObject(persisted) ? { ...persisted } : {};
  if (version < 1) {
    state.verbose = true;
    state.streaming = true;
  }
  return state as unknown as PersistedFields;
}

/**
 * Lays the saved fields over the current state and repairs whatever does not
 * have the expected shape. Only the saved fields are taken: a stored copy can
 * never replace the store's actions or its unsaved state.
 */
export function mergeSavedState(persisted: unknown, current: ChatStore): ChatStore {
  const saved = isObject(persisted) ? persisted : {};
  const next: ChatStore = { ...current };
  const out = next as unknown as Record<string, unknown>;
  for (const k of PERSISTED_KEYS) if (Object.hasOwn(saved, k)) out[k] = saved[k];

  const messages: Record<string, Message[]> = {};
  for (const [key, list] of Object.entries(objectOrEmpty<unknown>(out.agentMessages))) {
    if (key === "" || !isValidChatKeyOf(key, agentOfChatKey(key))) continue;
    const revived = reviveChat(list);
    if (revived) messages[key] = revived;
  }
  next.agentMessages = messages;

  const drafts: Record<string, string> = {};
  for (const [key, text] of Object.entries(objectOrEmpty<unknown>(out.agentDrafts))) {
    if (typeof text === "string") drafts[key] = text;
  }
  next.agentDrafts = drafts;

  const active: Record<string, string> = {};
  for (const [agent, key] of Object.entries(objectOrEmpty<unknown>(out.activeChatByAgent))) {
    if (isValidChatKeyOf(key, agent)) active[agent] = key;
  }
  next.activeChatByAgent = active;

  next.activeAgentId = typeof out.activeAgentId === "string" ? out.activeAgentId : "";
  next.agentOrder = Array.isArray(out.agentOrder) ? out.agentOrder.filter((id): id is string => typeof id === "string") : [];
  for (const field of PER_AGENT_MAPS) out[field] = objectOrEmpty(out[field]);
  const overrides: Record<string, AgentOverride> = {};
  for (const [id, o] of Object.entries(objectOrEmpty<unknown>(out.agentOverrides))) {
    if (!isObject(o)) continue;
    const clean: AgentOverride = {};
    for (const f of ["name", "emoji", "soulDraft", "soulDraftBase", "demoNoteAt"] as const) if (typeof o[f] === "string") clean[f] = o[f] as string;
    if (Object.keys(clean).length > 0) overrides[id] = clean;
  }
  next.agentOverrides = overrides;

  next.settingsLastTab = typeof out.settingsLastTab === "string" ? out.settingsLastTab : DEFAULT_SETTINGS_TAB;
  next.devMode = typeof out.devMode === "boolean" ? out.devMode : false;
  next.sessionColumnCollapsed = typeof out.sessionColumnCollapsed === "boolean" ? out.sessionColumnCollapsed : false;
  const folded: Record<string, boolean> = {};
  for (const [k, v] of Object.entries(objectOrEmpty<unknown>(out.sessionGroupFolded))) {
    if (SESSION_FOLD_KEYS.includes(k) && typeof v === "boolean") folded[k] = v;
  }
  next.sessionGroupFolded = folded;
  next.verbose = typeof out.verbose === "boolean" ? out.verbose : true;
  next.streaming = typeof out.streaming === "boolean" ? out.streaming : true;
  next.appearance = APPEARANCES.has(out.appearance as Appearance) ? (out.appearance as Appearance) : "system";
  next.activeSessionSlug = null;
  next.activeArchivedChat = null;

  const staged: ChatStore["agentStaged"] = {};
  for (const [key, list] of Object.entries(objectOrEmpty<unknown>(out.agentStaged))) {
    if (!Array.isArray(list)) continue;
    const files = list.filter((f) => isObject(f) && typeof File !== "undefined" && f.file instanceof File);
    if (files.length > 0) staged[key] = files as ChatStore["agentStaged"][string];
  }
  next.agentStaged = staged;
  return next;
}
