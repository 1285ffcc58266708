import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BLINK_CYCLE_MS, BLINK_MS, createBlinkClock, untilNextBlink } from "./blinkClock";

describe("untilNextBlink", () => {
  it("puts the blink at the end of each cycle, shifted per being", () => {
    expect(untilNextBlink(0, 0)).toBe(BLINK_CYCLE_MS - BLINK_MS);
    expect(untilNextBlink(BLINK_CYCLE_MS - BLINK_MS, 0)).toBe(0);
    // A being whose cycle started 1.2 s early blinks 1.2 s sooner.
    expect(untilNextBlink(0, -1200)).toBe(BLINK_CYCLE_MS - BLINK_MS - 1200);
    expect(untilNextBlink(10 * BLINK_CYCLE_MS + 1, 0)).toBe(BLINK_CYCLE_MS - BLINK_MS - 1);
  });
});

describe("the blink clock", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setUp() {
    let active = true;
    const activity = new Set<() => void>();
    const visibility = new Map<Element, (visible: boolean) => void>();
    const clock = createBlinkClock({
      now: () => Date.now(),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h),
      active: () => active,
      onActivity: (l) => {
        activity.add(l);
        return () => activity.delete(l);
      },
      observeVisibility: (el, onChange) => {
        visibility.set(el, onChange);
        return () => visibility.delete(el);
      },
    });
    const setActive = (on: boolean) => {
      active = on;
      for (const l of activity) l();
    };
    return { clock, setActive, setVisible: (el: Element, v: boolean) => visibility.get(el)!(v) };
  }

  /** Times (ms from now) at which `el` started a blink over `ms`. */
  function blinksOver(el: Element, ms: number): number[] {
    const start = Date.now();
    const seen: number[] = [];
    let was = false;
    for (let t = 0; t < ms; t += 10) {
      const on = el.hasAttribute("data-blinking");
      if (on && !was) seen.push(Date.now() - start);
      was = on;
      vi.advanceTimersByTime(10);
    }
    return seen;
  }

  it("blinks once a cycle with one timer, and only while the window is in front and the being in view", () => {
    vi.setSystemTime(0);
    const { clock, setActive, setVisible } = setUp();
    const el = document.createElement("span");
    const stop = clock.add(el, 0);
    const blinks = blinksOver(el, 3 * BLINK_CYCLE_MS);
    expect(blinks).toHaveLength(3);
    expect(blinks[1] - blinks[0]).toBeGreaterThan(BLINK_CYCLE_MS - 80);
    expect(blinks[1] - blinks[0]).toBeLessThan(BLINK_CYCLE_MS + 80);
    // Between blinks nothing is pending but the next blink.
    expect(vi.getTimerCount()).toBeLessThanOrEqual(1);

    setActive(false);
    expect(blinksOver(el, 3 * BLINK_CYCLE_MS)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    setActive(true);
    setVisible(el, false);
    expect(blinksOver(el, 3 * BLINK_CYCLE_MS)).toEqual([]);
    setVisible(el, true);
    expect(blinksOver(el, 2 * BLINK_CYCLE_MS)).toHaveLength(2);

    stop();
    expect(el.hasAttribute("data-blinking")).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps each being's own moment", () => {
    vi.setSystemTime(0);
    const { clock } = setUp();
    const a = document.createElement("span");
    const b = document.createElement("span");
    clock.add(a, 0);
    clock.add(b, -2);
    const seen: [string, number][] = [];
    for (let t = 0; t < BLINK_CYCLE_MS; t += 10) {
      if (a.hasAttribute("data-blinking") && !seen.some(([n]) => n === "a")) seen.push(["a", t]);
      if (b.hasAttribute("data-blinking") && !seen.some(([n]) => n === "b")) seen.push(["b", t]);
      vi.advanceTimersByTime(10);
    }
    expect(seen.map(([n]) => n)).toEqual(["b", "a"]);
    expect(seen[1][1] - seen[0][1]).toBeGreaterThanOrEqual(1950);
    expect(seen[1][1] - seen[0][1]).toBeLessThanOrEqual(2050);
  });
});
