// What opens over the page (modal dialogs, menus, pop-ups) as a stack of
// layers. Escape and Tab belong to the innermost layer alone: a question over
// the settings window closes by itself, and a menu inside a dialog does not
// take the dialog with it.

import { isImeComposing } from "../../core/composer/keys";

export interface Layer {
  root: () => HTMLElement | null;
  /** Closes the layer on Escape and says so; false leaves Escape to the layer's own handler. */
  escape?: () => boolean;
  /** Tab and Shift+Tab while this layer is the innermost. */
  tab?: (event: KeyboardEvent, root: HTMLElement) => void;
}

const stack: Layer[] = [];

/**
 * The layer the keyboard belongs to: the one whose root comes last in the
 * page. A layer inside another comes after it, and of two apart the later
 * one is drawn over the earlier.
 */
export function innermostLayer(): Layer | null {
  let inner: Layer | null = null;
  let innerRoot: HTMLElement | null = null;
  for (const layer of stack) {
    const root = layer.root();
    if (!root) continue;
    if (innerRoot === null || innerRoot === root || innerRoot.compareDocumentPosition(root) & Node.DOCUMENT_POSITION_FOLLOWING) {
      inner = layer;
      innerRoot = root;
    }
  }
  return inner;
}

// Bubbling at the window: a control inside a layer that handles a key itself
// (an inline field that cancels on Escape) marks it handled first.
function onKeyDown(e: KeyboardEvent): void {
  if (e.defaultPrevented || isImeComposing(e)) return;
  if (e.key !== "Escape" && e.key !== "Tab") return;
  const layer = innermostLayer();
  const root = layer?.root();
  if (!layer || !root) return;
  if (e.key === "Escape") {
    if (layer.escape?.()) e.preventDefault();
  } else {
    layer.tab?.(e, root);
  }
}

/** Puts a layer on top; the returned function takes it off. */
export function pushLayer(layer: Layer): () => void {
  if (stack.length === 0) window.addEventListener("keydown", onKeyDown);
  stack.push(layer);
  return () => {
    const at = stack.indexOf(layer);
    if (at >= 0) stack.splice(at, 1);
    if (stack.length === 0) window.removeEventListener("keydown", onKeyDown);
  };
}

/** The element that has the focus now, as the element to give it back to later. */
export function focusedElement(): HTMLElement | null {
  return typeof document !== "undefined" && document.activeElement instanceof HTMLElement && document.activeElement !== document.body
    ? document.activeElement
    : null;
}

/**
 * Gives the focus back to `target` when it went down with a closing layer
 * (it is on the page's body or still inside `root`), never when the user has
 * moved it somewhere else meanwhile.
 */
export function returnFocus(target: HTMLElement | null | undefined, root: HTMLElement | null): void {
  const active = document.activeElement;
  const orphaned = !active || active === document.body || !active.isConnected || (root !== null && root.contains(active));
  if (target && target.isConnected && orphaned) target.focus();
}
