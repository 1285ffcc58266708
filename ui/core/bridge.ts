// The page's side of the desktop bridge. The same build runs inside the
// Tamsel shell and, unchanged, in a plain browser; the only sign of the shell
// is the bridge object it injects before any page script runs.

import { useEffect, useState } from "react";

/** What the shell injects as `window.__TAMSEL__`. */
export interface TamselBridge {
  /** Resolves with the command's JSON result or rejects with its failure text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __TAMSEL__?: TamselBridge;
  }
}

/** Failure text of a native call made outside the desktop application. */
export const NOT_IN_SHELL = "not running inside the Tamsel desktop application";

function bridge(): TamselBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const candidate = window.__TAMSEL__;
  return candidate && typeof candidate.invoke === "function" ? candidate : undefined;
}

/** True exactly when the shell's bridge object is present. */
export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

/**
 * Calls a native command or a granted shell operation. Rejects with an Error
 * whose message is the failure text; outside the shell it rejects with
 * `NOT_IN_SHELL`. Each caller decides what a failure means for it.
 */
export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_SHELL);
  try {
    return (await b.invoke(command, args)) as T;
  } catch (err) {
    // The shell rejects with plain strings; callers always get an Error.
    throw err instanceof Error ? err : new Error(String(err));
  }
}

// Granted shell operations.

export function openUrl(url: string): Promise<void> {
  return invoke<void>("opener:open_url", { url });
}

/** Opens a path with the desktop's default handler; the shell only allows its own folders. */
export function openPath(path: string): Promise<void> {
  return invoke<void>("opener:open_path", { path });
}

/** Shows a path in the file manager. */
export function revealPath(path: string): Promise<void> {
  return invoke<void>("opener:reveal", { path });
}

/** One folder, or null when the user cancelled. */
export async function chooseFolder(title: string): Promise<string | null> {
  const picked = await invoke<unknown>("dialog:choose_folder", { title });
  return typeof picked === "string" && picked !== "" ? picked : null;
}

/**
 * Shows the desktop's save dialog with `name` suggested and writes `content`
 * to the file the user picks. The path written, or null when they cancelled.
 */
export async function saveFile(title: string, name: string, content: string): Promise<string | null> {
  const saved = await invoke<unknown>("dialog:save_file", { title, name, content });
  return typeof saved === "string" && saved !== "" ? saved : null;
}

export function startWindowDrag(): Promise<void> {
  return invoke<void>("window:start_drag");
}

export function toggleMaximize(): Promise<void> {
  return invoke<void>("window:toggle_maximize");
}

/** null follows the desktop's theme. */
export function setWindowTheme(theme: "light" | "dark" | null): Promise<void> {
  return invoke<void>("window:set_theme", { theme });
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export function setWindowBackground(color: string): Promise<void> {
  if (!HEX_COLOUR.test(color)) {
    return Promise.reject(new Error(`window background must be #RRGGBB, got ${JSON.stringify(color)}`));
  }
  return invoke<void>("window:set_background", { color });
}

/** The repository's VERSION, written in by the build (vite.config.ts). */
declare const __TAMSEL_VERSION__: string;

/** The version shown until the shell answers, and in a plain browser. */
export const FALLBACK_APP_VERSION = __TAMSEL_VERSION__;

export async function appVersion(): Promise<string> {
  try {
    const v = await invoke<unknown>("app:version");
    return typeof v === "string" && v !== "" ? v : FALLBACK_APP_VERSION;
  } catch {
    return FALLBACK_APP_VERSION;
  }
}

export async function appName(): Promise<string> {
  return String(await invoke<unknown>("app:name"));
}

export async function appIdentifier(): Promise<string> {
  return String(await invoke<unknown>("app:identifier"));
}

// Native commands that concern the window rather than the daemon.

export function setTaskbarAttention(on: boolean): Promise<void> {
  return invoke<void>("set_taskbar_attention", { on });
}

export function openTeams(): Promise<void> {
  return invoke<void>("open_teams");
}

// Only these leave the application; anything else (javascript:, file:, the
// app's own scheme) could run script or reach local files through a link in
// an agent's reply.
const EXTERNAL_SCHEMES = new Set(["http:", "https:", "mailto:"]);

function isExternalUrl(url: string): boolean {
  try {
    return EXTERNAL_SCHEMES.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

/**
 * Opens a URL outside the application: the desktop's default handler inside
 * the shell, a new browsing context in a plain browser. Resolves false when it
 * could not (callers show their own message).
 */
export async function openExternalUrl(url: string): Promise<boolean> {
  if (typeof url !== "string" || !isExternalUrl(url)) {
    console.warn("openExternalUrl refused a URL that is not http(s) or mailto:", String(url).slice(0, 200));
    return false;
  }
  if (isDesktopShell()) {
    try {
      await openUrl(url);
      return true;
    } catch (err) {
      console.warn("openExternalUrl failed", err);
      return false;
    }
  }
  try {
    window.open(url, "_blank", "noopener,noreferrer");
    return true;
  } catch {
    return false;
  }
}

/**
 * Whether the daemon in use was started by this shell on this computer, so
 * actions on its files (open in editor, backup folders) make sense. False in a
 * plain browser at once; inside the shell true until the shell answers.
 */
export function useLocalBackend(): boolean {
  const [local, setLocal] = useState<boolean>(() => isDesktopShell());
  useEffect(() => {
    if (!isDesktopShell()) {
      setLocal(false);
      return;
    }
    let live = true;
    invoke<unknown>("backend_is_local").then(
      (answer) => {
        if (live) setLocal(Boolean(answer));
      },
      () => {
        if (live) setLocal(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return local;
}
