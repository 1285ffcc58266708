// The spending cap per reply: what the user may type and what is stored.

export const CAP_INVALID = "Enter an amount above $0, or leave it empty for no cap.";

export type CapInput = { kind: "remove" } | { kind: "set"; value: number } | { kind: "invalid" };

const AMOUNT = /^(\d+(\.\d*)?|\.\d+)$/;

/**
 * Reads the cap field: empty removes the cap; otherwise a leading "$" and
 * spaces are dropped and the rest must be digits with an optional decimal
 * part, worth more than zero.
 */
export function parseSpendingCap(text: string): CapInput {
  const trimmed = text.trim();
  if (trimmed === "") return { kind: "remove" };
  const amount = trimmed.replace(/^\$/, "").replace(/\s+/g, "");
  if (!AMOUNT.test(amount)) return { kind: "invalid" };
  const value = Number(amount);
  if (!Number.isFinite(value) || value <= 0) return { kind: "invalid" };
  return { kind: "set", value };
}

/**
 * The field's text for the stored cap: empty when none is set; anything else
 * as it stands in the file, so a value the daemon cannot use is seen and can
 * be corrected or cleared.
 */
export function capFieldText(stored: unknown): string {
  if (stored === undefined || stored === null) return "";
  return typeof stored === "string" ? stored : typeof stored === "number" ? String(stored) : JSON.stringify(stored);
}
