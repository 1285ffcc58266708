// A stand-in for `fetch` in unit tests: records every request and answers
// from a responder the test supplies.

import { vi } from "vitest";

export interface RecordedRequest {
  method: string;
  url: string;
  headers: Headers;
  /** Parsed JSON body, the FormData, or undefined without a body. */
  body: unknown;
  rawBody: BodyInit | null | undefined;
  cache?: RequestCache;
  signal?: AbortSignal | null;
  credentials?: RequestCredentials;
}

export type Responder = (req: RecordedRequest) => Response | Promise<Response>;

export function json(value: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json", ...headers } });
}

export function textReply(body: string, status = 200, contentType = "text/plain"): Response {
  return new Response(body, { status, headers: { "Content-Type": contentType } });
}

/** Installs a fake global fetch; returns the list of recorded requests. */
export function fakeFetch(responder: Responder = () => json({})) {
  const requests: RecordedRequest[] = [];
  const impl = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const raw = init.body;
    let body: unknown = undefined;
    if (typeof raw === "string") {
      try {
        body = JSON.parse(raw);
      } catch {
        body = raw;
      }
    } else if (raw !== undefined && raw !== null) {
      body = raw;
    }
    const req: RecordedRequest = {
      method: (init.method ?? "GET").toUpperCase(),
      url: String(input),
      headers: new Headers(init.headers),
      body,
      rawBody: raw,
      cache: init.cache,
      signal: init.signal,
      credentials: init.credentials,
    };
    requests.push(req);
    if (init.signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
    return responder(req);
  });
  vi.stubGlobal("fetch", impl);
  return { requests, impl };
}

/** Installs a bridge whose `quord_token` answers with the given function. */
export function fakeBridge(handler: (command: string, args?: Record<string, unknown>) => unknown) {
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => handler(command, args));
  window.__TAMSEL__ = { invoke };
  return invoke;
}

export function removeBridge(): void {
  delete window.__TAMSEL__;
}
