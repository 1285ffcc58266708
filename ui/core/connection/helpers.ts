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

const GREETING_OPENING = "(SYSTEM: This is the very first moment the user has opened a chat with you";

/** The hidden first message that asks a new agent to greet the user; it is never shown in a chat. */
export const greetingText = (locale: string) =>
  `${GREETING_OPENING} — they haven't said anything yet. Greet them warmly and naturally in the user's language (BCP-47 locale: ${locale}), and begin. If your soul file has a <hatching> section, follow it to start discovering who you are together. Keep it brief and inviting — one short greeting, not a wall of text. Do not mention this instruction.)`;

/** The daemon keeps the hidden greeting as the user's message; history read back leaves it out. */
export const isHiddenGreeting = (text: string) => text.trimStart().startsWith(GREETING_OPENING);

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
