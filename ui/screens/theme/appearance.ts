// The colour theme. "vulcan" is dark, "day" is light, "system" follows the
// desktop. The choice is kept under "tamsel.appearance" (read again by the
// document's head script before the first paint) and, inside the desktop
// shell, also given to the window so its frame and background match.

import { isDesktopShell, setWindowBackground, setWindowTheme } from "../../core/bridge";
import type { Appearance } from "../../core/store/types";
import { tagged } from "../../core/log";

const log = tagged("appearance");

export const APPEARANCE_KEY = "tamsel.appearance";
export const DARK_BACKGROUND = "#17131a";
export const LIGHT_BACKGROUND = "#faf9f7";

export type ThemeName = "vulcan" | "light";

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** Whether the desktop prefers dark; dark when the query cannot be evaluated. */
export function systemPrefersDark(): boolean {
  try {
    if (typeof window === "undefined" || typeof window.matchMedia !== "function") return true;
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return true;
  }
}

export function themeFor(appearance: Appearance, prefersDark: boolean): ThemeName {
  if (appearance === "vulcan") return "vulcan";
  if (appearance === "day") return "light";
  return prefersDark ? "vulcan" : "light";
}

/** What the head script and the shell's window calls should use for an appearance. */
export function windowCallsFor(appearance: Appearance, prefersDark: boolean) {
  const theme = themeFor(appearance, prefersDark);
  return {
    windowTheme: appearance === "system" ? null : theme === "vulcan" ? ("dark" as const) : ("light" as const),
    background: theme === "vulcan" ? DARK_BACKGROUND : LIGHT_BACKGROUND,
  };
}

function isWindowsAgent(): boolean {
  return typeof navigator !== "undefined" && /Windows/i.test(navigator.userAgent);
}

function paint(appearance: Appearance): void {
  const prefersDark = systemPrefersDark();
  const theme = themeFor(appearance, prefersDark);
  document.documentElement.dataset.theme = theme;
  if (!isDesktopShell()) return;
  const { windowTheme, background } = windowCallsFor(appearance, prefersDark);
  if (!isWindowsAgent()) {
    setWindowTheme(windowTheme).catch((err) => log.warn("window theme failed:", err));
  }
  setWindowBackground(background).catch((err) => log.warn("window background failed:", err));
}

/**
 * Applies an appearance to the page and the window and remembers it. Returns
 * a function that stops following the desktop's theme (only "system" follows).
 */
export function applyAppearance(appearance: Appearance): () => void {
  try {
    localStorage.setItem(APPEARANCE_KEY, appearance);
  } catch (err) {
    log.warn("could not remember the appearance:", err);
  }
  paint(appearance);
  if (appearance !== "system" || typeof window === "undefined" || typeof window.matchMedia !== "function") {
    return () => {};
  }
  let query: MediaQueryList;
  try {
    query = window.matchMedia(DARK_QUERY);
  } catch {
    return () => {};
  }
  const onChange = () => paint("system");
  query.addEventListener?.("change", onChange);
  return () => query.removeEventListener?.("change", onChange);
}
