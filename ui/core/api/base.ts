// Addresses of the local daemon, the one error type of its requests, and the
// small address helpers every screen shares.

import { isObject, messageOf } from "../guards";

/** The daemon's loopback listener. */
export const BASE = "http://127.0.0.1:9410";
/** The same listener for WebSockets. */
export const WS_BASE = "ws://127.0.0.1:9410";

/** Longest body text carried in an error's message; the full text stays in `body`. */
const MESSAGE_BODY_MAX = 500;

function detailOf(bodyText: string): string | null {
  try {
    const parsed: unknown = JSON.parse(bodyText);
    if (isObject(parsed) && typeof parsed.detail === "string") return parsed.detail;
  } catch {
    // Not JSON (an HTML error page, a proxy's text): no detail.
  }
  return null;
}

/**
 * The error of every failed daemon request. Screens show `detail` when it is
 * present, else the message ("<status>: <body>").
 */
export class ApiError extends Error {
  override readonly name = "ApiError";
  readonly status: number;
  readonly detail: string | null;
  /** The reply's body text, whole. */
  readonly body: string;

  constructor(status: number, bodyText: string, detail?: string | null) {
    const shown = bodyText.length > MESSAGE_BODY_MAX ? `${bodyText.slice(0, MESSAGE_BODY_MAX - 1)}…` : bodyText;
    super(`${status}: ${shown}`);
    this.status = status;
    this.body = bodyText;
    this.detail = detail !== undefined ? detail : detailOf(bodyText);
  }
}

export function isApiError(err: unknown): err is ApiError {
  return err instanceof ApiError;
}

const LEADING_404 = /^\s*404\b/;

/** Whether an error says the object is already gone (callers treat that as success). */
export function isNotFoundError(err: unknown): boolean {
  if (err === null || err === undefined) return false;
  if (err instanceof ApiError) return err.status === 404;
  return LEADING_404.test(messageOf(err) || String(err));
}

/** The agent slug of a room participant address "agent:<slug>", else null. */
export function roomAddressSlug(address: string | null | undefined): string | null {
  if (typeof address !== "string" || address === "") return null;
  const colon = address.indexOf(":");
  if (colon < 0) return null;
  if (address.slice(0, colon) !== "agent") return null;
  const rest = address.slice(colon + 1);
  return rest === "" ? null : rest;
}

/** A screen's text for a failed operation: the daemon's detail, else the message. */
export function errorText(err: unknown): string {
  if (err instanceof ApiError) return err.detail ?? err.message;
  if (err instanceof Error) return err.message;
  return String(err);
}
