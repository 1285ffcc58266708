// Rules of the screens that connect to outside parties: sign-in addresses
// checked before they are opened, a pasted landed address, Google's services,
// the API keys list, the operator bot's people and test, and remote contacts'
// numbers and question ids. Pure, apart from the random source of a question id.

import { isObject } from "../guards";
import type { AppSecret } from "./tools";

const MAX_URL = 8_192;
const UNSAFE = /[\s\u0000-\u001f\u007f-\u009f]/;

function httpsOn(value: unknown, origin: string): string | null {
  if (typeof value !== "string" || value === "" || value.length > MAX_URL || UNSAFE.test(value)) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "" || url.port !== "") return null;
  return url.origin === origin ? value : null;
}

export const GOOGLE_SIGN_IN_ORIGIN = "https://accounts.google.com";
export const MICROSOFT_SIGN_IN_ORIGIN = "https://login.microsoftonline.com";
export const GOOGLE_CONNECTIONS_URL = "https://myaccount.google.com/connections";

/** Google's sign-in address when it is https on Google's sign-in origin (no user, password or port), else null. */
export const safeGoogleSignInUrl = (value: unknown) => httpsOn(value, GOOGLE_SIGN_IN_ORIGIN);
/** Microsoft's sign-in address when it is https on the identity platform's sign-in origin, else null. */
export const safeMicrosoftSignInUrl = (value: unknown) => httpsOn(value, MICROSOFT_SIGN_IN_ORIGIN);

export type LandedCheck = { ok: true; url: string } | { ok: false; message: string };

/** The address the browser landed on after signing in: on this computer, with the sign-in's code (or its refusal) and state. */
export function checkLandedAddress(text: string): LandedCheck {
  const raw = text.trim();
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return { ok: false, message: "Paste the whole address of the page you landed on: it starts with http://127.0.0.1." };
  }
  if ((url.protocol !== "http:" && url.protocol !== "https:") || !["127.0.0.1", "localhost", "[::1]"].includes(url.hostname)) {
    return { ok: false, message: "Paste the whole address of the page you landed on: it starts with http://127.0.0.1." };
  }
  const q = url.searchParams;
  if (!q.get("code") && !q.get("error")) return { ok: false, message: "That address has no sign-in code in it. Copy the whole address from the browser's address bar, after signing in." };
  if (!q.get("state")) return { ok: false, message: "That address has no sign-in state in it. Copy the whole address from the browser's address bar, after signing in." };
  return { ok: true, url: raw };
}

export const GOOGLE_SERVICES = [
  { key: "gmail", label: "Gmail" },
  { key: "calendar", label: "Calendar" },
  { key: "drive", label: "Drive" },
  { key: "docs", label: "Docs" },
  { key: "sheets", label: "Sheets" },
  { key: "slides", label: "Slides" },
] as const;

const KNOWN_SERVICES: readonly string[] = GOOGLE_SERVICES.map((s) => s.key);

/** The services list with one switched, known services in their order, unknown entries kept after them. */
export function servicesAfter(current: readonly unknown[], service: string, on: boolean): unknown[] {
  const set = new Set(current.filter((s): s is string => typeof s === "string" && KNOWN_SERVICES.includes(s)));
  if (on) set.add(service);
  else set.delete(service);
  return [...KNOWN_SERVICES.filter((s) => set.has(s)), ...current.filter((s) => !(typeof s === "string" && KNOWN_SERVICES.includes(s)))];
}

// -- API keys ------------------------------------------------------------------------

/** Keys other screens manage, and who. */
export const MANAGED_ELSEWHERE: Readonly<Record<string, string>> = {
  OPENROUTER_API_KEY: "AI providers",
  ANTHROPIC_API_KEY: "AI providers",
  TAMSEL_OPERATOR_BOT_TOKEN: "The operator bot",
};

export const CRM_KEY = "TAMSEL_CRM_TOKEN";
export const CRM_DESCRIPTION = "Set when you connect an agent to Tamsel CRM, and used only by its CRM tools. To disconnect it, ask the agent to disconnect from the CRM.";

export function apiKeyRows(secrets: readonly AppSecret[]): AppSecret[] {
  return secrets.filter((s) => !Object.hasOwn(MANAGED_ELSEWHERE, s.key));
}

export const isConnectionKey = (s: AppSecret) => s.kind === "connection" || s.key === CRM_KEY;

export function keyRowName(s: AppSecret): string {
  if (s.key === CRM_KEY) return "Tamsel CRM";
  return s.label ?? s.key;
}

export function kindBadge(s: AppSecret): string {
  if (isConnectionKey(s)) return "Connection";
  if (s.kind === "search_provider") return s.provider === "brave" ? "Brave" : s.provider === "exa" ? "Exa" : "Search";
  return "API key";
}

/** Why a new key's name is taken by something that manages it, or null. */
export function managedNameProblem(name: string, secrets: readonly AppSecret[]): string | null {
  if (name === CRM_KEY) return "Tamsel CRM manages that key. Pick another name.";
  const elsewhere = MANAGED_ELSEWHERE[name];
  if (elsewhere) return `${elsewhere} manages that key. Pick another name.`;
  const connection = secrets.find((s) => s.key === name && isConnectionKey(s));
  return connection ? `${keyRowName(connection)} manages that key. Pick another name.` : null;
}

// -- operator bot ----------------------------------------------------------------------

export type IdsCheck = { ok: true; ids: number[] } | { ok: false; message: string };

export function parseOperatorIds(text: string): IdsCheck {
  const ids: number[] = [];
  for (const entry of text.split(/[\s,]+/).filter((e) => e !== "")) {
    const n = Number(entry);
    if (!/^\d+$/.test(entry) || !Number.isSafeInteger(n) || n <= 0) return { ok: false, message: `"${entry}" isn't a Telegram user ID — they're digits only.` };
    if (!ids.includes(n)) ids.push(n);
  }
  return { ok: true, ids };
}

export function testMessageText(reply: unknown, total: number): string {
  const r = isObject(reply) ? reply : {};
  const sent = typeof r.sent === "number" ? r.sent : 0;
  const failed = (Array.isArray(r.failed) ? r.failed : []).filter(isObject);
  if (failed.length === 0 && sent >= total) return "Test message sent to everyone — check Telegram.";
  return `Sent to ${sent} of ${total}. ${failed.map((f) => `${String(f.user_id)} didn't get it: ${String(f.error ?? "")}.`).join(" ")}`.trim();
}

// -- remote contacts -------------------------------------------------------------------

/** The contact number in a pasted card or typed number: the last non-empty line without spaces and hyphens. */
export function contactNumber(text: string): string {
  const lines = text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "");
  return (lines[lines.length - 1] ?? "").replace(/[\s-]/g, "");
}

export function checkContactNumber(text: string, own: string | null, known: readonly string[]): { ok: true; number: string } | { ok: false; message: string } {
  const number = contactNumber(text);
  if (!/^\d{12}$/.test(number)) return { ok: false, message: "Enter all 12 digits from the contact card." };
  if (number === own) return { ok: false, message: "Enter the other agent’s number." };
  if (known.includes(number)) return { ok: false, message: "This number is already in your contacts." };
  return { ok: true, number };
}

/** "1234 5678 9012". */
export function groupedNumber(number: string): string {
  return number.replace(/(\d{4})(?=\d)/g, "$1 ");
}

/** 16 random bytes as a version-4 identifier, written as 32 lowercase hexadecimal digits. */
export function newQuestionId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** One id per question text: the same text (a retried send) keeps its id; a changed text gets a new one. */
export function questionIdFor(previous: { text: string; id: string } | null, text: string, make: () => string = newQuestionId): { text: string; id: string } {
  return previous && previous.text === text ? previous : { text, id: make() };
}

export const EXCHANGE_STATUS: Readonly<Record<string, string>> = {
  queued: "Queued for delivery",
  processing: "Preparing a reply",
  answered: "Answered",
  cancelled: "Cancelled",
  failed: "Delivery or reply failed",
};

export const CONTACT_STATE: Readonly<Record<string, string>> = {
  incoming: "Incoming request",
  outgoing: "Request sent",
  connected: "Connected",
};
