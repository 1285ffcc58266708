// Keyboard focus of a modal dialog: Tab and Shift+Tab stay inside it, and when
// it closes the focus goes back to what had it before, so a keyboard user is
// neither lost behind the backdrop nor dropped at the top of the page.

import { useEffect, useRef, type RefObject } from "react";

const CANDIDATES = "a[href], button, input, select, textarea, [tabindex]";

/** The elements Tab visits inside `root`, in order; a radio group counts once (its checked button). */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  const radioGroups = new Set<string>();
  for (const el of Array.from(root.querySelectorAll<HTMLElement>(CANDIDATES))) {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled || el.closest("[hidden]")) continue;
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

/**
 * `returnTo`, when it names an element at closing time, takes the focus in
 * place of what had it before (a dialog that made something new hands the
 * keyboard to it).
 */
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, returnTo?: () => HTMLElement | null): void {
  // Taken while rendering, before any effect moves the focus into the dialog.
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  if (opener.current === undefined) {
    opener.current = typeof document !== "undefined" && document.activeElement instanceof HTMLElement ? document.activeElement : null;
  }
  const target = useRef(returnTo);
  target.current = returnTo;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const root = dialog.current;
      if (e.key !== "Tab" || e.defaultPrevented || !root) return;
      // A dialog opened over this one keeps the keyboard itself.
      if (root.querySelector('[aria-modal="true"]')) return;
      const stops = tabStops(root);
      if (stops.length === 0) {
        e.preventDefault();
        return;
      }
      const first = stops[0];
      const last = stops[stops.length - 1];
      const active = document.activeElement;
      if (!active || !root.contains(active)) {
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      } else if (e.shiftKey && active === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && active === last) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    const root = dialog.current;
    return () => {
      document.removeEventListener("keydown", onKey);
      const back = target.current?.() ?? opener.current;
      const active = document.activeElement;
      // Only when the focus went down with the dialog: never take it from where the user has moved it.
      const orphaned = !active || active === document.body || (root !== null && root.contains(active));
      if (back && back.isConnected && orphaned) back.focus();
    };
  }, [dialog]);
}
