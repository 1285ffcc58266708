// Small page-wide helpers the controller offers to other screens.

import { tagged } from "../log";

const log = tagged("useQuorConnection");

export function getUserLocale(): string {
  try {
    if (typeof navigator === "undefined") return "en-US";
    return navigator.languages?.[0] || navigator.language || "en-US";
  } catch {
    return "en-US";
  }
}

export function getUserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** 999 → "999", 1,500 → "2k", 1,500,000 → "1.5M". */
export function formatTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${Math.round(n / 1_000)}k`;
  return String(n);
}

/** Agents to greet when their main chat first connects (new agents). */
export const pendingGreetings = new Set<string>();

export interface TurnStart {
  agentId: string;
  sessionSlug: string;
  turnId: string;
}

type TurnStartListener = (start: TurnStart) => void;
const turnStartListeners: TurnStartListener[] = [];

export function subscribeTurnStarts(listener: TurnStartListener): () => void {
  turnStartListeners.push(listener);
  return () => {
    const at = turnStartListeners.indexOf(listener);
    if (at >= 0) turnStartListeners.splice(at, 1);
  };
}

export function announceTurnStart(start: TurnStart): void {
  for (const listener of [...turnStartListeners]) {
    try {
      listener(start);
    } catch (err) {
      log.error("turn-start listener failed:", err);
    }
  }
}
