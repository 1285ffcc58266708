// Small type guards and error texts shared by the whole interface. Anything
// that reads JSON from the daemon, local storage or a page narrows it here
// instead of carrying its own copy.

/** A plain JSON object (not null, not an array). */
export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A string with at least one character. */
export function isNonEmptyString(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/**
 * The message of a thrown value: an Error's message, a thrown string as it
 * is, and "" for anything else (callers supply their own fallback text).
 */
export function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  return "";
}

/**
 * Two JSON values with the same content (members in the same order). A poll
 * whose answer is equal to the last keeps the stored object, so nothing that
 * reads it redraws.
 */
export function sameJson(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}
