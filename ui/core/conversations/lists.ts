// The four lists of an agent's conversations as the daemon sends them,
// read defensively: a row the screens cannot use (no slug, no id, no name,
// no key) is left out instead of breaking the column.

import type { ChatRow, SessionRow } from "../api/types";
import { isNonEmptyString, isObject } from "../guards";

/** A routine: one the agent set itself (`source` "agent") or one of its cron file. */
export interface Routine {
  name: string;
  source?: string | null;
  kind?: string | null;
  at?: string | null;
  schedule?: string | null;
  timezone?: string | null;
  enabled?: boolean;
  held?: boolean;
  problem?: string | null;
  status?: string | null;
  waiting_for?: string | null;
  next_run?: string | null;
  last_run_at?: string | null;
  recent: string[];
  description?: string | null;
  origin_label?: string | null;
  deliver?: string | null;
  delivery?: string | null;
  last_skip?: { at?: string | null; reason?: string | null } | null;
  last_error?: string | null;
  running?: { started_at?: string | null } | null;
  session_slug?: string | null;
  [member: string]: unknown;
}

export interface RoutineRun {
  started_at?: string | null;
  outcome?: string | null;
  duration_s?: number | null;
  summary?: string | null;
  error?: string | null;
  note?: string | null;
  conversation_id?: string | null;
  /** Files the run changed, each with the version before it kept (the nightly reflection). */
  changes?: { file?: string; added?: number; removed?: number }[] | null;
  /** When what it changed was put back. */
  undone_at?: string | null;
}

export interface RoutineDetail extends Routine {
  runs: RoutineRun[];
}

/** A sender or group a channel turned away. */
export interface TurnedAwayEntry {
  key: string;
  kind?: string | null;
  channel?: string | null;
  name?: string | null;
  subject?: string | null;
  /** Seconds since the epoch. */
  last_seen?: number | null;
  last_sender?: string | null;
  preview?: string | null;
  can_allow?: boolean;
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export function readSessions(list: readonly unknown[]): SessionRow[] {
  return list.filter((r): r is SessionRow => isObject(r) && isNonEmptyString(r.slug));
}

export function readChats(list: readonly unknown[]): ChatRow[] {
  return list.filter((r): r is ChatRow => isObject(r) && isNonEmptyString(r.id) && typeof r.session_slug === "string");
}

export function readRoutine(value: unknown): Routine | null {
  if (!isObject(value) || !isNonEmptyString(value.name)) return null;
  const routine: Routine = { ...value, name: value.name, recent: [] };
  if (Array.isArray(value.recent)) routine.recent = value.recent.filter((o): o is string => typeof o === "string");
  for (const member of ["schedule", "timezone", "problem", "status", "waiting_for", "next_run", "last_run_at", "at", "description", "origin_label"] as const) {
    if (member in routine && typeof routine[member] !== "string") routine[member] = null;
  }
  if (typeof value.enabled !== "boolean") routine.enabled = true;
  if (typeof value.held !== "boolean") routine.held = false;
  if (!isObject(value.running)) routine.running = null;
  if (!isObject(value.last_skip)) routine.last_skip = null;
  return routine;
}

export function readRoutines(list: readonly unknown[]): Routine[] {
  return list.map(readRoutine).filter((r): r is Routine => r !== null);
}

export function readRoutineDetail(value: unknown): RoutineDetail | null {
  const routine = readRoutine(value);
  if (!routine) return null;
  const runs = isObject(value) && Array.isArray(value.runs) ? value.runs.filter(isObject) : [];
  return {
    ...routine,
    runs: runs.map((r) => ({
      started_at: textOrNull(r.started_at),
      outcome: textOrNull(r.outcome),
      duration_s: typeof r.duration_s === "number" && Number.isFinite(r.duration_s) ? r.duration_s : null,
      summary: textOrNull(r.summary),
      error: textOrNull(r.error),
      note: textOrNull(r.note),
      conversation_id: textOrNull(r.conversation_id),
      changes: Array.isArray(r.changes)
        ? r.changes.filter(isObject).map((c) => ({
            file: textOrNull(c.file) ?? undefined,
            added: typeof c.added === "number" ? c.added : undefined,
            removed: typeof c.removed === "number" ? c.removed : undefined,
          }))
        : null,
      undone_at: textOrNull(r.undone_at),
    })),
  };
}

/** The files a run changed that can still be put back as they were before it. */
export function filesToPutBack(run: RoutineRun): string[] {
  if (run.undone_at || !run.changes) return [];
  return run.changes.map((c) => c.file).filter((f): f is string => typeof f === "string" && f !== "");
}

export function readTurnedAway(list: readonly unknown[]): TurnedAwayEntry[] {
  return list
    .filter((e): e is Record<string, unknown> => isObject(e) && isNonEmptyString(e.key))
    .map((e) => ({
      key: e.key as string,
      kind: textOrNull(e.kind),
      channel: textOrNull(e.channel),
      name: textOrNull(e.name),
      subject: textOrNull(e.subject),
      last_seen: typeof e.last_seen === "number" && Number.isFinite(e.last_seen) ? e.last_seen : null,
      last_sender: textOrNull(e.last_sender),
      preview: textOrNull(e.preview),
      can_allow: e.can_allow === true,
    }));
}
