// Only the part of a transcript that is on or near the screen is in the
// document. A chat opens with its last few messages; scrolling up brings older
// ones in a page at a time, keeping what the reader looks at in place; while
// the reader follows the end, messages that have moved far above it are let go
// again. However long a chat grows, the page lays out and keeps in memory
// about the same amount.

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
/** While following the end, this many view heights above the view stay in the document. */
export const KEEP_SCREENS = 3;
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

/**
 * How many of the window's first messages may go while the reader follows the
 * end: those whose bottom (in content coordinates, one per rendered message in
 * order; null for one that draws nothing) lies more than `KEEP_SCREENS` view
 * heights above the view. 0 when that is fewer than `TRIM_AT_LEAST`.
 */
export function trimmable(bottoms: readonly (number | null)[], box: ScrollBox): number {
  const line = box.scrollHeight - box.clientHeight * (1 + KEEP_SCREENS);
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

function indexOfId(messages: readonly Message[], id: string | null): number {
  if (id === null) return -1;
  for (let i = 0; i < messages.length; i++) if (messages[i].id === id) return i;
  return -1;
}

interface Anchor {
  key: string;
  /** The first message shown; null until the chat has messages. */
  id: string | null;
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
}

export function useMessageWindow({ messages, chatKey, scrollRef, pinned }: MessageWindowInputs) {
  const [anchor, setAnchor] = useState<Anchor>({ key: chatKey, id: null });
  const lastStart = useRef(0);

  let start = anchor.key === chatKey ? indexOfId(messages, anchor.id) : -1;
  if (start < 0) {
    // A new chat, its first messages, or the first shown message went away
    // (then the window stays where it was).
    const fresh = anchor.key !== chatKey || anchor.id === null;
    start = fresh ? initialStart(messages.length) : Math.min(lastStart.current, Math.max(0, messages.length - 1));
    const id = messages[start]?.id ?? null;
    if (anchor.key !== chatKey || anchor.id !== id) setAnchor({ key: chatKey, id });
  }
  lastStart.current = start;

  const startRef = useRef(start);
  startRef.current = start;
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const hold = useRef<Hold | null>(null);

  const moveStart = useCallback(
    (to: number) => {
      const list = messagesRef.current;
      const id = list[to]?.id;
      if (id === undefined || to === startRef.current) return;
      setAnchor({ key: chatKey, id });
    },
    [chatKey],
  );

  /** Brings in a page of older messages, remembering where the reader is. */
  const bringOlder = useCallback(() => {
    const el = scrollRef.current;
    if (!el || hold.current || !needsOlder(startRef.current, el)) return false;
    hold.current = { scrollTop: el.scrollTop, scrollHeight: el.scrollHeight };
    moveStart(Math.max(0, startRef.current - WINDOW_PAGE));
    return true;
  }, [moveStart, scrollRef]);

  /** Lets go of the messages far above the end while the reader follows it. */
  const letGo = useCallback(() => {
    const el = scrollRef.current;
    if (!el || !pinned.current || hold.current) return;
    const list = messagesRef.current;
    const from = startRef.current;
    if (list.length - from <= WINDOW_FIRST) return;
    const top = el.getBoundingClientRect().top - el.scrollTop;
    const nodes = new Map<string, Element>();
    for (const node of el.querySelectorAll("[data-message-id]")) {
      const id = node.getAttribute("data-message-id");
      if (id !== null && !nodes.has(id)) nodes.set(id, node);
    }
    const bottoms = list.slice(from).map((m) => {
      const node = nodes.get(m.id);
      return node ? node.getBoundingClientRect().bottom - top : null;
    });
    const count = trimmable(bottoms, el);
    if (count === 0) return;
    hold.current = { scrollTop: el.scrollTop, scrollHeight: el.scrollHeight };
    moveStart(from + count);
  }, [moveStart, pinned, scrollRef]);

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
    if (!bringOlder()) letGo();
  }, [start, count, chatKey, bringOlder, letGo, pinned, scrollRef]);

  // Scrolling up brings older messages in before the reader reaches the top.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    // Following the end again is the moment to let go of what piled up above.
    let wasPinned = pinned.current;
    const onScroll = () => {
      const following = pinned.current;
      if (!bringOlder() && following && !wasPinned) letGo();
      wasPinned = following;
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [bringOlder, letGo, pinned, scrollRef]);

  /**
   * Makes sure a message is in the window, with `above` messages before it: the
   * window grows upwards to it (a find brings an old message into view).
   */
  const showFrom = useCallback(
    (id: string, above = 2) => {
      const at = indexOfId(messagesRef.current, id);
      if (at < 0 || at >= startRef.current) return;
      hold.current = null;
      moveStart(Math.max(0, at - above));
    },
    [moveStart],
  );

  return { start, shown: start > 0 ? messages.slice(start) : messages, showFrom };
}
