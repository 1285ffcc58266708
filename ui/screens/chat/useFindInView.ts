// The live chat's side of finding: while the find bar is open the searched
// words are marked in the messages on screen and the current match is
// brought into view; when it closes the reader is put back where they were
// when it opened (at the end if they were following it).

import { useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import { useSearchUi, type SearchTarget } from "../../core/search/state";
import { messageTarget, useTargetInView } from "../search/useTargetInView";

interface Place {
  following: boolean;
  /** The first message at least partly on screen, and how far its top was below the view's top. */
  id: string | null;
  offset: number;
}

function messageNodes(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>("[data-message-id]"));
}

function takePlace(root: HTMLElement, following: boolean): Place {
  const top = root.getBoundingClientRect().top;
  for (const node of messageNodes(root)) {
    const box = node.getBoundingClientRect();
    if (box.bottom > top) return { following, id: node.getAttribute("data-message-id"), offset: box.top - top };
  }
  return { following, id: null, offset: 0 };
}

function nodeOf(root: HTMLElement, id: string): HTMLElement | null {
  return messageNodes(root).find((n) => n.getAttribute("data-message-id") === id) ?? null;
}

export interface FindInViewInputs {
  chatKey: string;
  scrollRef: RefObject<HTMLDivElement | null>;
  pinned: RefObject<boolean>;
  showFrom(id: string, above?: number): void;
  scrollToEnd(behavior: ScrollBehavior): void;
}

export function useFindInView({ chatKey, scrollRef, pinned, showFrom, scrollToEnd }: FindInViewInputs): void {
  const open = useSearchUi((s) => s.find?.chatKey === chatKey);
  const target = useSearchUi((s): SearchTarget | null =>
    s.target && "chatKey" in s.target.where && s.target.where.chatKey === chatKey ? s.target : null,
  );
  const place = useRef<Place | null>(null);
  const restoring = useRef<Place | null>(null);

  // Opening remembers the reader's place; closing goes back to it.
  useLayoutEffect(() => {
    const root = scrollRef.current;
    if (!root) return;
    if (open && !place.current) {
      place.current = takePlace(root, pinned.current === true);
    } else if (!open && place.current) {
      const saved = place.current;
      place.current = null;
      if (saved.following || !saved.id) {
        scrollToEnd("instant" as ScrollBehavior);
      } else {
        restoring.current = saved;
        showFrom(saved.id, 0);
      }
    }
  }, [open, pinned, scrollRef, scrollToEnd, showFrom]);

  // A new current match: into the window; once it is in the document, into view and marked.
  const serial = target?.serial;
  const messageId = target?.messageId ?? null;
  useLayoutEffect(() => {
    if (!open || !messageId) return;
    (pinned as { current: boolean }).current = false;
    showFrom(messageId);
  }, [open, serial, messageId, pinned, showFrom]);
  const words = target?.words;
  const shown = useMemo(
    () => (open && serial !== undefined && messageId && words ? messageTarget(serial, words, messageId) : null),
    [open, serial, messageId, words],
  );
  useTargetInView(scrollRef, shown);

  // Closing: back to the reader's place once its message is in the document again.
  useLayoutEffect(() => {
    const root = scrollRef.current;
    const saved = restoring.current;
    if (!root || !saved?.id) return;
    const node = nodeOf(root, saved.id);
    if (!node) return;
    restoring.current = null;
    root.scrollTop += node.getBoundingClientRect().top - root.getBoundingClientRect().top - saved.offset;
  });
}
