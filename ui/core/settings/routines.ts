// The "Routines" tab's rules: the heartbeat window, the nightly reflection's
// time of day, the agent-schedules switches and the forms' checks and writes.
// Pure: the tab turns a form into a list of (path, value) changes and the
// save chain applies them to the file as it is at that moment.

import { getPath } from "./configDoc";
import { parseSpendingCap } from "./spendingCap";
import { flagOf, numberOf, wholeNumber } from "./values";

export const HEARTBEAT_DEFAULTS = {
  intervalMinutes: 30,
  activeHours: "08:00-22:00",
  timezone: "America/Mexico_City",
  instructions: "Review and update your daily logs.",
} as const;

export const DREAM_DEFAULTS = { schedule: "30 2 * * *", timezone: "America/Mexico_City" } as const;

export type Change = readonly [path: string, value: unknown];

export interface TimeWindow {
  start: string;
  end: string;
}

const CLOCK = /^(\d{1,2}):(\d{2})$/;

/** "H:MM" or "HH:MM" within a day, as "HH:MM"; else null. */
export function clockTime(text: string): string | null {
  const m = CLOCK.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return `${String(h).padStart(2, "0")}:${m[2]}`;
}

/** A stored window "H:MM-H:MM"; null when it does not parse. */
export function parseWindow(value: unknown): TimeWindow | null {
  if (typeof value !== "string") return null;
  const parts = value.split("-");
  if (parts.length !== 2) return null;
  const start = clockTime(parts[0]);
  const end = clockTime(parts[1]);
  return start && end ? { start, end } : null;
}

export function windowHint(start: string, end: string): string {
  if (start !== "" && end !== "" && start > end) {
    return `This window runs overnight, from ${start} until ${end} the next day, in the time zone below.`;
  }
  return "Check-ins only happen inside this window, in the time zone below.";
}

export interface HeartbeatForm {
  enabled: boolean;
  minutes: string;
  start: string;
  end: string;
  /** The stored window when it does not parse (shown as it is); null otherwise. */
  unusableWindow: string | null;
  /** The user changed the start or end time. */
  windowEdited: boolean;
  timezone: string;
  instructions: string;
  cap: string;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

function shown(value: unknown): string {
  const n = numberOf(value);
  if (n !== undefined) return String(n);
  return typeof value === "string" ? value : JSON.stringify(value);
}

export function readHeartbeat(doc: unknown): HeartbeatForm {
  const block = getPath(doc, "heartbeat");
  const stored = getPath(block, "active_hours");
  const window = parseWindow(stored);
  const defaultWindow = parseWindow(HEARTBEAT_DEFAULTS.activeHours)!;
  const unusable = stored === undefined || stored === null || window ? null : shown(stored);
  const minutes = getPath(block, "interval_minutes");
  const cap = getPath(block, "max_budget_usd");
  return {
    enabled: flagOf(getPath(block, "enabled"), false),
    // A value the file holds but that is no number is shown as it is, for the user to correct.
    minutes: minutes === undefined || minutes === null ? String(HEARTBEAT_DEFAULTS.intervalMinutes) : shown(minutes),
    start: unusable === null ? (window ?? defaultWindow).start : "",
    end: unusable === null ? (window ?? defaultWindow).end : "",
    unusableWindow: unusable,
    windowEdited: false,
    timezone: textOr(getPath(block, "timezone"), HEARTBEAT_DEFAULTS.timezone),
    instructions: typeof getPath(block, "instructions") === "string" ? (getPath(block, "instructions") as string) : HEARTBEAT_DEFAULTS.instructions,
    cap: cap === undefined || cap === null ? "" : shown(cap),
  };
}

export type Checked = { ok: true; changes: Change[] } | { ok: false; message: string };

/**
 * The writes of the heartbeat form. `enabled` and the interval always; the
 * window, zone and instructions only when the file had them or they differ
 * from the defaults; a window the file holds but that does not parse is
 * written only when the user set a new one, so a save never replaces it
 * silently. The cap is left alone on OpenRouter.
 */
export function heartbeatChanges(form: HeartbeatForm, before: unknown, onOpenRouter: boolean): Checked {
  const minutes = wholeNumber(form.minutes);
  if (minutes === null || minutes < 1) return { ok: false, message: "Enter a whole number of minutes above 0." };
  const touchWindow = form.unusableWindow === null || form.windowEdited;
  let window: string | null = null;
  if (touchWindow) {
    const start = clockTime(form.start);
    const end = clockTime(form.end);
    if (!start || !end) return { ok: false, message: "Enter a start and an end time." };
    if (start === end) return { ok: false, message: "The start and end times must be different." };
    window = `${start}-${end}`;
  }
  let cap: number | undefined;
  if (!onOpenRouter) {
    const parsed = parseSpendingCap(form.cap);
    if (parsed.kind === "invalid") return { ok: false, message: "Enter an amount above $0, or leave it empty for no cap." };
    cap = parsed.kind === "set" ? parsed.value : undefined;
  }
  const had = (key: string) => getPath(before, `heartbeat.${key}`) !== undefined;
  const changes: Change[] = [
    ["heartbeat.enabled", form.enabled],
    ["heartbeat.interval_minutes", minutes],
  ];
  if (window !== null && (had("active_hours") || window !== HEARTBEAT_DEFAULTS.activeHours)) changes.push(["heartbeat.active_hours", window]);
  if (had("timezone") || form.timezone !== HEARTBEAT_DEFAULTS.timezone) changes.push(["heartbeat.timezone", form.timezone]);
  if (had("instructions") || form.instructions !== HEARTBEAT_DEFAULTS.instructions) changes.push(["heartbeat.instructions", form.instructions]);
  if (!onOpenRouter) changes.push(["heartbeat.max_budget_usd", cap]);
  return { ok: true, changes };
}

const DAILY = /^(\d{1,2}) (\d{1,2}) \* \* \*$/;

/** "HH:MM" for a schedule of the form "<minute> <hour> * * *"; null for any other (a custom schedule). */
export function scheduleTime(schedule: unknown): string | null {
  if (typeof schedule !== "string") return null;
  const m = DAILY.exec(schedule.trim().replace(/\s+/g, " "));
  if (!m) return null;
  const minute = Number(m[1]);
  const hour = Number(m[2]);
  if (minute > 59 || hour > 23) return null;
  return `${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}`;
}

/** "02:05" → "5 2 * * *". */
export function timeToSchedule(time: string): string | null {
  const t = clockTime(time);
  if (!t) return null;
  const [h, m] = t.split(":").map(Number);
  return `${m} ${h} * * *`;
}

export interface DreamForm {
  enabled: boolean;
  /** The stored schedule's text. */
  schedule: string;
  /** The time of day, or null when the schedule is custom. */
  time: string | null;
  timezone: string;
  telegram: boolean;
  selfEdit: boolean;
  dryRun: boolean;
}

export function readDream(doc: unknown): DreamForm {
  const block = getPath(doc, "dream");
  const schedule = textOr(getPath(block, "schedule"), DREAM_DEFAULTS.schedule);
  return {
    enabled: flagOf(getPath(block, "enabled"), true),
    schedule,
    time: scheduleTime(schedule),
    timezone: textOr(getPath(block, "timezone"), DREAM_DEFAULTS.timezone),
    telegram: getPath(block, "delivery") !== "none",
    selfEdit: flagOf(getPath(block, "self_edit"), true),
    dryRun: flagOf(getPath(block, "dry_run"), false),
  };
}

export function dreamChanges(form: DreamForm, before: unknown): Checked {
  const had = (key: string) => getPath(before, `dream.${key}`) !== undefined;
  const changes: Change[] = [];
  // A custom schedule (in the form or in the file as it is now) is never rewritten from here.
  if (scheduleTime(form.schedule) !== null && scheduleTime(readDream(before).schedule) !== null) {
    const schedule = form.time ? timeToSchedule(form.time) : null;
    if (!schedule) return { ok: false, message: "Enter a time of day." };
    if (had("schedule") || schedule !== DREAM_DEFAULTS.schedule) changes.push(["dream.schedule", schedule]);
  }
  if (had("timezone") || form.timezone !== DREAM_DEFAULTS.timezone) changes.push(["dream.timezone", form.timezone]);
  changes.push(
    ["dream.enabled", form.enabled],
    ["dream.delivery", form.telegram ? "telegram" : "none"],
    ["dream.self_edit", form.selfEdit],
    ["dream.dry_run", form.dryRun],
  );
  return { ok: true, changes };
}

export interface SchedulesForm {
  enabled: boolean;
  otherChats: boolean;
}

export function readSchedules(doc: unknown): SchedulesForm {
  const other = getPath(doc, "schedules.other_chats");
  return {
    enabled: flagOf(getPath(doc, "schedules.enabled"), true),
    otherChats: !(other === false || (typeof other === "string" && other.trim().toLowerCase() === "off")),
  };
}

export function schedulesChanges(form: SchedulesForm, before: unknown): Change[] {
  const changes: Change[] = [["schedules.enabled", form.enabled]];
  if (getPath(before, "schedules.other_chats") !== undefined || !form.otherChats) {
    changes.push(["schedules.other_chats", form.otherChats ? "one_shot" : "off"]);
  }
  return changes;
}
