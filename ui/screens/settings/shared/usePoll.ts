// Polls that run only while someone can see them: the page is visible and,
// where asked, the window has the focus. They stop when the condition ends or
// the screen closes, and start again (at once) when it holds again. A tick
// never overlaps the one before it. `atOnce` makes the first tick as the poll
// starts, under the same condition.

import { useEffect, useRef } from "react";

export function usePoll(tick: () => Promise<void> | void, intervalMs: number, options: { active: boolean; needsFocus?: boolean; atOnce?: boolean }) {
  const latest = useRef(tick);
  latest.current = tick;
  const { active, needsFocus = false, atOnce = false } = options;

  useEffect(() => {
    if (!active) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let running = false;
    let stopped = false;
    const watching = () => document.visibilityState === "visible" && (!needsFocus || document.hasFocus());
    const schedule = () => {
      if (timer !== null || stopped || !watching()) return;
      timer = setTimeout(run, intervalMs);
    };
    const run = async () => {
      timer = null;
      if (stopped || running || !watching()) return;
      running = true;
      try {
        await latest.current();
      } catch {
        // Each poll shows its own failure; the next tick tries again.
      } finally {
        running = false;
        schedule();
      }
    };
    const wake = () => {
      if (watching() && timer === null && !running) void run();
    };
    const sleep = () => {
      if (!watching() && timer !== null) {
        clearTimeout(timer);
        timer = null;
      }
    };
    const onChange = () => (watching() ? wake() : sleep());
    document.addEventListener("visibilitychange", onChange);
    window.addEventListener("focus", onChange);
    window.addEventListener("blur", onChange);
    if (atOnce) wake();
    else schedule();
    return () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      document.removeEventListener("visibilitychange", onChange);
      window.removeEventListener("focus", onChange);
      window.removeEventListener("blur", onChange);
    };
  }, [active, needsFocus, intervalMs, atOnce]);
}
