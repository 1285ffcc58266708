// The ChatGPT (Codex) and Gemini (Antigravity) accounts as the daemon
// reports them: reading a record defensively, when a sign-in is in progress,
// what the section offers, and what it tells the rest of the interface.

import type { EngineState } from "../api/types";
import { isObject } from "../guards";
import { safeChatGptSignInUrl } from "./urls";

export type EngineKind = "codex" | "gemini";

export interface CodexTool {
  state: string | null;
  source: string | null;
  version: string | null;
  path: string | null;
  message: string | null;
}

export interface EngineRecord {
  available: boolean;
  installed: boolean | null;
  connected: boolean;
  state: string | null;
  attemptId: string | null;
  authUrl: string | null;
  error: string | null;
  tier: string | null;
  cli: CodexTool | null;
  installMessage: string | null;
  cleanupPending: boolean;
  /** The daemon plays this account's service; no real account is behind it. */
  simulated: boolean;
}

const text = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value : null);

export function readEngineRecord(raw: unknown): EngineRecord {
  const r = isObject(raw) ? raw : {};
  const cli = isObject(r.cli)
    ? { state: text(r.cli.state), source: text(r.cli.source), version: text(r.cli.version), path: text(r.cli.path), message: text(r.cli.message) }
    : null;
  return {
    available: r.available === true,
    installed: typeof r.installed === "boolean" ? r.installed : null,
    connected: r.connected === true,
    state: text(r.state),
    attemptId: text(r.attempt_id),
    authUrl: text(r.auth_url),
    error: text(r.error),
    tier: text(r.tier),
    cli,
    installMessage: text(r.install_message),
    cleanupPending: r.cleanup_pending === true,
    simulated: r.simulated === true,
  };
}

/** The machine-side steps of a sign-in, during which the section keeps asking. */
export const SIGN_IN_STEPS: ReadonlySet<string> = new Set(["starting", "waiting", "verifying"]);

/**
 * A ChatGPT attempt runs until it is adopted or given up, "ready" included.
 * A record that names no attempt has nothing to cancel or adopt: it counts as
 * none, so the section still offers to connect.
 */
export function codexAttemptInProgress(record: EngineRecord): boolean {
  return record.attemptId !== null && record.state !== null && (SIGN_IN_STEPS.has(record.state) || record.state === "ready");
}

/** Whether the section asks again by itself after this record. */
export function keepsPolling(kind: EngineKind, record: EngineRecord): boolean {
  const stepping = record.state !== null && SIGN_IN_STEPS.has(record.state);
  return kind === "codex" ? stepping || record.cleanupPending : stepping;
}

/** The engine's entry in the deployment state after this record. */
export function engineReport(kind: EngineKind, previous: EngineState | undefined, record: EngineRecord): EngineState {
  return {
    ...previous,
    available: record.available,
    connected: record.connected,
    auth_state: record.connected ? "ok" : "signed_out",
    reason: kind === "codex" ? (record.available ? null : record.error) : record.error,
  };
}

export const ENGINE_TEXT = {
  codex: {
    actionFailed: "ChatGPT connection failed. Check the runtime installation and try again.",
    loadFailed: "Could not check ChatGPT. Reopen this panel to retry.",
    refreshFailed: "Could not refresh sign-in. Reopen this panel to retry.",
  },
  gemini: {
    actionFailed: "Gemini connection failed. Check Antigravity and try again.",
    loadFailed: "Could not check Gemini. Reopen this panel to retry.",
    refreshFailed: "Could not refresh Google sign-in. Reopen this panel to retry.",
  },
} as const;

export type CodexButton = "adopt" | "cancel" | "connect" | "reconnect" | "sign-out" | "continue";

export interface CodexView {
  /** The Codex tool is usable (none reported counts as usable). */
  toolUsable: boolean;
  inProgress: boolean;
  /** The tool line under the connection status, when a path is known. */
  toolLine: string | null;
  toolNote: string | null;
  /** The install or check button's label, when one is offered. */
  toolButton: string | null;
  /** In "waiting": the address to open, or "rejected" when the daemon's address fails the check. */
  signIn: { kind: "open"; url: string } | { kind: "rejected" } | { kind: "played" } | null;
  waiting: boolean;
  buttons: CodexButton[];
}

export function codexView(record: EngineRecord, withContinue: boolean): CodexView {
  const cli = record.cli;
  const toolUsable = cli === null || cli.state === "compatible";
  const inProgress = codexAttemptInProgress(record);
  let toolLine: string | null = null;
  let toolNote: string | null = null;
  let toolButton: string | null = null;
  if (cli) {
    if (cli.path) toolLine = `Codex CLI ${[cli.version ?? "(version unknown)", cli.source, cli.path].filter(Boolean).join(" · ")}`;
    toolNote = cli.message ?? (cli.state === "missing" ? "Install Codex CLI to connect ChatGPT." : null);
    if (!inProgress) {
      toolButton =
        cli.source === "configured" || cli.source === "environment"
          ? "Check Codex compatibility"
          : toolUsable
            ? "Check for Codex updates"
            : "Install Codex CLI";
    }
  }
  let signIn: CodexView["signIn"] = null;
  if (record.state === "waiting") {
    const url = safeChatGptSignInUrl(record.authUrl);
    // A played sign-in has no page to open; saying its address is invalid would be wrong too.
    signIn = url ? { kind: "open", url } : record.simulated && record.authUrl === null ? { kind: "played" } : { kind: "rejected" };
  }
  const buttons: CodexButton[] = [];
  if (record.state === "ready" && record.attemptId) buttons.push("adopt");
  if (inProgress) buttons.push("cancel");
  else if (toolUsable) buttons.push(record.connected ? "reconnect" : "connect");
  if (record.connected) buttons.push("sign-out");
  if (record.connected && toolUsable && !inProgress && withContinue) buttons.push("continue");
  return {
    toolUsable,
    inProgress,
    toolLine,
    toolNote,
    toolButton,
    signIn,
    waiting: record.state === "starting" || record.state === "verifying",
    buttons,
  };
}
