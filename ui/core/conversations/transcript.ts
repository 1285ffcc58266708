// Read-only transcripts: history pages kept in `seq` order, the day
// dividers and times of their messages, and the words for a turn that is
// still running. Pure.

import type { HistoryMessage } from "../api/types";
import { isObject } from "../guards";
import { keyField, type ToolCallRecord } from "../toolCalls";

/** Messages asked for per page; a full page means more may exist. */
export const HISTORY_PAGE = 100;

/** The usable messages of a page: those with a numeric `seq`, in `seq` order, each `seq` once. */
export function readHistoryPage(value: unknown): HistoryMessage[] {
  if (!Array.isArray(value)) return [];
  const bySeq = new Map<number, HistoryMessage>();
  for (const entry of value) {
    if (!isObject(entry) || typeof entry.seq !== "number" || !Number.isFinite(entry.seq) || bySeq.has(entry.seq)) continue;
    bySeq.set(entry.seq, entry as unknown as HistoryMessage);
  }
  return [...bySeq.values()].sort((a, b) => (a.seq as number) - (b.seq as number));
}

export function highestSeq(list: readonly HistoryMessage[]): number | null {
  return list.length > 0 ? (list[list.length - 1].seq as number) : null;
}

export function lowestSeq(list: readonly HistoryMessage[]): number | null {
  return list.length > 0 ? (list[0].seq as number) : null;
}

/** The shown list with the page's messages newer than its last; the same list when none are. */
export function appendNewer(shown: readonly HistoryMessage[], page: readonly HistoryMessage[]): readonly HistoryMessage[] {
  const last = highestSeq(shown) ?? -Infinity;
  const newer = page.filter((m) => (m.seq as number) > last);
  return newer.length === 0 ? shown : [...shown, ...newer];
}

/** The page's messages older than the shown first, put before it. */
export function prependOlder(shown: readonly HistoryMessage[], page: readonly HistoryMessage[]): readonly HistoryMessage[] {
  const first = lowestSeq(shown) ?? Infinity;
  const older = page.filter((m) => (m.seq as number) < first);
  return older.length === 0 ? shown : [...older, ...shown];
}

function dayKey(ms: number, zone?: string): string {
  return new Intl.DateTimeFormat("en-CA", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit" }).format(new Date(ms));
}

/** A day divider: "Today", "Yesterday", or the short weekday, day and month. */
export function dayLabel(ms: number, now: number, zone?: string): string {
  const day = dayKey(ms, zone);
  if (day === dayKey(now, zone)) return "Today";
  if (day === dayKey(now - 86_400_000, zone)) return "Yesterday";
  const p = Object.fromEntries(
    new Intl.DateTimeFormat("en-GB", { timeZone: zone, weekday: "short", day: "numeric", month: "short" }).formatToParts(new Date(ms)).map((x) => [x.type, x.value]),
  );
  return `${p.weekday} ${p.day} ${p.month}`;
}

export { dayKey };

/** "<s>s", "<m>m <ss>s", then "<h>h <m>m" (or "<h>h <mm>m" with `padMinutes`). */
export function durationText(seconds: number, padMinutes = false): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
  const m = Math.floor(s / 60) % 60;
  return `${Math.floor(s / 3600)}h ${padMinutes ? String(m).padStart(2, "0") : m}m`;
}

const STEP_DETAIL_MAX = 60;

/** What the newest running call is doing: its name, its key, description or file, and how long it has run. */
export function currentStepText(calls: readonly ToolCallRecord[], now: number): string | null {
  const call = [...calls].reverse().find((c) => c.status === "running");
  if (!call) return null;
  const raw = keyField(call) || call.brief?.description || call.brief?.file || "";
  const flat = raw.replace(/\s+/g, " ").trim();
  const detail = flat.length > STEP_DETAIL_MAX ? `${flat.slice(0, STEP_DETAIL_MAX - 1)}…` : flat;
  const parts = [call.name, detail];
  if (typeof call.startedAt === "number") parts.push(durationText((now - call.startedAt) / 1000));
  return parts.filter(Boolean).join(" · ");
}
