// The live chat's side of finding: while the find bar is open the searched
// words are marked in the messages on screen and the current match is
// brought into view; when it closes the reader is put back where they were
// when it opened (at the end if they were following it).

import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { markWords } from "../../core/search/highlight";
import { useSearchUi, type SearchTarget } from "../../core/search/state";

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
  const pending = useRef<{ kind: "reveal"; id: string } | { kind: "restore"; place: Place } | null>(null);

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
        pending.current = { kind: "restore", place: saved };
        showFrom(saved.id, 0);
      }
    }
  }, [open, pinned, scrollRef, scrollToEnd, showFrom]);

  // A new current match: into the window, then into view.
  const serial = target?.serial;
  const messageId = target?.messageId ?? null;
  useLayoutEffect(() => {
    if (!open || !messageId) return;
    (pinned as { current: boolean }).current = false;
    pending.current = { kind: "reveal", id: messageId };
    showFrom(messageId);
  }, [open, serial, messageId, pinned, showFrom]);

  // After every render: finish a pending scroll once its message is in the document.
  useLayoutEffect(() => {
    const root = scrollRef.current;
    const job = pending.current;
    if (!root || !job) return;
    if (job.kind === "reveal") {
      const node = nodeOf(root, job.id);
      if (!node) return;
      pending.current = null;
      const box = node.getBoundingClientRect();
      const view = root.getBoundingClientRect();
      root.scrollTop += box.top - view.top - Math.max(0, (view.height - Math.min(box.height, view.height)) / 2);
    } else {
      const node = job.place.id ? nodeOf(root, job.place.id) : null;
      if (!node) return;
      pending.current = null;
      root.scrollTop += node.getBoundingClientRect().top - root.getBoundingClientRect().top - job.place.offset;
    }
  });

  // The words, marked in what is on screen; the current match outlined.
  const words = target?.words;
  useEffect(() => {
    const root = scrollRef.current;
    if (!root || !open || !words || words.length === 0) return;
    const nodes = messageNodes(root);
    const current = messageId ? nodes.find((n) => n.getAttribute("data-message-id") === messageId) ?? null : null;
    current?.setAttribute("data-find-current", "true");
    const unmark = markWords(nodes, current, words);
    return () => {
      current?.removeAttribute("data-find-current");
      unmark();
    };
  });
}
