// Whether the window is in front of the user: focused and not hidden. Endless
// animations hold still while it is not (the root element carries
// `data-window-inactive`, which the style sheets use to pause them), so an app
// left open in the background does not keep drawing.

type Listener = () => void;

const listeners = new Set<Listener>();
let watching: (() => void) | null = null;
let active = true;

function currentlyActive(doc: Document): boolean {
  const visible = doc.visibilityState !== "hidden";
  let focused = true;
  try {
    focused = doc.hasFocus();
  } catch {
    focused = true;
  }
  return visible && focused;
}

function update(doc: Document): void {
  const next = currentlyActive(doc);
  if (next === active) return;
  active = next;
  if (active) doc.documentElement.removeAttribute("data-window-inactive");
  else doc.documentElement.setAttribute("data-window-inactive", "");
  for (const listener of [...listeners]) listener();
}

/**
 * Starts following the window's focus and visibility (once per page); the
 * returned function stops it.
 */
export function watchWindowActivity(win: Window = window): () => void {
  if (watching) return watching;
  const doc = win.document;
  const onChange = () => update(doc);
  // A blur is followed by the focus moving elsewhere inside the page as often as
  // out of the window: look once the event has settled.
  const onBlur = () => setTimeout(onChange, 0);
  win.addEventListener("focus", onChange);
  win.addEventListener("blur", onBlur);
  doc.addEventListener("visibilitychange", onChange);
  active = true;
  update(doc);
  watching = () => {
    win.removeEventListener("focus", onChange);
    win.removeEventListener("blur", onBlur);
    doc.removeEventListener("visibilitychange", onChange);
    doc.documentElement.removeAttribute("data-window-inactive");
    active = true;
    watching = null;
  };
  return watching;
}

export function isWindowActive(): boolean {
  return active;
}

/** Calls `listener` whenever the window becomes active or inactive; returns its remover. */
export function subscribeWindowActivity(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The window's activity as the background polls see it (tests hand in their own). */
export interface WindowActivity {
  isActive(): boolean;
  subscribe(listener: Listener): () => void;
}

export const windowActivity: WindowActivity = { isActive: isWindowActive, subscribe: subscribeWindowActivity };
