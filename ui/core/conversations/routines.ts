// Routine rows of the conversations column: routines merged with the
// scheduled sessions that have none, in the order the user reads them, with
// their tag, pips and tooltip. Pure.

import type { SessionRow } from "../api/types";
import { parseStamp } from "../chatKeys";
import { relativeAge } from "../chatList";
import type { Routine } from "./lists";
import { countdownText, intervalPhrase, oncePhrase, runDayText, schedulePhrase } from "./schedule";

export const OUTCOME_WORDS: Record<string, string> = {
  reported: "Reported back",
  quiet: "Nothing to report",
  failed: "Failed",
  stopped: "Stopped",
};

const ONE_OFF_TAGS = new Set(["done", "skipped", "missed", "failed"]);

export function isAgentRoutine(r: Pick<Routine, "source">): boolean {
  return r.source === "agent";
}

/** The agent's own work (its heartbeat and nightly reflection), set in its Routines settings. */
export function isOwnWork(r: Pick<Routine, "source">): boolean {
  return r.source === "heartbeat" || r.source === "reflection";
}

/** The key a routine row and the report are chosen by. */
export function routineKey(r: Pick<Routine, "name" | "source">): string {
  return isAgentRoutine(r) ? `schedule:${r.name}` : r.name;
}

/** The session a routine's runs happen in. */
export function routineSessionSlug(r: Pick<Routine, "name" | "source" | "session_slug">): string {
  if (typeof r.session_slug === "string" && r.session_slug !== "") return r.session_slug;
  return isAgentRoutine(r) ? `cron-agent-${r.name}` : `cron-${r.name}`;
}

export function outcomeWord(outcome: string | null | undefined): string {
  return (outcome && OUTCOME_WORDS[outcome]) || outcome || "";
}

/** How a routine's timing reads: its one-off time or its schedule. */
export function routineWhen(r: Routine, userZone?: string): string {
  if (r.kind === "interval") return intervalPhrase(r.interval_minutes, r.active_hours, r.timezone, userZone);
  return r.kind === "once" ? oncePhrase(r.at, r.timezone, userZone) : schedulePhrase(r.schedule, r.timezone, userZone);
}

export type RoutineRowItem = { kind: "routine"; key: string; routine: Routine; session: SessionRow | null; running: boolean } | { kind: "session"; key: string; session: SessionRow; running: boolean };

function latest(...times: (string | null | undefined)[]): number {
  let best = -Infinity;
  for (const t of times) {
    const ms = parseStamp(t);
    if (ms !== null && ms > best) best = ms;
  }
  return best;
}

/**
 * One row per routine and per scheduled session without a routine: running
 * first, then by the latest of last run and last message, newest first.
 */
export function routineRows(routines: readonly Routine[], scheduled: readonly SessionRow[]): RoutineRowItem[] {
  const bySlug = new Map(scheduled.map((s) => [s.slug, s]));
  const used = new Set<string>();
  const rows: (RoutineRowItem & { at: number; index: number })[] = [];
  for (const routine of routines) {
    const slug = routineSessionSlug(routine);
    const session = bySlug.get(slug) ?? null;
    if (session) used.add(slug);
    const running = !!routine.running || !!session?.running;
    rows.push({ kind: "routine", key: routineKey(routine), routine, session, running, at: latest(routine.last_run_at, session?.last_message_at), index: rows.length });
  }
  for (const session of scheduled) {
    if (used.has(session.slug)) continue;
    rows.push({ kind: "session", key: session.slug, session, running: !!session.running, at: latest(session.last_message_at), index: rows.length });
  }
  rows.sort((a, b) => Number(b.running) - Number(a.running) || (b.at === a.at ? 0 : b.at > a.at ? 1 : -1) || a.index - b.index);
  return rows.map(({ at: _at, index: _index, ...row }) => row);
}

export interface RoutineTag {
  text: string;
  /** The latest run failed. */
  failed: boolean;
}

/** The tag at a routine row's right: a one-off's status, broken, held, off, or the age of its last run. */
export function routineTag(r: Routine, now: number): RoutineTag {
  if (isAgentRoutine(r) && r.kind === "once" && r.status && ONE_OFF_TAGS.has(r.status)) return { text: r.status, failed: r.status === "failed" };
  if (r.problem) return { text: "broken", failed: false };
  if (isAgentRoutine(r) && r.held) return { text: "held", failed: false };
  if (r.enabled === false) return { text: "off", failed: false };
  return { text: relativeAge(r.last_run_at, now), failed: r.recent[r.recent.length - 1] === "failed" };
}

export function routineDimmed(r: Routine): boolean {
  return r.enabled === false || !!r.problem || (isAgentRoutine(r) && !!r.held);
}

/** The pips' accessible text: "Last run: failed" or "Last 3 runs: reported back, quiet, failed". */
export function pipsLabel(recent: readonly string[]): string {
  const words = recent.map((o) => outcomeWord(o).toLowerCase());
  if (words.length === 1) return `Last run: ${words[0]}`;
  return `Last ${words.length} runs: ${words.join(", ")}`;
}

/** The row's tooltip lines. */
export function routineTooltip(r: Routine, now: number, userZone?: string): string[] {
  const lines: string[] = [];
  if (r.description) lines.push(r.description);
  if (!isAgentRoutine(r)) lines.push(routineWhen(r, userZone));
  if (r.problem) lines.push(isAgentRoutine(r) || isOwnWork(r) ? r.problem : "Will not run until cron.yaml is fixed.");
  else if (isAgentRoutine(r) && r.held) lines.push("Held while agent schedules are turned off in Settings.");
  else if (r.waiting_for) lines.push(`${r.waiting_for}.`);
  else if (r.next_run) lines.push(["Next run: " + runDayText(r.next_run, now, userZone), countdownText(r.next_run, now)].filter(Boolean).join(" · "));
  else if (r.enabled === false) lines.push("Turned off.");
  return lines;
}
