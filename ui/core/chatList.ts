// The conversations column's model: pure functions that turn the daemon's
// session rows and chat rows into groups, titles and selections.

import type { ChatRow, SessionRow } from "./api/types";
import { MAIN_SESSION_SLUG, isDeskSlug, isMainChatKey, parseStamp, sessionSlugOfChatKey, tryChatKeyOf } from "./chatKeys";
import { isObject } from "./guards";

export type ChatType =
  | "desktop"
  | "telegram_dm"
  | "telegram_group"
  | "whatsapp_dm"
  | "whatsapp_group"
  | "agent_room"
  | "cron";

// The rows are the daemon's, as the API client reads them.
export type { ChatRow, RunningTurn, SessionRow } from "./api/types";

export type SessionGroupKey = "desktop" | "telegram" | "whatsapp" | "rooms" | "scheduled";

export interface SessionGroupInfo {
  key: SessionGroupKey;
  label: string;
  foldedByDefault: boolean;
}

export const SESSION_GROUPS: readonly SessionGroupInfo[] = [
  { key: "desktop", label: "Desktop", foldedByDefault: false },
  { key: "telegram", label: "Telegram", foldedByDefault: false },
  { key: "whatsapp", label: "WhatsApp", foldedByDefault: false },
  { key: "rooms", label: "Rooms", foldedByDefault: true },
  { key: "scheduled", label: "Routines", foldedByDefault: true },
];

/** Keys under which the column remembers folded sections ("watching" gathers Telegram and WhatsApp). */
export const SESSION_FOLD_KEYS: readonly string[] = [...SESSION_GROUPS.map((g) => g.key), "watching"];

export const CHAT_ROWS_SHOWN = 10;

export interface SessionGroup extends SessionGroupInfo {
  rows: SessionRow[];
}

export function sessionGroupOf(row: SessionRow): SessionGroupKey {
  if (row.slug === MAIN_SESSION_SLUG) return "desktop";
  switch (row.chat_type) {
    case "telegram_dm":
    case "telegram_group":
      return "telegram";
    case "whatsapp_dm":
    case "whatsapp_group":
      return "whatsapp";
    case "agent_room":
      return "rooms";
    case "cron":
      return "scheduled";
    case "desktop":
      return "desktop";
  }
  return row.session_type === "cron" ? "scheduled" : "desktop";
}

const CHANNEL_LABELS: Record<SessionGroupKey, string> = {
  desktop: "Desktop",
  telegram: "Telegram",
  whatsapp: "WhatsApp",
  rooms: "Room",
  scheduled: "Scheduled",
};

export function sessionChannelLabel(row: SessionRow): string {
  return CHANNEL_LABELS[sessionGroupOf(row)];
}

export function sessionRowShowsAge(row: SessionRow): boolean {
  const g = sessionGroupOf(row);
  return g === "telegram" || g === "whatsapp" || g === "scheduled";
}

export function sessionColumnVisible(
  variant: "overlay" | "side",
  opts: { groupRoomOpen: boolean; wide: boolean; collapsed: boolean },
): boolean {
  if (opts.groupRoomOpen) return false;
  if (variant === "overlay") return true;
  return opts.wide && !opts.collapsed;
}

/** Running rows first, then newest message first; an unreadable time counts as oldest. Stable. */
export function sortSessionRows(rows: SessionRow[]): SessionRow[] {
  const keyed = rows.map((row, index) => ({
    row,
    index,
    running: row.running ? 1 : 0,
    at: parseStamp(row.last_message_at ?? "") ?? -Infinity,
  }));
  keyed.sort((a, b) => b.running - a.running || (b.at === a.at ? 0 : b.at > a.at ? 1 : -1) || a.index - b.index);
  return keyed.map((k) => k.row);
}

/** The column's groups, without the main chat and desk chats (those come from the chat rows). */
export function groupSessions(rows: SessionRow[]): SessionGroup[] {
  const byGroup = new Map<SessionGroupKey, SessionRow[]>();
  for (const row of rows) {
    if (row.slug === MAIN_SESSION_SLUG || isDeskSlug(row.slug)) continue;
    const g = sessionGroupOf(row);
    const list = byGroup.get(g) ?? [];
    list.push(row);
    byGroup.set(g, list);
  }
  const out: SessionGroup[] = [];
  for (const info of SESSION_GROUPS) {
    const list = byGroup.get(info.key);
    if (list && list.length > 0) out.push({ ...info, rows: sortSessionRows(list) });
  }
  return out;
}

export function watchChannelOf(row: SessionRow): "telegram" | "whatsapp" | null {
  const g = sessionGroupOf(row);
  return g === "telegram" || g === "whatsapp" ? g : null;
}

export function watchKindLabel(row: SessionRow): string {
  switch (row.chat_type) {
    case "telegram_dm":
      return "Telegram DM";
    case "telegram_group":
      return "Telegram group";
    case "whatsapp_dm":
      return "WhatsApp";
    case "whatsapp_group":
      return "WhatsApp group";
  }
  return sessionChannelLabel(row);
}

export function splitWatching(groups: SessionGroup[]): { watching: SessionRow[]; rest: SessionGroup[] } {
  const watched: SessionRow[] = [];
  const rest: SessionGroup[] = [];
  for (const g of groups) {
    if (g.key === "telegram" || g.key === "whatsapp") watched.push(...g.rows);
    else if (g.key !== "desktop") rest.push(g);
  }
  return { watching: sortSessionRows(watched), rest };
}

export function rowTitle(row: SessionRow): { title: string; subtitle: string | null } {
  const name = row.display_name || row.slug;
  const contact = row.contact_name;
  if (contact && contact !== name) return { title: contact, subtitle: name };
  return { title: contact || name, subtitle: null };
}

export function roomIdFromSessionSlug(slug: string): string | null {
  if (!slug.startsWith("room-")) return null;
  const rest = slug.slice("room-".length);
  return rest === "" ? null : rest;
}

export interface RoomLike {
  status?: string | null;
}

export function isFinishedRoomRow(
  row: SessionRow,
  ctx: {
    selected: boolean;
    roomTabs: readonly string[];
    roomDismissed: Record<string, boolean>;
    rooms: Record<string, RoomLike | undefined>;
  },
): boolean {
  if (row.chat_type !== "agent_room") return false;
  const id = roomIdFromSessionSlug(row.slug);
  if (!id || ctx.selected || ctx.roomTabs.includes(id)) return false;
  if (ctx.roomDismissed[id]) return true;
  const room = ctx.rooms[id];
  return (!room || room.status === "closed") && !row.running;
}

/** "now", "<m>m", "<h>h" or "<d>d" since the time; "" when it cannot be read. */
export function relativeAge(time: string | null | undefined, now: number = Date.now()): string {
  const at = parseStamp(time ?? "");
  if (at === null) return "";
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

export function isMainChatRow(row: ChatRow): boolean {
  return !!row.live && !!row.home;
}

export function chatRowTitle(row: ChatRow): string {
  if (isMainChatRow(row) && !row.renamed) return "Main session";
  const title = (row.title ?? "").trim();
  return title || "Untitled chat";
}

export function pinMainSession(rows: ChatRow[]): { main: ChatRow | null; rest: ChatRow[] } {
  const at = rows.findIndex(isMainChatRow);
  if (at < 0) return { main: null, rest: rows };
  return { main: rows[at], rest: rows.filter((_, i) => i !== at) };
}

export function chatRowSubtitle(row: ChatRow, opts: { mainHumanOnTelegram: boolean }): string | null {
  if (!row.live) return "Read-only";
  return isMainChatRow(row) && opts.mainHumanOnTelegram ? "Also your Telegram DM" : null;
}

/** The chat key a live row opens, or null (not live, or a session slug no chat key can hold). */
export function liveChatRowKey(agent: string, row: ChatRow): string | null {
  if (!row.live) return null;
  return tryChatKeyOf(agent, row.session_slug);
}

/**
 * The conversation a live chat writes into now, among its agent's listed chats
 * (GET /chats): the live row of its session, or the home row for the main
 * chat; null when none is listed.
 */
export function liveConversationOf(rows: unknown, chatKey: string): string | null {
  const slug = sessionSlugOfChatKey(chatKey);
  const main = isMainChatKey(chatKey);
  const row = (Array.isArray(rows) ? rows : []).find(
    (r): r is ChatRow => isObject(r) && r.live === true && (r.session_slug === slug || (main && r.home === true)),
  );
  return row && typeof row.conversation_id === "string" && row.conversation_id !== "" ? row.conversation_id : null;
}

export function chatKeyWaiting(
  key: string | null | undefined,
  pending: Record<string, Record<string, unknown> | undefined>,
  limitQuestions: Record<string, Record<string, unknown> | undefined>,
): boolean {
  if (!key) return false;
  const nonEmpty = (m: Record<string, unknown> | undefined) => !!m && Object.keys(m).length > 0;
  return nonEmpty(pending[key]) || nonEmpty(limitQuestions[key]);
}

export function chatRowRunning(
  row: ChatRow,
  key: string | null,
  thinking: Record<string, boolean | undefined>,
  stale: boolean,
): boolean {
  if (stale) return false;
  if (row.running) return true;
  return !!row.live && key !== null && thinking[key] === true;
}

export function isArchivedChatRow(row: ChatRow): boolean {
  return row.archived === true;
}

export function splitArchivedChatRows(rows: ChatRow[]): { listed: ChatRow[]; archived: ChatRow[] } {
  return { listed: rows.filter((r) => !isArchivedChatRow(r)), archived: rows.filter(isArchivedChatRow) };
}

export function visibleChatRows(rows: ChatRow[], showAll: boolean): ChatRow[] {
  return showAll || rows.length <= CHAT_ROWS_SHOWN ? rows : rows.slice(0, CHAT_ROWS_SHOWN);
}

export function selectedChatRowId(
  rows: ChatRow[],
  sel: {
    agentId: string;
    activeChatKey: string | null;
    activeRoomId: string | null;
    activeSessionSlug: string | null;
    archivedInstanceId: string | null;
  },
): string | null {
  if (sel.activeRoomId) return null;
  if (sel.activeSessionSlug && sel.activeSessionSlug !== MAIN_SESSION_SLUG) return null;
  if (sel.archivedInstanceId) return sel.archivedInstanceId;
  if (!sel.activeChatKey) return null;
  const row = rows.find((r) => liveChatRowKey(sel.agentId, r) === sel.activeChatKey);
  return row ? row.id : null;
}

/** A session row for an archived chat, so the session transcript view can show it. */
export function archivedChatSession(
  instance: { instanceId: string; conversationId: string; title: string },
  lastMessageAt: string | null = null,
): SessionRow {
  return {
    slug: instance.instanceId,
    display_name: instance.title,
    contact_name: null,
    session_type: "desktop",
    channel: null,
    chat_type: "desktop",
    conversation_id: instance.conversationId,
    last_message_at: lastMessageAt,
    message_count: 0,
    unread: false,
    running: null,
  };
}
