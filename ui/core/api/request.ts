// The request disciplines. Every catalogue operation goes through one of them:
// strict JSON (failures are ApiError), lenient JSON (failures are null),
// status and body, text, and network fallback (a fixed object on failure).

import { isObject } from "../guards";
import { tagged } from "../log";
import { ApiError, BASE } from "./base";
import { forgetToken, getToken, redactToken } from "./token";

const log = tagged("quorApi");

export type QueryValue = string | number | boolean | null | undefined | ReadonlyArray<string>;

export interface ApiRequest {
  method: "GET" | "POST" | "PUT" | "PATCH" | "DELETE";
  /** Already encoded; see `path`. */
  path: string;
  /** Appended in order; null and undefined members are left out, arrays repeat the name. */
  query?: Record<string, QueryValue>;
  /** A JSON body (sent with "Content-Type: application/json") or a form. */
  body?: unknown;
  form?: FormData;
  cache?: RequestCache;
  signal?: AbortSignal;
  headers?: Record<string, string>;
}

/** Which shape a successful reply must have before anything reads it. */
export type ReplyShape = "array" | "object" | "any";

const UNEXPECTED = "Tamsel's background service sent a reply that could not be read.";

/**
 * Builds a path from a template, percent-encoding every inserted value as a
 * URI component. A missing or empty value is refused before anything is sent.
 */
export function path(strings: TemplateStringsArray, ...values: unknown[]): string {
  let out = strings[0];
  values.forEach((value, i) => {
    if (!((typeof value === "string" && value !== "") || (typeof value === "number" && Number.isFinite(value)))) {
      throw new Error(`[quorApi] ${strings.join("{}")}: path parameter ${i + 1} is missing or empty`);
    }
    out += encodeURIComponent(String(value)) + strings[i + 1];
  });
  return out;
}

export function urlOf(req: Pick<ApiRequest, "path" | "query">): string {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(req.query ?? {})) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value)) for (const v of value) params.append(name, v);
    else params.append(name, String(value));
  }
  const qs = params.toString();
  return BASE + req.path + (qs ? `?${qs}` : "");
}

function describe(req: ApiRequest): string {
  return `${req.method} ${req.path}`;
}

/**
 * Sends one request with the token. A 401 drops the kept token and, when the
 * shell then hands out a different one (a restarted daemon writes a fresh
 * token), the request goes once more with it: the daemon refuses a bad token
 * before it acts, so nothing runs twice. Network failures propagate.
 */
export async function send(req: ApiRequest): Promise<Response> {
  // One token read per attempt: asking twice could start a second shell call
  // when the first answered "no token".
  const token = await getToken();
  const response = await sendWith(req, token);
  if (response.status !== 401 || token === null) return response;
  forgetToken(token);
  const fresh = await getToken();
  if (fresh === null || fresh === token) {
    log.warn(`${describe(req)}: the daemon refused the token (401); it will be read again`);
    return response;
  }
  log.info(`${describe(req)}: the daemon refused the token (401); sent again with the one it holds now`);
  return sendWith(req, fresh);
}

function sendWith(req: ApiRequest, token: string | null): Promise<Response> {
  const headers = new Headers(req.headers);
  if (token !== null) headers.set("Authorization", `Bearer ${token}`);
  const init: RequestInit = { method: req.method, headers };
  if (req.form !== undefined) {
    init.body = req.form;
  } else if (req.body !== undefined) {
    headers.set("Content-Type", "application/json");
    init.body = JSON.stringify(req.body);
  }
  if (req.cache) init.cache = req.cache;
  if (req.signal) init.signal = req.signal;
  return fetch(urlOf(req), init);
}

async function bodyText(response: Response): Promise<string> {
  try {
    return redactToken(await response.text());
  } catch {
    return "";
  }
}

function shapeOk(value: unknown, shape: ReplyShape): boolean {
  if (shape === "array") return Array.isArray(value);
  if (shape === "object") return isObject(value);
  return true;
}

/**
 * Strict JSON: a status outside 2xx fails with ApiError; success returns the
 * parsed body (null for an empty body). A reply that is not JSON, or not of
 * the expected shape, fails with ApiError too rather than reaching a screen.
 */
export async function strict<T>(req: ApiRequest, shape: ReplyShape = "any"): Promise<T> {
  const response = await send(req);
  const text = await bodyText(response);
  if (!response.ok) {
    if (response.status >= 500) log.warn(`${describe(req)} failed with ${response.status}`);
    throw new ApiError(response.status, text);
  }
  if (text.trim() === "") {
    if (shape !== "any") {
      log.warn(`${describe(req)}: empty reply where data was expected`);
      throw new ApiError(response.status, text, UNEXPECTED);
    }
    return null as T;
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    log.warn(`${describe(req)}: reply is not JSON`);
    throw new ApiError(response.status, text, UNEXPECTED);
  }
  if (!shapeOk(value, shape)) {
    log.warn(`${describe(req)}: reply is not ${shape === "array" ? "a list" : "an object"}`);
    throw new ApiError(response.status, text, UNEXPECTED);
  }
  return value as T;
}

/** Lenient JSON: any failure (network, status, unreadable body, wrong shape) is null. */
export async function lenient<T>(req: ApiRequest | (() => ApiRequest), shape: ReplyShape = "any"): Promise<T | null> {
  try {
    const value = await strict<T>(typeof req === "function" ? req() : req, shape);
    return value ?? null;
  } catch (err) {
    if (!(err instanceof ApiError)) log.warn("request failed:", redactToken(String(err)));
    return null;
  }
}

export interface StatusAndBody {
  status: number;
  /** undefined when the body is not JSON. */
  body: unknown;
}

/** Status and body: whatever the status; null only when the request itself failed. */
export async function statusAndBody(req: ApiRequest): Promise<StatusAndBody | null> {
  let response: Response;
  try {
    response = await send(req);
  } catch (err) {
    log.warn(`${describe(req)} failed:`, redactToken(String(err)));
    return null;
  }
  const text = await bodyText(response);
  let body: unknown = undefined;
  try {
    body = JSON.parse(text);
  } catch {
    body = undefined;
  }
  return { status: response.status, body };
}

/** Text: like strict, but the success body is returned as text. */
export async function text(req: ApiRequest): Promise<string> {
  const response = await send(req);
  const body = await bodyText(response);
  if (!response.ok) throw new ApiError(response.status, body);
  return body;
}

/**
 * Network fallback: the body is read as JSON whatever the status; when the
 * request or the reading fails, the caller's fixed object is returned.
 */
export async function withFallback<T extends object>(req: ApiRequest, fallback: T): Promise<T> {
  try {
    const response = await send(req);
    const value: unknown = JSON.parse(await response.text());
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
      log.warn(`${describe(req)}: reply is not an object`);
      return { ...fallback };
    }
    return value as T;
  } catch (err) {
    log.warn(`${describe(req)} failed:`, redactToken(String(err)));
    return { ...fallback };
  }
}

/** Fallback text of the operations that never fail. */
export const NETWORK_ERROR = "Network error — is quord running?";

/** The given members only: undefined ones are left out of the body. */
export function given<T extends object>(record: T): Partial<T> {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as Partial<T>;
}
