import { describe, expect, it } from "vitest";
import { countdownText, intervalPhrase, oncePhrase, ordinal, runDayText, schedulePhrase } from "./schedule";

// The user's zone is fixed, so the table reads the same on every machine.
const HERE = "Europe/Berlin";

describe("schedule phrases", () => {
  it.each([
    // routines in the user's own zone
    ["0 * * * *", HERE, "Every hour, on the hour"],
    ["*/15 * * * *", HERE, "Every 15 minutes"],
    ["*/1 * * * *", HERE, "Every minute"],
    ["* * * * *", HERE, "Every minute"],
    ["7 * * * *", HERE, "Every hour at :07"],
    ["30 7 * * 1-5", HERE, "Weekdays at 07:30"],
    ["0 9 1 * *", HERE, "Monthly on the 1st at 09:00"],
    ["0 9 22 * *", HERE, "Monthly on the 22nd at 09:00"],
    ["0 9 * * 6,0", HERE, "Weekends at 09:00"],
    ["0 9 * * 0-7", HERE, "Every day at 09:00"],
    ["0 9 * * 1", HERE, "Mondays at 09:00"],
    ["0 9 * * 7", HERE, "Sundays at 09:00"],
    ["0 9 * * sun,wed,mon", HERE, "Mon, Wed and Sun at 09:00"],
    ["0 9 * * MON-wed", HERE, "Mon, Tue and Wed at 09:00"],
    ["15 8,12,18 * * *", HERE, "Every day at 08:15, 12:15 and 18:15"],
    ["0 6,18 * * *", HERE, "Every day at 06:00 and 18:00"],
    ["0 */2 * * *", HERE, "Every 2 hours"],
    ["30 */1 * * *", HERE, "Every hour at :30"],
    // the zone rule: clock times get the routine's zone when it is not the user's
    ["0 8 * * *", "UTC", "Every day at 08:00 UTC"],
    ["0 8 * * *", "Europe/Paris", "Every day at 08:00 (Europe/Paris)"],
    ["0 */3 * * *", "UTC", "Every 3 hours UTC"],
    ["*/15 * * * *", "UTC", "Every 15 minutes"],
    ["0 8 * * *", "", "Every day at 08:00 UTC"],
    ["0 8 * * *", "Mars/Olympus_Mons", "Every day at 08:00 (Mars/Olympus_Mons)"],
    // shown as written, with the zone
    ["5 4 * * 5-2", HERE, `5 4 * * 5-2 (${HERE})`],
    ["0 9 * 1 *", HERE, `0 9 * 1 * (${HERE})`],
    ["0 9 1 * 1", HERE, `0 9 1 * 1 (${HERE})`],
    ["0 1,2,3,4,5 * * *", HERE, `0 1,2,3,4,5 * * * (${HERE})`],
    ["60 9 * * *", "UTC", "60 9 * * * (UTC)"],
    ["0 24 * * *", HERE, `0 24 * * * (${HERE})`],
    ["*/0 * * * *", HERE, `*/0 * * * * (${HERE})`],
    ["0 9 * *", HERE, `0 9 * * (${HERE})`],
    ["0 9 * * * *", HERE, `0 9 * * * * (${HERE})`],
    ["@daily", HERE, `@daily (${HERE})`],
    ["0 9 32 * *", HERE, `0 9 32 * * (${HERE})`],
    ["", HERE, "Only when started by hand"],
  ])("%j in %j", (schedule, zone, phrase) => {
    expect(schedulePhrase(schedule, zone, HERE)).toBe(phrase);
  });

  it.each([
    [1, "1st"],
    [2, "2nd"],
    [3, "3rd"],
    [4, "4th"],
    [11, "11th"],
    [12, "12th"],
    [13, "13th"],
    [21, "21st"],
    [31, "31st"],
  ])("ordinal %i", (n, text) => expect(ordinal(n)).toBe(text));

  it.each([
    ["2024-05-07T07:00:00Z", HERE, "once, Tue 7 May 09:00"],
    ["2024-05-07T07:00:00Z", "UTC", "once, Tue 7 May 07:00 UTC"],
    ["2024-05-07T07:00:00Z", "America/New_York", "once, Tue 7 May 03:00 (America/New_York)"],
    ["tomorrow-ish", HERE, "once"],
    [null, HERE, "once"],
  ])("a one-off at %j in %j", (at, zone, text) => {
    expect(oncePhrase(at, zone, HERE)).toBe(text);
  });

  it.each([
    [30, "08:00-22:00", HERE, "Every 30 minutes, 08:00–22:00"],
    [1, "22:00-6:00", "UTC", "Every minute, 22:00–06:00 UTC"],
    [90, "8:00-22:00", "America/Mexico_City", "Every 90 minutes, 08:00–22:00 (America/Mexico_City)"],
    [30, "all day", HERE, "Every 30 minutes"],
    ["30", "08:00-22:00", HERE, "On a timer, 08:00–22:00"],
  ])("a heartbeat every %j minutes within %j in %j", (minutes, window, zone, text) => {
    expect(intervalPhrase(minutes, window, zone, HERE)).toBe(text);
  });
});

describe("next runs", () => {
  // Tuesday 7 May 2024, 10:00 in Berlin.
  const now = Date.parse("2024-05-07T08:00:00Z");

  it.each([
    ["2024-05-07T16:30:00Z", "Today 18:30"],
    ["2024-05-07T22:30:00Z", "Tomorrow 00:30"],
    ["2024-05-06T07:00:00Z", "Yesterday 09:00"],
    ["2024-05-10T07:00:00Z", "Fri 10 May, 09:00"],
    ["", ""],
  ])("%j reads %j", (time, text) => {
    expect(runDayText(time, now, HERE)).toBe(text);
  });

  it.each([
    [30_000, "in under a minute"],
    [60_000, "in 1 minute"],
    [59 * 60_000, "in 59 minutes"],
    [3 * 3_600_000, "in 3h"],
    [3 * 3_600_000 + 5 * 60_000, "in 3h 05m"],
    [24 * 3_600_000, "in 1 day"],
    [50 * 3_600_000, "in 2 days"],
    [0, ""],
    [-60_000, ""],
  ])("%i ms ahead: %j", (ahead, text) => {
    expect(countdownText(now + ahead, now)).toBe(text);
  });
});
