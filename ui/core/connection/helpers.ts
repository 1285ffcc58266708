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

/** A turn of one of an agent's sessions ended here (finished, failed, stopped or refused). */
export interface TurnEnd {
  agentId: string;
  sessionSlug: string;
}

/** A page-wide list of listeners; an announcement calls every listener registered at that moment. */
function announcer<T>(what: string) {
  const listeners: ((event: T) => void)[] = [];
  return {
    subscribe(listener: (event: T) => void): () => void {
      listeners.push(listener);
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
    announce(event: T): void {
      for (const listener of [...listeners]) {
        try {
          listener(event);
        } catch (err) {
          log.error(`${what} listener failed:`, err);
        }
      }
    },
  };
}

const turnStarts = announcer<TurnStart>("turn-start");
const turnEnds = announcer<TurnEnd>("turn-end");

export const subscribeTurnStarts = turnStarts.subscribe;
export const announceTurnStart = turnStarts.announce;
export const subscribeTurnEnds = turnEnds.subscribe;
export const announceTurnEnd = turnEnds.announce;
