// Chat keys: how one chat with an agent is addressed everywhere in the
// interface. An agent's main chat is keyed by its slug; every further desktop
// chat by "<slug>::<desk slug>". Time stamps from the daemon are read here too,
// because every list of chats and messages sorts by them.

/** Session slug of an agent's main chat. */
export const MAIN_SESSION_SLUG = "main";

const KEY_SEPARATOR = "::";
const DESK_SLUG = /^desk-[0-9a-f]{12}$/;

/** "desk-" followed by exactly 12 lowercase hexadecimal digits. */
export function isDeskSlug(slug: unknown): slug is string {
  return typeof slug === "string" && DESK_SLUG.test(slug);
}

/** A fresh desk slug from 6 bytes of the cryptographic random source. */
export function mintDeskSlug(): string {
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  let hex = "";
  for (const b of bytes) hex += b.toString(16).padStart(2, "0");
  return `desk-${hex}`;
}

/**
 * The chat key of an agent's session. Throws for an agent id that is empty or
 * holds "::", and for a session slug that is neither empty, "main" nor a desk
 * slug: such keys would be ambiguous, so callers must decide what to do.
 */
export function chatKeyOf(agentId: string, sessionSlug?: string | null): string {
  if (typeof agentId !== "string" || agentId === "" || agentId.includes(KEY_SEPARATOR)) {
    throw new Error(`chatKeyOf: bad agent id ${JSON.stringify(agentId ?? null)}`);
  }
  if (sessionSlug === undefined || sessionSlug === null || sessionSlug === "" || sessionSlug === MAIN_SESSION_SLUG) {
    return agentId;
  }
  if (!isDeskSlug(sessionSlug)) {
    throw new Error(`chatKeyOf: not a desktop chat slug ${JSON.stringify(sessionSlug)}`);
  }
  return `${agentId}${KEY_SEPARATOR}${sessionSlug}`;
}

/** The same as `chatKeyOf`, but null instead of an exception. */
export function tryChatKeyOf(agentId: string, sessionSlug?: string | null): string | null {
  try {
    return chatKeyOf(agentId, sessionSlug);
  } catch {
    return null;
  }
}

/** The agent part of a key: the text before the first "::", or the whole key. */
export function agentOfChatKey(key: string): string {
  const at = key.indexOf(KEY_SEPARATOR);
  return at < 0 ? key : key.slice(0, at);
}

/** The session slug of a key: the text after the first "::", or "main". */
export function sessionSlugOfChatKey(key: string): string {
  const at = key.indexOf(KEY_SEPARATOR);
  return at < 0 ? MAIN_SESSION_SLUG : key.slice(at + KEY_SEPARATOR.length);
}

export function isMainChatKey(key: string): boolean {
  return !key.includes(KEY_SEPARATOR);
}

export function isChatKeyOfAgent(key: string, agentId: string): boolean {
  return agentOfChatKey(key) === agentId;
}

/** A key whose agent part is this agent and that is its main chat or one of its desk chats. */
export function isValidChatKeyOf(key: unknown, agentId: string): key is string {
  if (typeof key !== "string" || agentId === "" || !isChatKeyOfAgent(key, agentId)) return false;
  return isMainChatKey(key) || isDeskSlug(sessionSlugOfChatKey(key));
}

const DATE_SPACE_TIME = /^(\d{4}-\d{2}-\d{2}) (?=\d)/;
const HAS_OFFSET = /(?:Z|[+-]\d{2}:?\d{2})$/;
const HAS_TIME = /T\d/;

/**
 * Milliseconds of a daemon time stamp, or null when there is none or it cannot
 * be read. Times without an offset are UTC (the daemon writes them that way);
 * a date alone is read as the platform reads dates.
 */
export function parseStamp(text: unknown): number | null {
  if (typeof text !== "string") return null;
  let s = text.trim();
  if (s === "") return null;
  s = s.replace(DATE_SPACE_TIME, "$1T");
  if (!HAS_OFFSET.test(s) && HAS_TIME.test(s)) s += "Z";
  const ms = Date.parse(s);
  return Number.isFinite(ms) ? ms : null;
}
