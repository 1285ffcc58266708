// Where the keyboard goes when something it was on leaves the page (an
// answered question, a dismissed entry): to the next thing of the same kind,
// else the one before, else a place the caller names; never from wherever the
// user has moved it meanwhile.

const CONTROLS = 'button:not(:disabled), a[href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

/** Whether the keyboard is on `item` (or nowhere at all): only then does its leaving move the focus. */
export function focusIsOn(item: HTMLElement | null): boolean {
  const active = document.activeElement;
  return !active || active === document.body || (item !== null && item.contains(active));
}

/**
 * Moves the focus off `item` before it goes: to the next element matching
 * `kind` among its siblings (itself when it takes the focus, else its first
 * control), else to the one before, else to `fallback`.
 */
export function focusPastLeaving(item: HTMLElement | null, kind: string, fallback?: () => HTMLElement | null): void {
  if (!item || !focusIsOn(item)) return;
  const peers = Array.from(item.parentElement?.querySelectorAll<HTMLElement>(`:scope > ${kind}`) ?? []);
  const at = peers.indexOf(item);
  const neighbours = [...peers.slice(at + 1), ...peers.slice(0, Math.max(at, 0)).reverse()];
  for (const peer of neighbours) {
    const control = peer.hasAttribute("tabindex") ? peer : peer.querySelector<HTMLElement>(CONTROLS);
    if (control) return control.focus();
  }
  fallback?.()?.focus();
}
