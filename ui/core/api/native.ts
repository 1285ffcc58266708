// The daemon's supervisor lives in the shell; these reach it through the
// bridge. Outside the desktop application they quietly answer null.

import { NOT_IN_SHELL, invoke, isDesktopShell } from "../bridge";
import { isObject, messageOf } from "../guards";
import { tagged } from "../log";
import type { BackendHealth } from "./types";

const STATUSES = new Set(["running", "starting", "failed"]);

/** The health record when the reply has the agreed shape, else null. */
export function readBackendHealth(value: unknown): BackendHealth | null {
  if (!isObject(value)) return null;
  const v = value;
  if (typeof v.status !== "string" || !STATUSES.has(v.status)) return null;
  const error = typeof v.error === "string" ? v.error : null;
  const log_tail = Array.isArray(v.log_tail) ? v.log_tail.filter((l): l is string => typeof l === "string") : [];
  return { status: v.status as BackendHealth["status"], error, log_tail };
}

const editorLog = tagged("openInEditor");

async function healthCommand(command: string): Promise<BackendHealth | null> {
  if (!isDesktopShell()) return null;
  const log = tagged(command);
  try {
    const health = readBackendHealth(await invoke<unknown>(command));
    if (!health) log.warn("the shell answered with an unexpected record");
    return health;
  } catch (err) {
    log.warn("failed:", messageOf(err) || String(err));
    return null;
  }
}

/** The daemon's health as the shell sees it, or null outside the shell or on failure. */
export function backendHealth(): Promise<BackendHealth | null> {
  return healthCommand("backend_health");
}

/** One restart cycle; the health after it, or null on any failure. */
export function restartBackend(): Promise<BackendHealth | null> {
  return healthCommand("restart_backend");
}

/**
 * Opens a file in the user's editor. Failures are only logged; resolves
 * whether the shell accepted the request so a screen may say so.
 */
export async function openInEditor(filePath: string): Promise<boolean> {
  if (!isDesktopShell()) {
    editorLog.warn("runs outside the desktop application; nothing opened");
    return false;
  }
  try {
    await invoke("open_in_editor", { path: filePath });
    return true;
  } catch (err) {
    const text = messageOf(err) || String(err);
    editorLog.warn(`call failed: ${text === NOT_IN_SHELL ? "no desktop bridge" : text}`);
    return false;
  }
}
