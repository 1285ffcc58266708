import { describe, expect, it } from "vitest";
import { setPaths } from "./configDoc";
import { learningChanges, readLearning, reviewOutcome, todayLine, tokensText } from "./learning";
import {
  dreamChanges,
  heartbeatChanges,
  parseWindow,
  readDream,
  readHeartbeat,
  readSchedules,
  scheduleTime,
  schedulesChanges,
  timeToSchedule,
  windowHint,
} from "./routines";
import { flagOf } from "./values";

describe("heartbeat window", () => {
  it.each([
    ["08:00-22:00", { start: "08:00", end: "22:00" }],
    ["8:00-22:00", { start: "08:00", end: "22:00" }],
    ["22:00-6:00", { start: "22:00", end: "06:00" }],
    ["24:00-06:00", null],
    ["08:60-09:00", null],
    ["8-22", null],
    ["08:00", null],
    ["08:00-09:00-10:00", null],
    [830, null],
  ])("%j parses as %j", (stored, expected) => expect(parseWindow(stored)).toEqual(expected));

  it.each([
    ["22:00", "06:00", "This window runs overnight, from 22:00 until 06:00 the next day, in the time zone below."],
    ["08:00", "22:00", "Check-ins only happen inside this window, in the time zone below."],
  ])("%s to %s", (start, end, hint) => expect(windowHint(start, end)).toBe(hint));
});

describe("heartbeat form", () => {
  const save = (doc: Record<string, unknown>, edit: (f: ReturnType<typeof readHeartbeat>) => void = () => {}, openRouter = false) => {
    const form = readHeartbeat(doc);
    edit(form);
    const out = heartbeatChanges(form, doc, openRouter);
    return out.ok ? setPaths(doc, out.changes) : out.message;
  };

  it("writes only enabled and the interval on a file that never had the rest", () => {
    expect(save({ keep: 1 })).toEqual({ keep: 1, heartbeat: { enabled: false, interval_minutes: 30 } });
  });

  it("saves an overnight window, and keeps keys it had", () => {
    const doc = { heartbeat: { enabled: "yes", timezone: "America/Mexico_City", other: "x" } };
    expect(readHeartbeat(doc).enabled).toBe(true);
    expect(save(doc, (f) => Object.assign(f, { start: "22:00", end: "06:00", windowEdited: true }))).toEqual({
      heartbeat: { enabled: true, interval_minutes: 30, active_hours: "22:00-06:00", timezone: "America/Mexico_City", other: "x" },
    });
  });

  it("shows a window that does not parse as stored and never replaces it unless the user sets one", () => {
    const doc = { heartbeat: { active_hours: "9am-5pm", interval_minutes: "45" } };
    const form = readHeartbeat(doc);
    expect(form).toMatchObject({ unusableWindow: "9am-5pm", start: "", end: "", minutes: "45" });
    expect(save(doc)).toEqual({ heartbeat: { active_hours: "9am-5pm", enabled: false, interval_minutes: 45 } });
    expect(save(doc, (f) => Object.assign(f, { start: "09:00", windowEdited: true }))).toBe("Enter a start and an end time.");
    expect(save(doc, (f) => Object.assign(f, { start: "09:00", end: "17:00", windowEdited: true }))).toMatchObject({
      heartbeat: { active_hours: "09:00-17:00" },
    });
  });

  it.each([
    [{ minutes: "0" }, "Enter a whole number of minutes above 0."],
    [{ minutes: "2.5" }, "Enter a whole number of minutes above 0."],
    [{ minutes: "abc" }, "Enter a whole number of minutes above 0."],
    [{ start: "10:00", end: "10:00" }, "The start and end times must be different."],
    [{ cap: "0" }, "Enter an amount above $0, or leave it empty for no cap."],
    [{ cap: "ten" }, "Enter an amount above $0, or leave it empty for no cap."],
  ])("refuses %j", (edit, message) => expect(save({}, (f) => Object.assign(f, edit))).toBe(message));

  it("a stored interval that is no number is shown for correcting, not replaced by the default", () => {
    expect(save({ heartbeat: { interval_minutes: "often" } })).toBe("Enter a whole number of minutes above 0.");
  });

  it("writes the cap, removes an emptied one, and leaves it alone on OpenRouter", () => {
    expect(save({}, (f) => (f.cap = "$ 1.5"))).toMatchObject({ heartbeat: { max_budget_usd: 1.5 } });
    expect(save({ heartbeat: { max_budget_usd: 2 } }, (f) => (f.cap = ""))).toEqual({ heartbeat: { enabled: false, interval_minutes: 30 } });
    expect(save({ heartbeat: { max_budget_usd: 2 } }, (f) => (f.cap = "bad"), true)).toMatchObject({ heartbeat: { max_budget_usd: 2 } });
  });
});

describe("nightly reflection", () => {
  it.each([
    ["30 2 * * *", "02:30"],
    ["5 2 * * *", "02:05"],
    ["0 3 * * 1", null],
    ["*/5 * * * *", null],
    ["60 2 * * *", null],
    [7, null],
  ])("schedule %j reads as %j", (schedule, time) => expect(scheduleTime(schedule)).toBe(time));

  it.each([
    ["02:05", "5 2 * * *"],
    ["00:00", "0 0 * * *"],
    ["23:59", "59 23 * * *"],
  ])("%s saves as %s", (time, schedule) => expect(timeToSchedule(time)).toBe(schedule));

  it("leaves a custom schedule untouched and round-trips a daily one", () => {
    const custom = { dream: { schedule: "0 3 * * 1" } };
    const form = readDream(custom);
    expect(form.time).toBeNull();
    const out = dreamChanges(form, custom);
    expect(out.ok && setPaths(custom, out.changes)).toEqual({
      dream: { schedule: "0 3 * * 1", enabled: true, delivery: "telegram", self_edit: true, dry_run: false },
    });
    const daily = { dream: { schedule: "5 2 * * *", delivery: "none" } };
    const again = dreamChanges(readDream(daily), daily);
    expect(again.ok && setPaths(daily, again.changes)).toMatchObject({ dream: { schedule: "5 2 * * *", delivery: "none" } });
    expect(dreamChanges({ ...readDream({}), time: "" }, {})).toEqual({ ok: false, message: "Enter a time of day." });
  });
});

describe("agent schedules", () => {
  it.each([
    [{}, { enabled: true, otherChats: true }],
    [{ schedules: { enabled: "off", other_chats: "off" } }, { enabled: false, otherChats: false }],
    [{ schedules: { other_chats: false } }, { enabled: true, otherChats: false }],
    [{ schedules: { other_chats: "one_shot" } }, { enabled: true, otherChats: true }],
  ])("%j reads as %j", (doc, form) => expect(readSchedules(doc)).toEqual(form));

  it("writes other_chats only when it was there or is now off", () => {
    expect(schedulesChanges({ enabled: true, otherChats: true }, {})).toEqual([["schedules.enabled", true]]);
    expect(schedulesChanges({ enabled: true, otherChats: false }, {})).toContainEqual(["schedules.other_chats", "off"]);
    expect(schedulesChanges({ enabled: true, otherChats: true }, { schedules: { other_chats: "off" } })).toContainEqual(["schedules.other_chats", "one_shot"]);
  });
});

describe("switch texts", () => {
  it.each([
    [true, true],
    ["YES", true],
    [" on ", true],
    ["1", true],
    ["nope", false],
    [1, "fallback"],
    [undefined, "fallback"],
  ])("%j", (value, expected) => expect(flagOf(value, true)).toBe(expected === "fallback" ? true : expected));
});

describe("learning review", () => {
  const status = (today: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) =>
    readLearning({ enabled: true, mode: "auto", daily_budget_usd: 0.5, max_reviews_per_day: 4, today: { reviews_cap: 4, ...today }, ...extra });

  it.each([
    [{ capped: true, reviews: 4 }, "Today's limit is reached. Tonight's dream still looks at every conversation."],
    [{}, "Today: no reviews yet."],
    [{ reviews: 2, triage: 5, input_tokens: 900, output_tokens: 50 }, "Today: 2 of 4 reviews, 5 quick checks · 950 tokens"],
    [{ reviews: 1, triage: 1, input_tokens: 12_400, output_tokens: 200, metered: true, cost_usd: 0.126 }, "Today: 1 of 4 reviews, 1 quick checks · 13k tokens · $0.13"],
    [{ reviews: 1, triage: 1, input_tokens: 1000, metered: true, cost_usd: 0 }, "Today: 1 of 4 reviews, 1 quick checks · 1k tokens"],
  ])("today %j", (today, line) => expect(todayLine(status(today).today)).toBe(line));

  it("rounds tokens to thousands only from 1000", () => {
    expect([999, 1000, 1499, 1500].map(tokensText)).toEqual(["999 tokens", "1k tokens", "1k tokens", "2k tokens"]);
  });

  it.each([
    [{ outcome: "saved", applied: 1, proposals: 1 }, "Saved 1 note"],
    [{ outcome: "saved", applied: false, proposals: 0 }, "Saved 0 notes"],
    [{ outcome: "saved", applied: false, proposals: 2 }, "Proposed 2 changes"],
    [{ outcome: "saved", applied: false, proposals: 1 }, "Proposed 1 change"],
    [{ outcome: "nothing" }, "Nothing worth saving"],
    [{ outcome: "failed", reason: "timeout" }, "Failed: timeout"],
    [{ outcome: "skipped", reason: "daily_limit" }, "Skipped: daily limit reached"],
    [{ outcome: "skipped", reason: "too short" }, "Skipped: too short"],
  ])("review %j", (review, text) => expect(reviewOutcome(readLearning({ recent: [review] }).recent[0])).toBe(text));

  it.each([
    [{ reviews: "13" }, "Enter a whole number from 0 to 12."],
    [{ reviews: "-1" }, "Enter a whole number from 0 to 12."],
  ])("refuses %j", (edit, message) => expect(learningChanges({ enabled: true, budget: "0.5", ...edit }, status())).toEqual({ ok: false, message }));

  it("accepts 0 reviews and writes only what changed; the limit only for metered use", () => {
    expect(learningChanges({ enabled: true, reviews: "0", budget: "9" }, status())).toEqual({ ok: true, changes: [["learning.max_reviews_per_day", 0]] });
    const metered = status({ metered: true });
    expect(learningChanges({ enabled: false, reviews: "4", budget: "-1" }, metered)).toEqual({ ok: false, message: "Enter an amount of $0 or more." });
    expect(learningChanges({ enabled: false, reviews: "4", budget: "$0" }, metered)).toEqual({
      ok: true,
      changes: [["learning.enabled", false], ["learning.daily_budget_usd", 0]],
    });
  });
});
