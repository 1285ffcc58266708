// Token mode: the daemon's access token is read once through the shell and
// shared by every request. No token is not an error: requests then go out
// without it and the daemon's refusal is handled like any other.

import { invoke } from "../bridge";
import { tagged } from "../log";

const log = tagged("quorAuth");

interface TokenRequest {
  promise: Promise<string | null>;
  /** Set once the request settles. */
  token?: string | null;
}

let current: TokenRequest | null = null;
let warned = false;
/** Every token this page has seen, so no log line or shown error carries one. */
const seenTokens = new Set<string>();

async function readToken(): Promise<string | null> {
  try {
    const reply = await invoke<unknown>("quord_token");
    return typeof reply === "string" && reply !== "" ? reply : null;
  } catch {
    if (!warned) {
      warned = true;
      log.warn("could not read quord token (plain browser or quord not ready)");
    }
    return null;
  }
}

/** The token, or null. Concurrent callers share one request to the shell. */
export function getToken(): Promise<string | null> {
  if (current) return current.promise;
  const request: TokenRequest = { promise: Promise.resolve(null) };
  request.promise = readToken().then((token) => {
    request.token = token;
    if (token !== null) seenTokens.add(token);
    // Without a token the next caller asks again; a newer request is left alone.
    else if (current === request) current = null;
    return token;
  });
  current = request;
  return request.promise;
}

/**
 * The daemon refused `token` (401): forget it so the next caller asks the
 * shell again, since the daemon may have rotated it. A newer request is kept.
 */
export function forgetToken(token: string | null): void {
  if (token === null) return;
  if (current && current.token === token) current = null;
}

export async function authHeaders(init?: HeadersInit): Promise<Headers> {
  const headers = new Headers(init);
  const token = await getToken();
  if (token !== null) headers.set("Authorization", `Bearer ${token}`);
  return headers;
}

/** The URL with the query parameter "token" set when a token is available. */
export async function withWsToken(url: string): Promise<string> {
  const token = await getToken();
  if (token === null) return url;
  const parsed = new URL(url);
  parsed.searchParams.set("token", token);
  return parsed.toString();
}

/** Replaces any token this page knows, and any "token=" query value, in a text meant for logs or users. */
export function redactToken(text: string): string {
  let out = text;
  for (const token of seenTokens) {
    out = out.split(token).join("[token]");
    const encoded = encodeURIComponent(token);
    if (encoded !== token) out = out.split(encoded).join("[token]");
  }
  return out.replace(/([?&]token=)[^&#\s'"]*/g, "$1[token]");
}

/** The message of a thrown value (its text form for anything but an Error), with tokens taken out. */
export function redactedErrorText(err: unknown): string {
  return redactToken(err instanceof Error ? err.message : String(err));
}

/** Test hook: back to a fresh page. */
export function resetTokenState(): void {
  current = null;
  warned = false;
  seenTokens.clear();
}
