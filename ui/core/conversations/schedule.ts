// Routines' times in plain English: a cron schedule as a phrase ("Weekdays at
// 07:30"), a one-off time, the next run ("Tomorrow 09:00") and the time left
// until it ("in 3h 05m"). Whatever cannot be phrased is shown as written.

import { parseStamp } from "../chatKeys";
import { getUserTimeZone } from "../connection/helpers";

const DAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const DAY_KEYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"];
/** Monday first, as people list days. */
const WEEK_ORDER = [1, 2, 3, 4, 5, 6, 0];
const NUMBER = /^\d{1,2}$/;

export interface SchedulePhrase {
  text: string;
  /** The phrase names a time of day, so the routine's zone matters. */
  clock: boolean;
}

function num(field: string, max: number): number | null {
  if (!NUMBER.test(field)) return null;
  const n = Number(field);
  return n <= max ? n : null;
}

function every(field: string, max: number): number | null {
  const m = /^\*\/(\d{1,2})$/.exec(field);
  if (!m) return null;
  const n = Number(m[1]);
  return n >= 1 && n <= max ? n : null;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "A", "A and B", "A, B and C". */
export function joinAnd(items: readonly string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

function dayValue(token: string): number | null {
  const n = num(token, 7);
  if (n !== null) return n % 7;
  const at = DAY_KEYS.indexOf(token.toLowerCase());
  return at >= 0 ? at : null;
}

/** The days of a day-of-week field, or null when it is not a plain list of days and ranges. */
function weekDays(field: string): Set<number> | null {
  const days = new Set<number>();
  for (const item of field.split(",")) {
    const range = item.split("-");
    if (range.length === 1) {
      const d = dayValue(item);
      if (d === null) return null;
      days.add(d);
    } else if (range.length === 2) {
      // Numbers keep their order (7 is Sunday at the end of the week); names count from Sunday.
      const from = num(range[0], 7) ?? dayValue(range[0]);
      const to = num(range[1], 7) ?? dayValue(range[1]);
      if (from === null || to === null || from > to) return null;
      for (let d = from; d <= to; d++) days.add(d % 7);
    } else {
      return null;
    }
  }
  return days;
}

function daysPhrase(days: Set<number>): string {
  const has = (list: number[]) => list.length === days.size && list.every((d) => days.has(d));
  if (days.size === 7) return "Every day";
  if (has([1, 2, 3, 4, 5])) return "Weekdays";
  if (has([0, 6])) return "Weekends";
  if (days.size === 1) return `${DAY_NAMES[[...days][0]]}s`;
  return joinAnd(WEEK_ORDER.filter((d) => days.has(d)).map((d) => DAY_NAMES[d].slice(0, 3)));
}

export function ordinal(n: number): string {
  const tens = n % 100;
  if (tens >= 11 && tens <= 13) return `${n}th`;
  return `${n}${({ 1: "st", 2: "nd", 3: "rd" } as Record<number, string>)[n % 10] ?? "th"}`;
}

/** The phrase of a five-field cron schedule, without any zone; null when it has none. */
export function cronPhrase(schedule: string): SchedulePhrase | null {
  const fields = schedule.trim().split(/\s+/);
  if (fields.length !== 5) return null;
  const [minute, hour, dom, month, dow] = fields;
  if (month !== "*") return null;
  const anyDay = dom === "*" && dow === "*";

  if (hour === "*") {
    if (!anyDay) return null;
    if (minute === "*") return { text: "Every minute", clock: false };
    const n = every(minute, 59);
    if (n !== null) return { text: n === 1 ? "Every minute" : `Every ${n} minutes`, clock: false };
    const m = num(minute, 59);
    if (m === null) return null;
    return { text: m === 0 ? "Every hour, on the hour" : `Every hour at :${pad(m)}`, clock: false };
  }

  const m = num(minute, 59);
  if (m === null) return null;
  const stride = every(hour, 23);
  if (stride !== null) {
    if (!anyDay) return null;
    const base = stride === 1 ? "Every hour" : `Every ${stride} hours`;
    return { text: m === 0 ? base : `${base} at :${pad(m)}`, clock: stride !== 1 };
  }

  const hours = hour.split(",").map((h) => num(h, 23));
  if (hours.length > 4 || hours.some((h) => h === null)) return null;
  const at = `at ${joinAnd(hours.map((h) => `${pad(h as number)}:${pad(m)}`))}`;
  if (anyDay) return { text: `Every day ${at}`, clock: true };
  if (dom === "*") {
    const days = weekDays(dow);
    return days ? { text: `${daysPhrase(days)} ${at}`, clock: true } : null;
  }
  const day = dow === "*" ? num(dom, 31) : null;
  if (day === null || day < 1) return null;
  return { text: `Monthly on the ${ordinal(day)} ${at}`, clock: true };
}

/** The zone's canonical name, or null for a zone this platform does not know. */
function canonicalZone(zone: string): string | null {
  try {
    return new Intl.DateTimeFormat("en-US", { timeZone: zone }).resolvedOptions().timeZone;
  } catch {
    return null;
  }
}

/** What a clock time gets when the routine's zone is not the user's: " UTC" or " (<zone>)". */
export function zoneSuffix(zone: string, userZone: string): string {
  const mine = canonicalZone(userZone);
  const theirs = canonicalZone(zone);
  if (theirs !== null && theirs === mine) return "";
  return theirs === "UTC" || zone === "UTC" ? " UTC" : ` (${zone})`;
}

/** A routine's schedule in English; anything unreadable is shown as written, with its zone. */
export function schedulePhrase(schedule: string | null | undefined, zone: string | null | undefined, userZone: string = getUserTimeZone()): string {
  const text = (schedule ?? "").trim();
  const tz = zone || "UTC";
  if (text === "") return "Only when started by hand";
  const phrase = cronPhrase(text);
  if (!phrase) return `${text} (${tz})`;
  return phrase.clock ? phrase.text + zoneSuffix(tz, userZone) : phrase.text;
}

/** The heartbeat's rhythm: "Every 30 minutes, 08:00–22:00" in its zone (with the zone rule); a window
 *  that does not read as "HH:MM-HH:MM" is left out. */
export function intervalPhrase(minutes: unknown, window: unknown, zone: string | null | undefined, userZone: string = getUserTimeZone()): string {
  const n = typeof minutes === "number" && Number.isInteger(minutes) && minutes >= 1 ? minutes : null;
  const rhythm = n === null ? "On a timer" : n === 1 ? "Every minute" : `Every ${n} minutes`;
  const m = typeof window === "string" ? /^\s*(\d{1,2}):(\d{2})\s*-\s*(\d{1,2}):(\d{2})\s*$/.exec(window) : null;
  if (!m) return rhythm;
  return `${rhythm}, ${pad(Number(m[1]))}:${m[2]}–${pad(Number(m[3]))}:${m[4]}${zoneSuffix(zone || "UTC", userZone)}`;
}

interface ZonedParts {
  weekday: string;
  day: string;
  month: string;
  hour: string;
  minute: string;
  ymd: string;
}

function partsIn(ms: number, zone: string): ZonedParts {
  let format: Intl.DateTimeFormat;
  try {
    format = new Intl.DateTimeFormat("en-GB", { timeZone: zone, weekday: "short", day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
  } catch {
    format = new Intl.DateTimeFormat("en-GB", { timeZone: "UTC", weekday: "short", day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
  }
  const p = Object.fromEntries(format.formatToParts(new Date(ms)).map((x) => [x.type, x.value]));
  return { weekday: p.weekday, day: p.day, month: p.month, hour: p.hour, minute: p.minute, ymd: `${p.year}-${p.month}-${p.day}` };
}

/** A one-off routine: "once, Tue 7 May 09:00" in its zone (with the zone rule); "once" when the time cannot be read. */
export function oncePhrase(at: string | null | undefined, zone: string | null | undefined, userZone: string = getUserTimeZone()): string {
  const ms = parseStamp(at);
  if (ms === null) return "once";
  const tz = zone || "UTC";
  const p = partsIn(ms, tz);
  return `once, ${p.weekday} ${p.day} ${p.month} ${p.hour}:${p.minute}${zoneSuffix(tz, userZone)}`;
}

/** When a run happens, as the user reads it: "Today 09:00", "Tomorrow 09:00", "Tue 7 May, 09:00". */
export function runDayText(time: string | number | null | undefined, now: number, userZone: string = getUserTimeZone()): string {
  const ms = typeof time === "number" ? time : parseStamp(time);
  if (ms === null) return "";
  const p = partsIn(ms, userZone);
  const day = (offset: number) => partsIn(now + offset * 86_400_000, userZone).ymd;
  const clock = `${p.hour}:${p.minute}`;
  if (p.ymd === day(0)) return `Today ${clock}`;
  if (p.ymd === day(-1)) return `Yesterday ${clock}`;
  if (p.ymd === day(1)) return `Tomorrow ${clock}`;
  return `${p.weekday} ${p.day} ${p.month}, ${clock}`;
}

/** The time left until a run: "in 5 minutes", "in 3h 05m", "in 2 days"; nothing once it has passed. */
export function countdownText(time: string | number | null | undefined, now: number): string {
  const ms = typeof time === "number" ? time : parseStamp(time);
  if (ms === null || ms <= now) return "";
  const minutes = Math.floor((ms - now) / 60_000);
  if (minutes < 1) return "in under a minute";
  if (minutes < 60) return `in ${minutes} ${minutes === 1 ? "minute" : "minutes"}`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return minutes % 60 === 0 ? `in ${hours}h` : `in ${hours}h ${pad(minutes % 60)}m`;
  const days = Math.floor(hours / 24);
  return `in ${days} ${days === 1 ? "day" : "days"}`;
}
