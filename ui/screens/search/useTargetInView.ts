// A found message shown where it lives (a read-only transcript, a room): once
// its element is in the document it is brought into view, outlined, and the
// searched words are marked in what is on screen for as long as it is open.

import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { markWords } from "../../core/search/highlight";
import { useSearchUi } from "../../core/search/state";

export interface ShownTarget {
  serial: number;
  words: readonly string[];
  /** The elements the words are marked in. */
  nodes: string;
  /** The target's element among them, once it is in the document. */
  find(root: HTMLElement): HTMLElement | null;
}

/** Puts `node` in the middle of the scrolling `root`. */
export function centreIn(root: HTMLElement, node: HTMLElement): void {
  const box = node.getBoundingClientRect();
  const view = root.getBoundingClientRect();
  root.scrollTop += box.top - view.top - Math.max(0, (view.height - Math.min(box.height, view.height)) / 2);
}

/** How many mounted views show each found message (by its serial). */
const showing = new Map<number, number>();

export function useTargetInView(root: RefObject<HTMLElement | null>, target: ShownTarget | null, onShown?: () => void): void {
  const shown = useRef<number | null>(null);

  // A view that goes away lets go of its found message: coming back later is not a new find.
  // (Checked a moment later: a view mounted again at once, as in development, still shows it.)
  const serial = target?.serial;
  useEffect(() => {
    if (serial === undefined) return;
    showing.set(serial, (showing.get(serial) ?? 0) + 1);
    return () => {
      showing.set(serial, (showing.get(serial) ?? 1) - 1);
      setTimeout(() => {
        const ui = useSearchUi.getState();
        if ((showing.get(serial) ?? 0) > 0) return;
        showing.delete(serial);
        if (ui.target?.serial === serial && !ui.find) ui.clearTarget();
      }, 0);
    };
  }, [serial]);

  // After every render until the target's element has come: bring it into view once.
  useLayoutEffect(() => {
    const el = root.current;
    if (!el || !target || shown.current === target.serial) return;
    const node = target.find(el);
    if (!node) return;
    shown.current = target.serial;
    centreIn(el, node);
    onShown?.();
  });

  useEffect(() => {
    const el = root.current;
    if (!el || !target || target.words.length === 0) return;
    const nodes = Array.from(el.querySelectorAll(target.nodes));
    const current = target.find(el);
    current?.setAttribute("data-find-current", "true");
    const unmark = markWords(nodes, current, target.words);
    return () => {
      current?.removeAttribute("data-find-current");
      unmark();
    };
  });
}

/** A message of a transcript, by its id (a person's message is drawn as lines "<id>:<n>"). */
export function messageTarget(serial: number, words: readonly string[], id: string): ShownTarget {
  const quoted = CSS.escape(id);
  return {
    serial,
    words,
    nodes: "[data-message-id]",
    find: (root) => root.querySelector<HTMLElement>(`[data-message-id="${quoted}"], [data-message-id^="${quoted}:"]`),
  };
}

/** A line of a room's transcript, by its seq. */
export function roomLineTarget(serial: number, words: readonly string[], seq: number): ShownTarget {
  return { serial, words, nodes: "[data-seq]", find: (root) => root.querySelector<HTMLElement>(`[data-seq="${seq}"]`) };
}
