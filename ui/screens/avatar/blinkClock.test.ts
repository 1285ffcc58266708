import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BLINK_CYCLE_MS, BLINK_MS, BLINK_REST_MS, coveredByModal, createBlinkClock, untilNextBlink } from "./blinkClock";

describe("untilNextBlink", () => {
  it("puts the blink at the end of each cycle, shifted per being", () => {
    expect(untilNextBlink(0, 0)).toBe(BLINK_CYCLE_MS - BLINK_MS);
    expect(untilNextBlink(BLINK_CYCLE_MS - BLINK_MS, 0)).toBe(0);
    // A being whose cycle started 1.2 s early blinks 1.2 s sooner.
    expect(untilNextBlink(0, -1200)).toBe(BLINK_CYCLE_MS - BLINK_MS - 1200);
    expect(untilNextBlink(10 * BLINK_CYCLE_MS + 1, 0)).toBe(BLINK_CYCLE_MS - BLINK_MS - 1);
  });
});

/** A clock on the test's fake timers, always in front, with the given extra environment. */
const fakeTimerClock = (extra: Partial<Parameters<typeof createBlinkClock>[0]> = {}) =>
  createBlinkClock({
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (h) => clearTimeout(h),
    active: () => true,
    onActivity: () => () => {},
    ...extra,
  });

describe("a blink", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shuts the eyes at 95% of the 5.2 s cycle and opens them at its end, with nothing drawn in between", () => {
    vi.setSystemTime(0);
    const el = document.createElement("span");
    const changes: [number, boolean][] = [];
    fakeTimerClock().add(el, 0);
    let was = false;
    for (let t = 0; t <= 5400; t += 5) {
      const shut = el.hasAttribute("data-blinking");
      if (shut !== was) changes.push([t, shut]);
      was = shut;
      vi.advanceTimersByTime(5);
    }
    expect(changes).toHaveLength(2);
    expect(changes[0][1]).toBe(true);
    expect(changes[0][0]).toBeGreaterThanOrEqual(4940);
    expect(changes[0][0]).toBeLessThanOrEqual(4960);
    expect(changes[1][1]).toBe(false);
    expect(changes[1][0] - changes[0][0]).toBeGreaterThanOrEqual(255);
    expect(changes[1][0] - changes[0][0]).toBeLessThanOrEqual(265);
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

describe("a being under a modal dialog", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("does not blink while a dialog it is not part of is open, and blinks inside the dialog", () => {
    document.body.innerHTML = '<span id="chat"></span><div id="dialog" role="dialog"><span id="inside"></span></div>';
    const chat = document.getElementById("chat")!;
    const inside = document.getElementById("inside")!;
    const dialog = document.getElementById("dialog")!;
    expect([coveredByModal(chat), coveredByModal(inside)]).toEqual([false, false]);
    dialog.setAttribute("aria-modal", "true");
    expect([coveredByModal(chat), coveredByModal(inside)]).toEqual([true, false]);

    vi.setSystemTime(0);
    const clock = fakeTimerClock({ covered: coveredByModal });
    clock.add(chat, 0);
    clock.add(inside, 0);
    const firstBlink = new Map<string, number>();
    for (let t = 0; t < 2 * BLINK_CYCLE_MS; t += 10) {
      for (const el of [chat, inside]) if (el.hasAttribute("data-blinking") && !firstBlink.has(el.id)) firstBlink.set(el.id, t);
      if (t === BLINK_CYCLE_MS) dialog.remove();
      vi.advanceTimersByTime(10);
    }
    // Inside the dialog in the first cycle; the chat's being only in the cycle after it closed.
    expect(firstBlink.get("inside")).toBeLessThan(BLINK_CYCLE_MS);
    expect(firstBlink.get("chat")).toBeGreaterThan(BLINK_CYCLE_MS);
  });
});

describe("beings at rest", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("stop blinking 10 s after the last input, with no timer left, and blink again at the next input", () => {
    expect(BLINK_REST_MS).toBe(10_000);
    vi.setSystemTime(0);
    let lastInput = 0;
    const inputs = new Set<() => void>();
    const input = () => {
      lastInput = Date.now();
      for (const l of inputs) l();
    };
    const el = document.createElement("span");
    fakeTimerClock({
      lastInput: () => lastInput,
      onInput: (l) => {
        inputs.add(l);
        return () => inputs.delete(l);
      },
    }).add(el, 0);
    const blinks: number[] = [];
    let was = false;
    const watch = (until: number) => {
      while (Date.now() < until) {
        const shut = el.hasAttribute("data-blinking");
        if (shut && !was) blinks.push(Date.now());
        was = shut;
        vi.advanceTimersByTime(10);
      }
    };
    watch(30_000);
    // Blinks at 4.94 s and 10.14 s would be the first two; only the one inside the 10 s blinks.
    expect(blinks).toEqual([expect.closeTo(4940, -2)]);
    expect(vi.getTimerCount()).toBe(0);
    input();
    watch(45_000);
    expect(blinks.length).toBe(3);
    expect(blinks.slice(1).every((t) => t > 30_000 && t < 40_000)).toBe(true);
  });
});
