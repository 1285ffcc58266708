// Only the part of a transcript that is on or near the screen is in the
// document. A chat opens with its last few messages; scrolling up brings older
// ones in a page at a time, keeping what the reader looks at in place; messages
// that have moved far above the view are let go again. A window shown far back
// (a find, a search result) stops short of the end: scrolling down brings the
// newer messages in a page at a time, and those far below the view are let go
// too. However long a chat grows, the page lays out and keeps in memory about
// the same amount.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { Message } from "../../core/store/types";

/** How many of the latest messages a chat opens with (more when they do not fill the view). */
export const WINDOW_FIRST = 10;
/** How many older messages come in at a time. */
export const WINDOW_PAGE = 10;
/** Older messages come in while less than this many view heights lie above what is shown. */
export const LOAD_SCREENS = 1;
/** ...and while the window is less than this many view heights tall. */
export const FILL_SCREENS = 2;
/** This many view heights above the view (and below it) stay in the document. */
export const KEEP_SCREENS = 3;
/** A message shown far back comes with this many after it (the window stops short of the end). */
export const WINDOW_AFTER = 20;
/** Letting go of fewer messages than this is not worth a re-render. */
export const TRIM_AT_LEAST = 4;

export interface ScrollBox {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

/** Where a chat's window starts when it opens: its last `WINDOW_FIRST` messages. */
export function initialStart(count: number): number {
  return Math.max(0, count - WINDOW_FIRST);
}

/** Whether older messages should come in: the reader nears the top, or the window does not fill the view. */
export function needsOlder(start: number, box: ScrollBox): boolean {
  if (start <= 0 || box.clientHeight <= 0) return false;
  return box.scrollTop < box.clientHeight * LOAD_SCREENS || box.scrollHeight < box.clientHeight * FILL_SCREENS;
}

/** Whether newer messages should come in: the window stops short of the end and the reader nears its bottom. */
export function needsNewer(cut: boolean, box: ScrollBox): boolean {
  if (!cut || box.clientHeight <= 0) return false;
  return box.scrollHeight - box.scrollTop - box.clientHeight < box.clientHeight * LOAD_SCREENS;
}

/**
 * How many of the window's first messages may go: those whose bottom (in
 * content coordinates, one per rendered message in order; null for one that
 * draws nothing) lies more than `KEEP_SCREENS` view heights above the view.
 * 0 when that is fewer than `TRIM_AT_LEAST`.
 */
export function trimmable(bottoms: readonly (number | null)[], box: ScrollBox): number {
  const line = box.scrollTop - box.clientHeight * KEEP_SCREENS;
  let count = 0;
  for (let i = 0; i < bottoms.length; i++) {
    const bottom = bottoms[i];
    if (bottom === null) continue;
    if (bottom >= line) break;
    count = i + 1;
  }
  // The last message always stays.
  count = Math.min(count, bottoms.length - 1);
  return count >= TRIM_AT_LEAST ? count : 0;
}

/**
 * How many of the window's last messages may go: those whose top (as in
 * `trimmable`, one per rendered message in order) lies more than
 * `KEEP_SCREENS` view heights below the view. 0 when that is fewer than
 * `TRIM_AT_LEAST`; the first message always stays.
 */
export function trimmableBelow(tops: readonly (number | null)[], box: ScrollBox): number {
  const line = box.scrollTop + box.clientHeight * (1 + KEEP_SCREENS);
  let count = 0;
  for (let i = tops.length - 1; i > 0; i--) {
    const top = tops[i];
    if (top === null) continue;
    if (top <= line) break;
    count = tops.length - i;
  }
  return count >= TRIM_AT_LEAST ? count : 0;
}

function indexOfId(messages: readonly Message[], id: string | null): number {
  if (id === null) return -1;
  for (let i = 0; i < messages.length; i++) if (messages[i].id === id) return i;
  return -1;
}

interface Anchor {
  key: string;
  /** The first message shown; null until the chat has messages. */
  id: string | null;
  /** The last message shown when the window stops short of the end; null when it reaches the end. */
  endId: string | null;
}

/** Scroll geometry taken before older messages came in, to put the reader back after. */
interface Hold {
  scrollTop: number;
  scrollHeight: number;
}

export interface MessageWindowInputs {
  messages: Message[];
  chatKey: string;
  scrollRef: RefObject<HTMLDivElement | null>;
  /** Whether the reader follows the end. */
  pinned: RefObject<boolean>;
  /** Shared with the chat's scrolling: whether the window stops short of the end, and how to
   * let it reach the end again (before the view goes there). */
  edge: RefObject<WindowEdge>;
}

export interface WindowEdge {
  cut: boolean;
  release(): void;
}

export function useMessageWindow({ messages, chatKey, scrollRef, pinned, edge }: MessageWindowInputs) {
  const [anchor, setAnchor] = useState<Anchor>({ key: chatKey, id: null, endId: null });
  const lastStart = useRef(0);
  const lastEnd = useRef(0);

  const same = anchor.key === chatKey;
  let start = same ? indexOfId(messages, anchor.id) : -1;
  let end = same && anchor.endId !== null ? indexOfId(messages, anchor.endId) + 1 : messages.length;
  if (start < 0 || end <= 0) {
    // A new chat, its first messages, or a shown message went away (then the
    // window stays where it was).
    const fresh = !same || anchor.id === null;
    if (start < 0) start = fresh ? initialStart(messages.length) : Math.min(lastStart.current, Math.max(0, messages.length - 1));
    if (end <= 0) end = fresh ? messages.length : Math.min(messages.length, Math.max(lastEnd.current, start + 1));
    const id = messages[start]?.id ?? null;
    const endId = end < messages.length ? messages[end - 1].id : null;
    if (!same || anchor.id !== id || anchor.endId !== endId) setAnchor({ key: chatKey, id, endId });
  }
  lastStart.current = start;
  lastEnd.current = end;
  const cut = end < messages.length;
  edge.current.cut = cut;

  const startRef = useRef(start);
  startRef.current = start;
  const endRef = useRef(end);
  endRef.current = end;
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const hold = useRef<Hold | null>(null);

  /** Shows messages `from` up to (not including) `to`; to the end when `to` reaches it. */
  const moveWindow = useCallback(
    (from: number, to: number) => {
      const list = messagesRef.current;
      const id = list[from]?.id;
      if (id === undefined || (from === startRef.current && to === endRef.current)) return;
      const endId = to < list.length ? list[Math.max(from, to - 1)].id : null;
      setAnchor({ key: chatKey, id, endId });
    },
    [chatKey],
  );
  const moveStart = useCallback((to: number) => moveWindow(to, endRef.current), [moveWindow]);

  edge.current.release = () => {
    const el = scrollRef.current;
    if (!el || endRef.current >= messagesRef.current.length) return;
    // Put back at the end once it is drawn (the reader follows it by then).
    hold.current = { scrollTop: el.scrollTop, scrollHeight: el.scrollHeight };
    edge.current.cut = false;
    // The end's last views, as a chat opens (what was far above it is let go).
    moveWindow(Math.max(startRef.current, initialStart(messagesRef.current.length)), messagesRef.current.length);
  };

  /** Brings in a page of older messages, remembering where the reader is. */
  const bringOlder = useCallback(() => {
    const el = scrollRef.current;
    if (!el || hold.current || !needsOlder(startRef.current, el)) return false;
    hold.current = { scrollTop: el.scrollTop, scrollHeight: el.scrollHeight };
    moveStart(Math.max(0, startRef.current - WINDOW_PAGE));
    return true;
  }, [moveStart, scrollRef]);

  /** Brings in a page of newer messages when the window stops short of the end and the reader nears its bottom. */
  const bringNewer = useCallback(() => {
    const el = scrollRef.current;
    if (!el || hold.current || !needsNewer(endRef.current < messagesRef.current.length, el)) return false;
    // What comes in below moves nothing the reader sees.
    moveWindow(startRef.current, Math.min(messagesRef.current.length, endRef.current + WINDOW_PAGE));
    return true;
  }, [moveWindow, scrollRef]);

  /** Lets go of the messages far above the view, and (unless following the end) far below it. */
  const letGo = useCallback(() => {
    const el = scrollRef.current;
    if (!el || hold.current) return;
    const list = messagesRef.current;
    const from = startRef.current;
    const to = endRef.current;
    if (to - from <= WINDOW_FIRST) return;
    const top = el.getBoundingClientRect().top - el.scrollTop;
    const nodes = new Map<string, Element>();
    for (const node of el.querySelectorAll("[data-message-id]")) {
      const id = node.getAttribute("data-message-id");
      if (id !== null && !nodes.has(id)) nodes.set(id, node);
    }
    const boxes = list.slice(from, to).map((m) => nodes.get(m.id)?.getBoundingClientRect() ?? null);
    const above = trimmable(boxes.map((b) => (b ? b.bottom - top : null)), el);
    const below = pinned.current ? 0 : trimmableBelow(boxes.map((b) => (b ? b.top - top : null)), el);
    if (above === 0 && below === 0) return;
    if (above > 0) hold.current = { scrollTop: el.scrollTop, scrollHeight: el.scrollHeight };
    moveWindow(from + above, to - below);
  }, [moveWindow, pinned, scrollRef]);

  // After every change: put the reader back where they were, then see whether
  // the window should grow upwards or shrink from the top.
  const count = messages.length;
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const held = hold.current;
    if (held) {
      hold.current = null;
      el.scrollTop = pinned.current ? el.scrollHeight : held.scrollTop + (el.scrollHeight - held.scrollHeight);
    }
    if (!bringOlder() && !bringNewer()) letGo();
  }, [start, end, count, chatKey, bringOlder, bringNewer, letGo, pinned, scrollRef]);

  // Scrolling brings older or newer messages in before the reader reaches the
  // window's top or bottom, and lets go of what the reader left far behind.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onScroll = () => {
      if (!bringOlder() && !bringNewer()) letGo();
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [bringOlder, bringNewer, letGo, scrollRef]);

  /**
   * Makes sure a message is in the window, with `above` messages before it. A
   * message outside it gets a window of its own: from it to `WINDOW_AFTER`
   * messages after it, or to the end when that is near (a find brings an old
   * message into view without laying out everything since).
   */
  const showFrom = useCallback(
    (id: string, above = 2) => {
      const list = messagesRef.current;
      const at = indexOfId(list, id);
      if (at < 0 || (at >= startRef.current && at < endRef.current)) return;
      hold.current = null;
      const to = at + 1 + WINDOW_AFTER;
      moveWindow(Math.max(0, at - above), to + WINDOW_FIRST >= list.length ? list.length : to);
    },
    [moveWindow],
  );

  return { start, cut, shown: start > 0 || cut ? messages.slice(start, end) : messages, showFrom };
}
