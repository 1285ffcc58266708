// The transcript's scrolling rules. The view follows new output only while the
// reader is near the end (under 150 pixels from it); a reader who scrolled up
// keeps their place, except when something needs them (attention).

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { WindowEdge } from "./useMessageWindow";

export const NEAR_BOTTOM_PX = 150;
export const FOLLOW_INTERVAL_MS = 100;

export function distanceFromEnd(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): number {
  return el.scrollHeight - el.scrollTop - el.clientHeight;
}

/**
 * At most one call per interval; a call that arrives inside the interval runs
 * once at its end. `cancel` drops a pending trailing call.
 */
export function createThrottle(fn: () => void, intervalMs: number, now: () => number = Date.now) {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    timer = null;
    last = now();
    fn();
  };
  return {
    call() {
      const wait = last + intervalMs - now();
      if (wait <= 0 && !timer) {
        run();
        return;
      }
      if (!timer) timer = setTimeout(run, Math.max(0, wait));
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}

export interface ChatScrollInputs {
  chatKey: string;
  messageCount: number;
  /** Anything whose change should follow the output when near the end. */
  changeToken: unknown;
  forceScrollCounter: number;
  attentionScrollCounter: number;
  /** Where the transcript's window stops short of the end (its bottom is then not the end). */
  edge?: RefObject<WindowEdge>;
}

export function useChatScroll({ chatKey, messageCount, changeToken, forceScrollCounter, attentionScrollCounter, edge }: ChatScrollInputs) {
  const ref = useRef<HTMLDivElement>(null);
  // Whether the reader was near the end before the latest change grew the page.
  const pinned = useRef(true);
  // Whether the view was last moved by us, to the end, and the reader has not
  // touched it since. Output keeps growing between our move and the scroll
  // event it causes (frames can be far apart while a long reply is put on the
  // page), so such an event finds the view short of the end: that is not the
  // reader leaving it.
  const ours = useRef(false);
  const lastTop = useRef(0);
  // Whether the reader is far enough above the end to be offered a way back.
  const [away, setAway] = useState(false);

  const scrollToEnd = useCallback((behavior: ScrollBehavior) => {
    const el = ref.current;
    if (!el) return;
    edge?.current.release();
    pinned.current = true;
    setAway(false);
    ours.current = true;
    if (typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior });
    else el.scrollTop = el.scrollHeight;
  }, [edge]);

  // Track where the reader is; scroll events caused by our own scrolling do not count.
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onScroll = () => {
      const distance = distanceFromEnd(el);
      const near = distance < NEAR_BOTTOM_PX;
      // A view that moved up was moved by the reader, whatever moved it (the scroll bar too).
      const up = el.scrollTop < lastTop.current - 1;
      lastTop.current = el.scrollTop;
      if (ours.current && !near && !up) return;
      ours.current = false;
      const cut = edge?.current.cut === true;
      pinned.current = near && !cut;
      setAway(cut || distance > Math.max(el.clientHeight, NEAR_BOTTOM_PX));
    };
    const onIntent = () => {
      ours.current = false;
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    el.addEventListener("wheel", onIntent, { passive: true });
    el.addEventListener("touchstart", onIntent, { passive: true });
    el.addEventListener("keydown", onIntent);
    el.addEventListener("pointerdown", onIntent);
    return () => {
      el.removeEventListener("scroll", onScroll);
      el.removeEventListener("wheel", onIntent);
      el.removeEventListener("touchstart", onIntent);
      el.removeEventListener("keydown", onIntent);
      el.removeEventListener("pointerdown", onIntent);
    };
  }, [edge]);

  // A chat that opens, or gets its first messages, shows its end in the very
  // first frame it is drawn in: jumping before the paint means no frame of the
  // transcript's top, and no wait.
  const shownWithMessages = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (messageCount === 0 || shownWithMessages.current === chatKey) return;
    shownWithMessages.current = chatKey;
    scrollToEnd("instant" as ScrollBehavior);
  }, [chatKey, messageCount, scrollToEnd]);

  const lastForce = useRef(forceScrollCounter);
  useEffect(() => {
    if (forceScrollCounter <= lastForce.current) {
      lastForce.current = forceScrollCounter;
      return;
    }
    lastForce.current = forceScrollCounter;
    if (pinned.current) scrollToEnd("smooth");
  }, [forceScrollCounter, scrollToEnd]);

  const lastAttention = useRef(attentionScrollCounter);
  useEffect(() => {
    if (attentionScrollCounter <= lastAttention.current) {
      lastAttention.current = attentionScrollCounter;
      return;
    }
    lastAttention.current = attentionScrollCounter;
    scrollToEnd("smooth");
  }, [attentionScrollCounter, scrollToEnd]);

  // Output that grew the page by more than a view since the last follow (a
  // long reply arriving faster than the window draws) is followed with a jump:
  // a glide over thousands of pixels redraws the whole view in every frame of
  // it and shows the reader nothing they could read.
  const follow = useRef<ReturnType<typeof createThrottle> | null>(null);
  if (!follow.current) {
    follow.current = createThrottle(() => {
      const el = ref.current;
      if (!pinned.current || !el) return;
      scrollToEnd(distanceFromEnd(el) > el.clientHeight ? ("instant" as ScrollBehavior) : "smooth");
    }, FOLLOW_INTERVAL_MS);
  }
  useLayoutEffect(() => {
    follow.current?.call();
  }, [changeToken]);
  // Output can also grow with nothing new in the store: a long reply shown a
  // part at a time, a picture that loaded, a narrower window.
  useEffect(() => {
    const content = ref.current?.firstElementChild;
    if (!content || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => follow.current?.call());
    observer.observe(content);
    return () => observer.disconnect();
  }, []);
  useEffect(() => () => follow.current?.cancel(), []);

  return { ref, scrollToEnd, pinned, away };
}
