// Keyboard focus of a modal dialog: Tab and Shift+Tab stay inside it, Escape
// closes it (when it is the innermost layer), and when it closes the focus
// goes back to what had it before, so a keyboard user is neither lost behind
// the backdrop nor dropped at the top of the page.

import { useEffect, useRef, type RefObject } from "react";
import { focusedElement, pushLayer, returnFocus } from "./layers";

const CANDIDATES = "a[href], button, input, select, textarea, summary, [tabindex]";

/** Inside a closed `<details>`, only its own summary can take the focus. */
function hiddenByDetails(el: HTMLElement): boolean {
  for (let details = el.closest("details"); details; details = details.parentElement?.closest("details") ?? null) {
    if (details.open) continue;
    const summary = details.querySelector(":scope > summary");
    if (summary !== el) return true;
  }
  return false;
}

/** The elements Tab visits inside `root`, in order; a radio group counts once (its checked button). */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  const radioGroups = new Set<string>();
  for (const el of Array.from(root.querySelectorAll<HTMLElement>(CANDIDATES))) {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled || el.closest("[hidden], [inert]") || hiddenByDetails(el)) continue;
    // A summary is a stop only as its details' own; any other is plain text.
    if (el.tagName === "SUMMARY" && el.parentElement?.querySelector(":scope > summary") !== el) continue;
    if (el instanceof HTMLInputElement && el.type === "hidden") continue;
    if (el instanceof HTMLInputElement && el.type === "radio" && el.name) {
      if (radioGroups.has(el.name)) continue;
      const group = Array.from(root.querySelectorAll<HTMLInputElement>(`input[type="radio"]`)).filter(
        (r) => r.name === el.name && !r.disabled,
      );
      radioGroups.add(el.name);
      out.push(group.find((r) => r.checked) ?? group[0] ?? el);
      continue;
    }
    out.push(el);
  }
  return out;
}

const follows = (a: Node, b: Node) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

/** Tab inside a modal dialog: from its last stop to its first, and back with Shift. */
export function holdTab(e: KeyboardEvent, root: HTMLElement): void {
  const stops = tabStops(root);
  if (stops.length === 0) {
    e.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const active = document.activeElement;
  const wrapTo = (el: HTMLElement) => {
    e.preventDefault();
    el.focus();
  };
  if (!active || !root.contains(active)) return wrapTo(e.shiftKey ? last : first);
  // Something focusable that is not a stop of its own (the dialog itself, a
  // scrolled box): the browser moves on unless that leaves the dialog.
  if (e.shiftKey ? !stops.some((s) => s !== active && follows(s, active)) : !stops.some((s) => s !== active && follows(active, s))) {
    wrapTo(e.shiftKey ? last : first);
  }
}

export interface DialogFocusOptions {
  /** Takes the focus in place of what had it before (a dialog that made something new hands the keyboard to it). */
  returnTo?: () => HTMLElement | null;
  /** Closes the dialog on Escape; leave out when the dialog handles Escape itself. */
  onEscape?: () => void;
}

export function useDialogFocus(dialog: RefObject<HTMLElement | null>, options: DialogFocusOptions = {}): void {
  // Taken while rendering, before any effect moves the focus into the dialog.
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  if (opener.current === undefined) opener.current = focusedElement();
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    const root = dialog.current;
    const off = pushLayer({
      root: () => dialog.current,
      tab: holdTab,
      escape: () => {
        const close = latest.current.onEscape;
        close?.();
        return close !== undefined;
      },
    });
    return () => {
      off();
      returnFocus(latest.current.returnTo?.() ?? opener.current, root);
    };
  }, [dialog]);
}
