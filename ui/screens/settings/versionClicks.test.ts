import { afterEach, describe, expect, it, vi } from "vitest";
import { createClickRun } from "./versionClicks";

afterEach(() => vi.useRealTimers());

/** Clicks after the given pauses (ms before each click); returns the click numbers that completed a run. */
function clicks(pauses: number[]): number[] {
  vi.useFakeTimers();
  vi.setSystemTime(0);
  const click = createClickRun();
  const done: number[] = [];
  pauses.forEach((pause, i) => {
    vi.advanceTimersByTime(pause);
    if (click()) done.push(i + 1);
  });
  return done;
}

describe("seven clicks on the version", () => {
  it.each([
    ["six quick clicks do nothing", [0, 100, 100, 100, 100, 100], []],
    ["a seventh within 2000 ms of the sixth toggles", [0, 100, 100, 100, 100, 100, 2000], [7]],
    ["a pause over 2000 ms starts the count again", [0, 100, 100, 2001, 100, 100, 100, 100, 100, 100], [10]],
    ["a pause just after the sixth click resets too", [0, 10, 10, 10, 10, 10, 2001], []],
    ["fourteen quick clicks toggle twice", Array(14).fill(50), [7, 14]],
  ])("%s", (_name, pauses, expected) => {
    expect(clicks(pauses)).toEqual(expected);
  });
});
