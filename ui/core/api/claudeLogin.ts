// Desktop sign-in to the Claude subscription. The daemon runs the sign-in and
// streams its progress as newline-delimited JSON: a "url" line with the
// address the user opens (and an attempt id for pasting a one-time code), then
// one "result" line. The screens watch `useClaudeLoginStore`.

import { create } from "zustand";
import { safeClaudeLoginUrl } from "../accounts/urls";
import { isObject } from "../guards";
import { tagged } from "../log";
import { path, send, strict } from "./request";
import { redactToken, redactedErrorText } from "./token";
import type { ClaudeAuth, Diagnostics } from "./types";

export const CLAUDE_LOGIN_TEXT = {
  alreadyRunning: "Claude sign-in is already in progress.",
  gatewayTimeout: "Claude sign-in timed out. Try again and open the sign-in link.",
  httpFailure: (status: number) => `Tamsel could not start Claude sign-in (HTTP ${status}). Try again.`,
  codeRejected: "Could not submit the code. Check it or cancel and start again.",
  resultFailed: "Claude sign-in failed. Try again.",
  timedOut: "Claude sign-in timed out. Try again, or run claude auth login in a terminal.",
  interrupted: "Claude sign-in was interrupted, but Tamsel is running. Try again; if it repeats, quit and reopen Tamsel.",
  unreachable: "Could not reach the Tamsel service. Quit and reopen Tamsel, then try again.",
  canceled: "Claude sign-in canceled.",
} as const;

/** The whole attempt, from request to result. */
export const CLAUDE_LOGIN_TIMEOUT_MS = 135_000;
/** Time allowed for the diagnostics check after a broken attempt. */
export const CLAUDE_LOGIN_RECHECK_MS = 5_000;
/** Longest line (and unterminated remainder) the stream may carry. */
export const MAX_STREAM_LINE = 65_536;
const ATTEMPT_ID = /^[0-9a-f]{32}$/;

export type ClaudeLoginOutcome =
  | { ok: true; auth?: ClaudeAuth }
  | { ok: false; error: string; auth?: ClaudeAuth };

export interface ClaudeLoginState {
  /** A sign-in attempt is running. */
  active: boolean;
  /** The accepted sign-in address, once the daemon sent one. */
  url: string | null;
  /** The last failure, kept after the attempt until dismissed. */
  error: string | null;
  /** A one-time code was accepted; the daemon is verifying. */
  codeAccepted: boolean;
  /** Aborts the running attempt. */
  cancel: () => void;
  /** Sends a one-time code; rejects with a text to show. */
  submitCode: (code: string) => Promise<void>;
}

const idle = {
  active: false,
  url: null,
  codeAccepted: false,
  cancel: () => {},
  submitCode: async () => {
    throw new Error(CLAUDE_LOGIN_TEXT.codeRejected);
  },
} satisfies Omit<ClaudeLoginState, "error">;

export const useClaudeLoginStore = create<ClaudeLoginState>()(() => ({ ...idle, error: null }));

/** Closes the sign-in dialog after a failure; does nothing while an attempt runs. */
export function dismissClaudeLogin(): void {
  if (useClaudeLoginStore.getState().active) return;
  useClaudeLoginStore.setState({ ...idle, error: null });
}

const log = tagged("claudeLogin");

/** A failure of the attempt itself (as opposed to an answer from the daemon). */
class AttemptBroken extends Error {}

/** A result is valid when `ok` is a boolean and a success carries a signed-in auth. */
export function readLoginResult(value: unknown): ClaudeLoginOutcome | null {
  if (!isObject(value) || typeof value.ok !== "boolean") return null;
  const auth = isObject(value.auth) ? (value.auth as ClaudeAuth) : undefined;
  if (value.ok) {
    if (!auth || auth.loggedIn !== true) return null;
    return { ok: true, auth };
  }
  const error = typeof value.error === "string" && value.error !== "" ? value.error : CLAUDE_LOGIN_TEXT.resultFailed;
  return auth ? { ok: false, error, auth } : { ok: false, error };
}

async function failureText(response: Response): Promise<string> {
  let text = response.status === 504 ? CLAUDE_LOGIN_TEXT.gatewayTimeout : CLAUDE_LOGIN_TEXT.httpFailure(response.status);
  try {
    const body: unknown = JSON.parse(await response.text());
    if (isObject(body)) {
      if (typeof body.error === "string" && body.error !== "") text = body.error;
      else if (typeof body.detail === "string" && body.detail !== "") text = body.detail;
    }
  } catch {
    // Not JSON: keep the status text.
  }
  return redactToken(text);
}

interface Attempt {
  signal: AbortSignal;
  onUrl: (url: string, attemptId: string) => void;
  reader?: ReadableStreamDefaultReader<Uint8Array>;
}

/** Reads the stream line by line until a result; throws AttemptBroken otherwise. */
async function readStream(body: ReadableStream<Uint8Array>, attempt: Attempt): Promise<ClaudeLoginOutcome> {
  const reader = body.getReader();
  attempt.reader = reader;
  const decoder = new TextDecoder();
  let buffer = "";

  const handleLine = (raw: string): ClaudeLoginOutcome | null => {
    const line = raw.replace(/\r$/, "");
    if (line.trim() === "") return null;
    if (line.length > MAX_STREAM_LINE) throw new AttemptBroken("sign-in stream line too long");
    let value: unknown;
    try {
      value = JSON.parse(line);
    } catch {
      log.warn("skipped a stream line that is not JSON");
      return null;
    }
    if (!isObject(value)) {
      log.warn("skipped a stream line that is not an object");
      return null;
    }
    if (value.type === "url") {
      const url = safeClaudeLoginUrl(value.url);
      const id = value.attempt_id;
      if (url === null) throw new AttemptBroken("sign-in address refused");
      if (typeof id !== "string" || !ATTEMPT_ID.test(id)) throw new AttemptBroken("sign-in attempt id refused");
      attempt.onUrl(url, id);
      return null;
    }
    if (value.type === "result") {
      const outcome = readLoginResult(value);
      if (!outcome) throw new AttemptBroken("invalid sign-in result");
      return outcome;
    }
    return null;
  };

  for (;;) {
    const { done, value } = await reader.read();
    buffer += done ? decoder.decode() : decoder.decode(value, { stream: true });
    let newline = buffer.indexOf("\n");
    while (newline >= 0) {
      const outcome = handleLine(buffer.slice(0, newline));
      buffer = buffer.slice(newline + 1);
      if (outcome) return outcome;
      newline = buffer.indexOf("\n");
    }
    if (buffer.length > MAX_STREAM_LINE) throw new AttemptBroken("unterminated sign-in stream line too long");
    if (done) {
      const outcome = handleLine(buffer);
      if (outcome) return outcome;
      throw new AttemptBroken("sign-in stream ended without a result");
    }
  }
}

async function runAttempt(attempt: Attempt): Promise<ClaudeLoginOutcome> {
  let response: Response;
  try {
    response = await send({
      method: "POST",
      path: "/claude/login",
      headers: { Accept: "application/x-ndjson" },
      signal: attempt.signal,
    });
  } catch (err) {
    throw new AttemptBroken(String(err));
  }
  if (!response.ok) return { ok: false, error: await failureText(response) };
  const contentType = response.headers.get("Content-Type") ?? "";
  if (!contentType.includes("application/x-ndjson") || !response.body) {
    let value: unknown;
    try {
      value = JSON.parse(await response.text());
    } catch {
      throw new AttemptBroken("sign-in reply is not JSON");
    }
    const outcome = readLoginResult(value);
    if (!outcome) throw new AttemptBroken("invalid sign-in result");
    return outcome;
  }
  try {
    return await readStream(response.body, attempt);
  } catch (err) {
    throw err instanceof AttemptBroken ? err : new AttemptBroken(String(err));
  }
}

/** After a broken attempt: the user may have finished signing in anyway. */
async function recheck(timedOut: boolean): Promise<ClaudeLoginOutcome> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), CLAUDE_LOGIN_RECHECK_MS);
  try {
    const diagnostics = await strict<Diagnostics>(
      { method: "GET", path: "/diagnostics", signal: controller.signal },
      "object",
    );
    const auth = diagnostics.claude_auth;
    if (isObject(auth) && auth.loggedIn === true) return { ok: true, auth };
    return { ok: false, error: timedOut ? CLAUDE_LOGIN_TEXT.timedOut : CLAUDE_LOGIN_TEXT.interrupted };
  } catch {
    return { ok: false, error: CLAUDE_LOGIN_TEXT.unreachable };
  } finally {
    clearTimeout(timer);
  }
}

let running = false;

/**
 * Runs one Claude sign-in. Never throws: the outcome says whether the user is
 * signed in, and carries the text to show when not.
 */
export async function claudeLogin(): Promise<ClaudeLoginOutcome> {
  if (running) return { ok: false, error: CLAUDE_LOGIN_TEXT.alreadyRunning };
  running = true;

  const controller = new AbortController();
  let cancelled = false;
  let timedOut = false;
  let attemptId: string | null = null;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, CLAUDE_LOGIN_TIMEOUT_MS);

  const submitCode = async (code: string): Promise<void> => {
    const trimmed = typeof code === "string" ? code.trim() : "";
    if (!attemptId || trimmed === "" || controller.signal.aborted) throw new Error(CLAUDE_LOGIN_TEXT.codeRejected);
    let response: Response;
    try {
      response = await send({
        method: "POST",
        path: path`/claude/login/${attemptId}/code`,
        body: { code: trimmed },
        signal: controller.signal,
      });
    } catch {
      throw new Error(CLAUDE_LOGIN_TEXT.codeRejected);
    }
    if (!response.ok) throw new Error(CLAUDE_LOGIN_TEXT.codeRejected);
    if (useClaudeLoginStore.getState().active) useClaudeLoginStore.setState({ codeAccepted: true });
  };

  const attempt: Attempt = {
    signal: controller.signal,
    onUrl: (url, id) => {
      attemptId = id;
      useClaudeLoginStore.setState({ url });
    },
  };

  useClaudeLoginStore.setState({
    active: true,
    url: null,
    error: null,
    codeAccepted: false,
    cancel: () => {
      cancelled = true;
      controller.abort();
    },
    submitCode,
  });

  let outcome: ClaudeLoginOutcome;
  try {
    outcome = await runAttempt(attempt);
  } catch (err) {
    log.warn("attempt failed:", redactedErrorText(err));
    outcome = cancelled ? { ok: false, error: CLAUDE_LOGIN_TEXT.canceled } : await recheck(timedOut);
  }
  if (cancelled && !outcome.ok) outcome = { ok: false, error: CLAUDE_LOGIN_TEXT.canceled };

  clearTimeout(timer);
  controller.abort();
  attempt.reader?.cancel().catch(() => {});
  running = false;
  const keepError = !outcome.ok && !cancelled ? outcome.error : null;
  useClaudeLoginStore.setState({ ...idle, error: keepError });
  return outcome;
}
