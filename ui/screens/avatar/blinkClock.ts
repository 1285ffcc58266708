// When beings blink. An endless CSS animation would keep the engine drawing
// every frame for as long as an avatar is on screen, even though the eyes move
// for only a twelfth of each cycle; on a window left open all day that is a
// fan that never stops. Instead one page-wide timer wakes for each blink and
// sets `data-blinking` on the drawing while its eyes are shut: from 95% of the
// cycle, where the eyes are at their smallest, to its end. Each blink is then
// two frames drawn (shut, open) instead of a smooth squeeze of some twenty-five,
// and a frame of the whole window is what a blink costs. Nothing blinks while
// the window is in the background or hidden, or while the drawing is scrolled
// out of view, or while a modal dialog lies over it (its blurred backdrop would be
// drawn again for every blink of a being nobody can see). And as the caret of a
// text box stops blinking some seconds after the last key press (GNOME's 10 s),
// beings keep their eyes open once nobody has touched the window for
// `BLINK_REST_MS`, and blink again at the next key press, click or pointer
// movement: a window left in front overnight draws nothing.

import { isWindowActive, subscribeWindowActivity } from "../../core/windowActivity";

/** One blink cycle, as the eyes were drawn for it. */
export const BLINK_CYCLE_MS = 5200;
/** The eyes are open until this share of the cycle, then shut until it ends. */
export const BLINK_OPEN_SHARE = 0.95;
/** How long the eyes stay shut. */
export const BLINK_MS = Math.round(BLINK_CYCLE_MS * (1 - BLINK_OPEN_SHARE));
const BLINK_AT_MS = BLINK_CYCLE_MS - BLINK_MS;

/** After this long without input the beings stop blinking, like the caret. */
export const BLINK_REST_MS = 10_000;

/** Milliseconds from `now` until the next blink of a being whose cycle is shifted by `offsetMs`. */
export function untilNextBlink(now: number, offsetMs: number): number {
  const phase = (((now - offsetMs) % BLINK_CYCLE_MS) + BLINK_CYCLE_MS) % BLINK_CYCLE_MS;
  return (BLINK_AT_MS - phase + BLINK_CYCLE_MS) % BLINK_CYCLE_MS;
}

interface Blinker {
  el: Element;
  offsetMs: number;
  visible: boolean;
  until: ReturnType<typeof setTimeout> | null;
}

export interface BlinkClock {
  /** Starts blinking `el`; the returned function stops it. */
  add(el: Element, offsetSeconds: number): () => void;
}

interface ClockEnv {
  now(): number;
  setTimeout(run: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimeout(handle: ReturnType<typeof setTimeout>): void;
  active(): boolean;
  onActivity(listener: () => void): () => void;
  observeVisibility?(el: Element, onChange: (visible: boolean) => void): () => void;
  /** Whether a modal dialog that `el` is not part of is open over the page. */
  covered?(el: Element): boolean;
  /** When the user last pressed a key, clicked, scrolled or moved the pointer (`now()`'s clock). */
  lastInput?(): number;
  /** Calls `listener` at input that ends a rest; returns its remover. */
  onInput?(listener: () => void): () => void;
}

/** An open modal dialog that does not hold `el` hides it. */
export function coveredByModal(el: Element): boolean {
  const modals = el.ownerDocument.querySelectorAll('[aria-modal="true"]');
  return modals.length > 0 && !Array.from(modals).some((modal) => modal.contains(el));
}

function visibilityObserver(): ClockEnv["observeVisibility"] {
  if (typeof IntersectionObserver === "undefined") return undefined;
  return (el, onChange) => {
    const io = new IntersectionObserver((entries) => {
      for (const entry of entries) onChange(entry.isIntersecting);
    });
    io.observe(el);
    return () => io.disconnect();
  };
}

export function createBlinkClock(env: ClockEnv): BlinkClock {
  const blinkers = new Set<Blinker>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let unsubscribe: (() => void) | null = null;

  let resting = false;
  const rested = () => env.lastInput !== undefined && env.now() - env.lastInput() >= BLINK_REST_MS;
  const live = (b: Blinker) => b.visible && env.active();

  const schedule = () => {
    if (timer !== null) env.clearTimeout(timer);
    timer = null;
    // At rest no timer wakes; the next input schedules again.
    resting = rested();
    if (resting) return;
    let soonest = Infinity;
    const now = env.now();
    for (const b of blinkers) if (live(b)) soonest = Math.min(soonest, untilNextBlink(now, b.offsetMs));
    if (soonest === Infinity) return;
    timer = env.setTimeout(tick, Math.max(soonest, 1));
  };

  const tick = () => {
    timer = null;
    if (rested()) {
      resting = true;
      return;
    }
    const now = env.now();
    for (const b of blinkers) {
      const wait = untilNextBlink(now, b.offsetMs);
      // Due now (a timer may wake a little late or early).
      if (!live(b) || (wait > 50 && wait < BLINK_CYCLE_MS - 50) || b.until !== null) continue;
      // Checked when due rather than watched: the timer wakes, nothing is drawn.
      if (env.covered?.(b.el)) continue;
      b.el.setAttribute("data-blinking", "");
      b.until = env.setTimeout(() => {
        b.until = null;
        b.el.removeAttribute("data-blinking");
      }, BLINK_MS);
    }
    // Past this blink, so the next one is a whole cycle away for those that just blinked.
    timer = env.setTimeout(schedule, 60);
  };

  const onActivity = () => schedule();
  const onInput = () => {
    if (resting) schedule();
  };

  return {
    add(el, offsetSeconds) {
      const b: Blinker = { el, offsetMs: offsetSeconds * 1000, visible: true, until: null };
      blinkers.add(b);
      const stopVisibility = env.observeVisibility?.(el, (visible) => {
        b.visible = visible;
        schedule();
      });
      if (blinkers.size === 1) {
        const stopActivity = env.onActivity(onActivity);
        const stopInput = env.onInput?.(onInput);
        unsubscribe = () => {
          stopActivity();
          stopInput?.();
        };
      }
      schedule();
      return () => {
        if (!blinkers.delete(b)) return;
        stopVisibility?.();
        if (b.until !== null) env.clearTimeout(b.until);
        el.removeAttribute("data-blinking");
        if (blinkers.size === 0) {
          unsubscribe?.();
          unsubscribe = null;
        }
        schedule();
      };
    },
  };
}

let pageClock: BlinkClock | null = null;
let lastInputAt = 0;
const inputListeners = new Set<() => void>();
// No wheel or touch listener: WebKit tracks the regions of those for every layer it paints, which
// made a long streamed reply cost twice its CPU. Nor scroll events, which the page's own scrolling
// raises as well.
const INPUT_EVENTS = ["keydown", "pointerdown", "pointermove"] as const;

/** Notes the time of the user's input on the page (capturing, passive: nothing waits on it). */
function followInput(): void {
  lastInputAt = performance.now();
  const note = () => {
    lastInputAt = performance.now();
    for (const listener of [...inputListeners]) listener();
  };
  for (const type of INPUT_EVENTS) window.addEventListener(type, note, { capture: true, passive: true });
}

/** The page's one blink clock. */
export function blinkClock(): BlinkClock {
  if (pageClock === null) followInput();
  pageClock ??= createBlinkClock({
    now: () => performance.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle),
    active: isWindowActive,
    onActivity: subscribeWindowActivity,
    observeVisibility: visibilityObserver(),
    covered: coveredByModal,
    lastInput: () => lastInputAt,
    onInput: (listener) => {
      inputListeners.add(listener);
      return () => inputListeners.delete(listener);
    },
  });
  return pageClock;
}
