import { describe, expect, it } from "vitest";
import { filesToPutBack, readRoutineDetail, readRoutines, readTurnedAway } from "./lists";
import { pipsLabel, routineDimmed, routineKey, routineRows, routineTag, routineTooltip } from "./routines";
import type { Routine } from "./lists";

const HERE = "Europe/Berlin";
const now = Date.parse("2024-05-07T08:00:00Z");
const r = (extra: Partial<Routine>): Routine => ({ name: "digest", source: "user", schedule: "0 9 * * *", timezone: HERE, enabled: true, held: false, recent: [], ...extra });

describe("routine rows", () => {
  it("merges routines with scheduled sessions that have none, running first, then newest", () => {
    const rows = routineRows(
      [
        r({ name: "old", last_run_at: "2024-05-01T08:00:00Z" }),
        r({ name: "mine", source: "agent", session_slug: "cron-agent-mine", last_run_at: "2024-05-05T08:00:00Z" }),
        r({ name: "busy", running: { started_at: "2024-05-07T07:59:00Z" } }),
      ],
      [
        { slug: "cron-old", last_message_at: "2024-05-06T08:00:00Z" },
        { slug: "cron-gone", last_message_at: "2024-05-04T08:00:00Z" },
      ],
    );
    expect(rows.map((row) => [row.kind, row.key])).toEqual([
      ["routine", "busy"],
      ["routine", "old"],
      ["routine", "schedule:mine"],
      ["session", "cron-gone"],
    ]);
    expect(routineKey({ name: "x", source: "agent" })).toBe("schedule:x");
  });

  it.each([
    ["a finished one-off of the agent shows its status", r({ source: "agent", kind: "once", status: "done" }), "done", false],
    ["a failed one-off", r({ source: "agent", kind: "once", status: "failed" }), "failed", true],
    ["a pending one-off shows its age", r({ source: "agent", kind: "once", status: "pending", last_run_at: "2024-05-07T06:00:00Z" }), "2h", false],
    ["a problem", r({ problem: "bad schedule", enabled: false }), "broken", false],
    ["an agent routine held by the switch", r({ source: "agent", held: true }), "held", false],
    ["a user routine is never held", r({ held: true, last_run_at: "2024-05-07T07:30:00Z" }), "30m", false],
    ["turned off", r({ enabled: false }), "off", false],
    ["the age of the last run, marked when it failed", r({ last_run_at: "2024-05-06T08:00:00Z", recent: ["reported", "failed"] }), "1d", true],
  ])("tag: %s", (_name, routine, text, failed) => {
    expect(routineTag(routine, now)).toEqual({ text, failed });
  });

  it("dims routines that will not run, and names the pips' outcomes", () => {
    expect([r({}), r({ enabled: false }), r({ problem: "x" }), r({ source: "agent", held: true })].map(routineDimmed)).toEqual([false, true, true, true]);
    expect(pipsLabel(["failed"])).toBe("Last run: failed");
    expect(pipsLabel(["reported", "quiet", "stopped"])).toBe("Last 3 runs: reported back, nothing to report, stopped");
  });

  it.each([
    ["next run", r({ description: "Morning news", next_run: "2024-05-07T11:05:00Z" }), ["Morning news", "Every day at 09:00", "Next run: Today 13:05 · in 3h 05m"]],
    ["a user routine's problem", r({ problem: "no prompt", schedule: "0 9 * *" }), [`0 9 * * (${HERE})`, "Will not run until cron.yaml is fixed."]],
    ["an agent routine's problem", r({ source: "agent", problem: "unknown zone" }), ["unknown zone"]],
    ["the heartbeat's problem, with its rhythm", r({ source: "heartbeat", kind: "interval", interval_minutes: 30, active_hours: "08:00-22:00", timezone: HERE, problem: "bad window" }), ["Every 30 minutes, 08:00–22:00", "bad window"]],
    ["held", r({ source: "agent", held: true }), ["Held while agent schedules are turned off in Settings."]],
    ["waiting", r({ waiting_for: "Waiting for the network" }), ["Every day at 09:00", "Waiting for the network."]],
    ["off", r({ enabled: false }), ["Every day at 09:00", "Turned off."]],
  ])("tooltip: %s", (_name, routine, lines) => {
    expect(routineTooltip(routine, now, HERE)).toEqual(lines);
  });
});

describe("reading the lists", () => {
  it("leaves out rows it cannot use and fixes members of the wrong type", () => {
    const routines = readRoutines([{ name: "ok", recent: ["failed", 3], enabled: "yes", schedule: 5 }, { name: "" }, "x", { schedule: "* * * * *" }]);
    expect(routines).toEqual([{ name: "ok", recent: ["failed"], enabled: true, held: false, schedule: null, running: null, last_skip: null }]);
    expect(readTurnedAway([{ key: "k", last_seen: "soon", can_allow: 1 }, { name: "no key" }]).map((e) => [e.key, e.last_seen, e.can_allow])).toEqual([["k", null, false]]);
    const detail = readRoutineDetail({ name: "d", runs: [{ outcome: "reported", duration_s: "5" }, null] });
    expect(detail?.runs).toEqual([{ started_at: null, outcome: "reported", duration_s: null, summary: null, error: null, note: null, conversation_id: null, changes: null, undone_at: null }]);
  });

  it("offers to put back only what a run changed and was not put back yet", () => {
    const detail = readRoutineDetail({ name: "nightly-reflection", runs: [
      { started_at: "a", changes: [{ file: "MEMORY.md", added: 2, removed: 1 }, { added: 1 }, "x"] },
      { started_at: "b", changes: [{ file: "MEMORY.md" }], undone_at: "2024-05-07T08:00:00Z" },
      { started_at: "c" },
    ] });
    expect(detail?.runs.map(filesToPutBack)).toEqual([["MEMORY.md"], [], []]);
  });
});
