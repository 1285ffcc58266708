// Whether a hand-over to the send handler worked. The handler may answer at
// once or later; it reports a message it could not send by rejecting, by
// answering false, { ok: false, error } or { status: "failed", reason }.
// Anything else is a message on its way.

import { errorText } from "../api/base";

export const SEND_FAILED = "Could not send that message.";

/** What an error says, trimmed; "" for a missing error. */
export function errorLine(err: unknown): string {
  return err === null || err === undefined ? "" : errorText(err).trim();
}

function failureText(err: unknown): string {
  const text = errorLine(err);
  return text ? `${SEND_FAILED.slice(0, -1)}: ${text}` : SEND_FAILED;
}

/** The line under a group's box when its send fails: the error's own text, else the general one. */
export function groupSendFailure(err: unknown): string {
  return errorLine(err) || SEND_FAILED;
}

/** The failure a handler's answer reports, or null when the message went. */
export function sendFailureOf(answer: unknown): string | null {
  if (answer === false) return SEND_FAILED;
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as { ok?: unknown; error?: unknown; status?: unknown; reason?: unknown };
  if (a.ok === false) return failureText(a.error);
  if (a.status === "failed") return failureText(a.reason);
  return null;
}

/** Calls the handler and resolves with the failure text, or null when the message went. */
export async function handOver(call: () => unknown): Promise<string | null> {
  try {
    return sendFailureOf(await call());
  } catch (err) {
    return failureText(err);
  }
}

/**
 * Where text handed back to the box goes: into an empty box as it is; in
 * front of what the user has typed since, so neither is lost.
 */
export function mergeReturnedText(returned: string, current: string): string {
  if (current.trim() === "") return returned;
  if (returned.trim() === "" || current.includes(returned.trim())) return current;
  return `${returned}\n\n${current}`;
}
