// Messages written while the agent works: whether they steer the running turn,
// the steering request, its retries, and what the chat shows for it.

import type { BusyMode, Message, SteerMode, SteerState } from "../store/types";

// Agents without a busy mode steer, as the daemon does.
const DEFAULT_BUSY_MODE: BusyMode = "steer";
/** Attempts of one steering request, back to back. */
export const STEER_ATTEMPTS = 3;

/** Steering applies while the agent generates, unless its busy mode queues messages. */
export function steeringApplies(generating: boolean, busyMode: BusyMode | undefined | null): boolean {
  return generating && (busyMode ?? DEFAULT_BUSY_MODE) !== "queue";
}

/** A command or an empty text always goes as an ordinary message. */
export function shouldSteer(text: string, generating: boolean, busyMode: BusyMode | undefined | null): boolean {
  const trimmed = text.trim();
  return steeringApplies(generating, busyMode) && trimmed !== "" && !trimmed.startsWith("/");
}

export interface ModifierKeys {
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

/** Ctrl or Cmd held without Alt asks to interrupt the current step, on any system. */
export function interruptRequested(keys: ModifierKeys): boolean {
  return Boolean((keys.ctrlKey || keys.metaKey) && !keys.altKey);
}

/** The mode shown on the message: an interrupt when asked for, else the agent's busy mode. */
export function steerModeFor(interrupt: boolean, busyMode: BusyMode | undefined | null): SteerMode {
  return interrupt || busyMode === "interrupt" ? "interrupt" : "steer";
}

interface RandomSource {
  randomUUID?: () => string;
}

/** A random UUID, or "steer-<time in base 36>-<8 random base-36 characters>" where none can be made. */
export function newSteerId(source: RandomSource | undefined = globalThis.crypto, now: number = Date.now()): string {
  if (source && typeof source.randomUUID === "function") {
    try {
      return source.randomUUID();
    } catch {
      // Not a secure context: fall through to the plain form.
    }
  }
  let tail = "";
  for (let i = 0; i < 8; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `steer-${now.toString(36)}-${tail}`;
}

export interface SteerRequestBody {
  steer_id: string;
  message: string;
  session_slug: string;
  mode?: "interrupt";
}

export function buildSteerRequest(steerId: string, message: string, sessionSlug: string, interrupt: boolean): SteerRequestBody {
  const request: SteerRequestBody = { steer_id: steerId, message, session_slug: sessionSlug };
  if (interrupt) request.mode = "interrupt";
  return request;
}

function statusOf(err: unknown): number | undefined {
  if (typeof err === "object" && err !== null && "status" in err) {
    const status = (err as { status: unknown }).status;
    if (typeof status === "number") return status;
  }
  return undefined;
}

/**
 * A refusal ends the attempts: a status below 500 other than 408 and 429.
 * Anything else (no status, a server error, a time-out, too many requests)
 * is worth another try.
 */
export function isSteerRefusal(err: unknown): boolean {
  const status = statusOf(err);
  return status !== undefined && status < 500 && status !== 408 && status !== 429;
}

export type SteerAttemptResult =
  | { kind: "outcome"; outcome: string }
  | { kind: "refused"; error: unknown }
  | { kind: "failed"; error: unknown };

/** Sends the request up to `attempts` times in a row, without delay. */
export async function sendSteerRequest(
  steerTurn: (agent: string, request: SteerRequestBody) => Promise<{ outcome?: unknown } | null | undefined>,
  agent: string,
  request: SteerRequestBody,
  attempts: number = STEER_ATTEMPTS,
): Promise<SteerAttemptResult> {
  let last: unknown = null;
  for (let i = 0; i < attempts; i++) {
    try {
      const reply = await steerTurn(agent, request);
      const outcome = reply && typeof reply.outcome === "string" ? reply.outcome : "";
      return { kind: "outcome", outcome };
    } catch (err) {
      if (isSteerRefusal(err)) return { kind: "refused", error: err };
      last = err;
    }
  }
  return { kind: "failed", error: last };
}

export interface SteerDeps {
  steerTurn: (agent: string, request: SteerRequestBody) => Promise<{ outcome?: unknown } | null | undefined>;
  /** The ordinary send, used when the turn has already ended or the daemon refused the steer. */
  sendPlain: (text: string, agent: string, chatKey?: string) => unknown;
  addMidTurnUserMessage: (key: string, message: Message) => void;
  forgetEarlySteerState: (key: string, steerId: string) => void;
  /** The agent's active chat now, to tell whether the user has switched chats meanwhile. */
  activeChatKey: (agent: string) => string;
  newId?: () => string;
  now?: () => Date;
}

export interface SteerParams {
  agent: string;
  chatKey: string;
  sessionSlug: string;
  text: string;
  interrupt: boolean;
  busyMode: BusyMode | undefined | null;
}

export type SteerOutcome =
  | { kind: "steered"; steerId: string; state: SteerState }
  | { kind: "sent-plain"; steerId: string; result: unknown };

/**
 * Steers the running turn with the text. A turn that already ended, or a
 * refusal, falls back to an ordinary message (to the chat it was written in);
 * otherwise the message joins the chat after the reply so far, waiting for
 * the daemon to say whether it was taken, or marked as not delivered.
 */
export async function steerTurnWithMessage(deps: SteerDeps, params: SteerParams): Promise<SteerOutcome> {
  const steerId = (deps.newId ?? newSteerId)();
  const mode = steerModeFor(params.interrupt, params.busyMode);
  const request = buildSteerRequest(steerId, params.text, params.sessionSlug, params.interrupt);
  const result = await sendSteerRequest(deps.steerTurn, params.agent, request);

  if (result.kind === "refused" || (result.kind === "outcome" && result.outcome === "no_turn")) {
    deps.forgetEarlySteerState(params.chatKey, steerId);
    const switched = deps.activeChatKey(params.agent) !== params.chatKey;
    const sent = await deps.sendPlain(params.text, params.agent, switched ? params.chatKey : undefined);
    return { kind: "sent-plain", steerId, result: sent };
  }

  const offered = result.kind === "outcome" && result.outcome === "offered";
  if (!offered) deps.forgetEarlySteerState(params.chatKey, steerId);
  const state: SteerState = offered ? "waiting" : "error";
  deps.addMidTurnUserMessage(params.chatKey, {
    id: `user_steer_${steerId}`,
    role: "user",
    content: params.text,
    timestamp: (deps.now ?? (() => new Date()))(),
    steer: { id: steerId, mode, state },
  });
  return { kind: "steered", steerId, state };
}
