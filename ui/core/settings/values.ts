// How settings screens read hand-written values of quor.yaml: a switch may be
// written as a text, a number as a text. Pure.

const TRUE_TEXTS = new Set(["true", "1", "yes", "on"]);

/** A switch: a boolean, or a text that is "true", "1", "yes" or "on" (any case); anything else missing reads as `fallback`. */
export function flagOf(value: unknown, fallback: boolean): boolean {
  if (typeof value === "boolean") return value;
  if (typeof value === "string") return TRUE_TEXTS.has(value.trim().toLowerCase());
  return fallback;
}

/** A number, or a text that parses as a finite number; else undefined. */
export function numberOf(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value.trim());
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

/** A number for a form field: the stored number as text, else "". */
export function numberText(value: unknown): string {
  const n = numberOf(value);
  return n === undefined ? "" : String(n);
}

const WHOLE = /^\d+$/;

/** A whole number typed by the user (digits only), or null. */
export function wholeNumber(text: string): number | null {
  const t = text.trim();
  if (!WHOLE.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : null;
}

/** An amount of money typed by the user: a leading "$" and spaces removed, digits with an optional decimal part. */
export function amountOf(text: string): number | null {
  const t = text.trim().replace(/^\$\s*/, "");
  if (!/^(\d+(\.\d*)?|\.\d+)$/.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}
