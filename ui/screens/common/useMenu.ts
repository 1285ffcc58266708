// The one keyboard behaviour of every menu (the sidebar's and the chat rows'
// context menus, the chat header's pop-up menus, the earlier threads): the
// chosen item (else the first) takes the focus when the menu opens; Up, Down,
// Home, End and a typed letter move between the items; Escape closes the menu
// and gives the focus back to what opened it; Tab closes it and goes on from
// there; a click outside closes it. A pop-up that holds fields instead of
// items shares the closing and the focus (usePopup).

import { useCallback, useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { focusedElement, pushLayer, returnFocus } from "./layers";

const ITEMS = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';

/** The items the keyboard can reach, in order. */
export function menuItems(root: HTMLElement | null): HTMLElement[] {
  if (!root) return [];
  return Array.from(root.querySelectorAll<HTMLElement>(ITEMS)).filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getAttribute("aria-disabled") !== "true",
  );
}

/** The index the key moves to from `at` among `count` items, or null for a key that is not a move. */
export function menuMove(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return at < 0 ? 0 : (at + 1) % count;
    case "ArrowUp":
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export interface PopupOptions {
  onClose: () => void;
  /** Where a click does not count as outside (the button that toggles the pop-up). */
  inside?: () => HTMLElement | null;
  /** A menu closes on Tab; a pop-up holding fields lets Tab move through them, and closes once the focus leaves it. */
  tab?: "closes" | "moves";
}

/**
 * What every pop-up over the page does: Escape closes it with the focus back
 * on what opened it, a click outside closes it, and when it goes the focus
 * returns to the opener unless the user has moved it elsewhere.
 */
export function usePopup(ref: RefObject<HTMLElement | null>, { onClose, inside, tab = "closes" }: PopupOptions) {
  // Taken while rendering, before anything inside takes the focus.
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  if (opener.current === undefined) opener.current = focusedElement();
  const latest = useRef({ onClose, inside });
  latest.current = { onClose, inside };

  /** Gives the focus back to what opened the pop-up: call before an item's action, so a dialog it opens returns there. */
  const focusOpener = useCallback(() => {
    if (opener.current?.isConnected) opener.current.focus();
  }, []);
  const closeToOpener = useCallback(() => {
    focusOpener();
    latest.current.onClose();
  }, [focusOpener]);

  useEffect(() => {
    const root = ref.current;
    const off = pushLayer({
      root: () => ref.current,
      escape: () => {
        closeToOpener();
        return true;
      },
      // The browser's own Tab then moves on from the opener.
      tab: tab === "closes" ? () => closeToOpener() : undefined,
    });
    const outside = (target: EventTarget | null) =>
      !(target instanceof Node) || !(ref.current?.contains(target) || latest.current.inside?.()?.contains(target));
    const onDown = (e: MouseEvent) => {
      if (outside(e.target)) latest.current.onClose();
    };
    const onFocusOut = (e: FocusEvent) => {
      if (e.relatedTarget !== null && outside(e.relatedTarget)) latest.current.onClose();
    };
    window.addEventListener("mousedown", onDown, true);
    if (tab === "moves") root?.addEventListener("focusout", onFocusOut);
    return () => {
      off();
      window.removeEventListener("mousedown", onDown, true);
      root?.removeEventListener("focusout", onFocusOut);
      returnFocus(opener.current, root);
    };
  }, [ref, closeToOpener, tab]);

  return { focusOpener };
}

export interface MenuOptions {
  onClose: () => void;
  /** Changes when the menu shows other items: the focus goes to the start again. */
  view?: string;
  inside?: () => HTMLElement | null;
}

export function useMenu(ref: RefObject<HTMLElement | null>, { onClose, view = "", inside }: MenuOptions) {
  const { focusOpener } = usePopup(ref, { onClose, inside });

  // The focus goes in when the menu opens or shows other items; a menu whose
  // owner merely re-renders keeps the item the user is on.
  useEffect(() => {
    const items = menuItems(ref.current);
    (items.find((el) => el.getAttribute("aria-checked") === "true") ?? items[0])?.focus();
  }, [ref, view]);

  const onKeyDown = useCallback(
    (e: ReactKeyboardEvent<HTMLElement>) => {
      const items = menuItems(ref.current);
      const at = items.indexOf(document.activeElement as HTMLElement);
      let next = menuMove(e.key, at, items.length);
      if (next === null && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey && e.key.trim() !== "") {
        // A letter: the next item whose text starts with it.
        const letter = e.key.toLowerCase();
        const order = items.map((_, i) => (at + 1 + i) % items.length);
        next = order.find((i) => (items[i].textContent ?? "").trim().toLowerCase().startsWith(letter)) ?? null;
      }
      if (next === null) return;
      e.preventDefault();
      items[next].focus();
    },
    [ref],
  );

  return { onKeyDown, focusOpener };
}
