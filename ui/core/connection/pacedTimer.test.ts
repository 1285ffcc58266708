import { describe, expect, it } from "vitest";
import { fakeActivity } from "../testing/fakeActivity";
import { manualClock } from "../testing/manualClock";
import { BACKGROUND_SLOWDOWN, PacedTimer } from "./pacedTimer";

const INTERVAL = 3_000;

/** A timer that schedules itself again after each run, as the polls do; `runs` holds the times it ran. */
function setUp(active = true) {
  const clock = manualClock(0);
  const activity = fakeActivity(active);
  const runs: number[] = [];
  const timer: PacedTimer = new PacedTimer(clock, activity, INTERVAL, () => {
    runs.push(clock.now());
    timer.schedule();
  });
  timer.schedule();
  return { clock, activity, runs, timer };
}

describe("the paced timer of background polls", () => {
  it("keeps the interval while the window is in front and stretches it while it is not", () => {
    expect(BACKGROUND_SLOWDOWN).toBe(4);
    const front = setUp(true);
    front.clock.advance(9_000);
    expect(front.runs).toEqual([3_000, 6_000, 9_000]);

    const back = setUp(false);
    back.clock.advance(24_000);
    expect(back.runs).toEqual([12_000, 24_000]);
  });

  it.each([
    { away: 5_000, firstRun: 5_000, why: "more than an interval since the last run: at once" },
    { away: 2_000, firstRun: 3_000, why: "less than an interval: when the interval is up" },
  ])("catches up when the window comes back ($why)", ({ away, firstRun }) => {
    const { clock, activity, runs } = setUp(true);
    activity.set(false);
    clock.advance(away);
    expect(runs).toEqual([]);
    activity.set(true);
    clock.advance(firstRun - away);
    expect(runs).toEqual([firstRun]);
    // Then the ordinary pace again.
    clock.advance(INTERVAL);
    expect(runs).toEqual([firstRun, firstRun + INTERVAL]);
  });

  it("stretches a wait already under way when the window goes to the background", () => {
    const { clock, activity, runs } = setUp(true);
    clock.advance(1_000);
    activity.set(false);
    clock.advance(10_000);
    expect(runs).toEqual([]);
    clock.advance(1_000);
    expect(runs).toEqual([12_000]);
  });

  it("runs nothing after cancel, whatever the window does, and stops listening", () => {
    const { clock, activity, runs, timer } = setUp(false);
    clock.advance(5_000);
    timer.cancel();
    expect(activity.listeners()).toBe(0);
    activity.set(true);
    clock.advance(60_000);
    expect(runs).toEqual([]);
    expect(clock.pending()).toBe(0);
  });
});
