import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "./base";
import { lenient, path, statusAndBody, strict, text, urlOf, withFallback } from "./request";
import { resetTokenState } from "./token";
import { fakeBridge, fakeFetch, json, removeBridge, textReply } from "../testing/fakeFetch";

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetTokenState();
  fakeBridge(() => "tok");
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const GET = { method: "GET" as const, path: "/x" };
const HTML = "<!doctype html><title>502</title>";
const networkDown = () => {
  throw new TypeError("Failed to fetch");
};

describe("strict JSON", () => {
  it("sends the token, JSON content type only with a body, and the cache mode", async () => {
    const { requests } = fakeFetch(() => json({ ok: 1 }));
    await strict({ method: "POST", path: "/a", body: { b: 1 }, headers: { Accept: "x/y" } });
    await strict({ method: "GET", path: "/b", cache: "no-store" });
    expect(requests[0].headers.get("Authorization")).toBe("Bearer tok");
    expect(requests[0].headers.get("Content-Type")).toBe("application/json");
    expect(requests[0].headers.get("Accept")).toBe("x/y");
    expect(requests[0].body).toEqual({ b: 1 });
    expect(requests[1].headers.has("Content-Type")).toBe(false);
    expect(requests[1].rawBody).toBeUndefined();
    expect(requests[1].cache).toBe("no-store");
  });

  it.each([
    ["JSON detail", json({ detail: "Agent not found" }, 404), 404, "Agent not found", '404: {"detail":"Agent not found"}'],
    ["HTML page", textReply(HTML, 502, "text/html"), 502, null, `502: ${HTML}`],
    ["empty 500", textReply("", 500), 500, null, "500: "],
  ])("fails with ApiError on %s", async (_label, reply, status, detail, message) => {
    fakeFetch(() => reply);
    const err = await strict(GET).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status, detail, message });
  });

  it("reads an empty 2xx body as null", async () => {
    fakeFetch(() => new Response(null, { status: 204 }));
    await expect(strict(GET)).resolves.toBeNull();
    fakeFetch(() => textReply("", 200));
    await expect(strict(GET)).resolves.toBeNull();
  });

  it("refuses a success reply that is not JSON or not the expected shape, with a clear detail", async () => {
    fakeFetch(() => textReply(HTML, 200, "text/html"));
    await expect(strict(GET)).rejects.toMatchObject({ status: 200, detail: "Tamsel's background service sent a reply that could not be read." });
    fakeFetch(() => json({ not: "a list" }));
    await expect(strict(GET, "array")).rejects.toBeInstanceOf(ApiError);
    fakeFetch(() => json([1]));
    await expect(strict(GET, "object")).rejects.toBeInstanceOf(ApiError);
    expect(warn.mock.calls.every((c: unknown[]) => String(c[0]).startsWith("[quorApi]"))).toBe(true);
  });

  it("lets network failures through as they are", async () => {
    fakeFetch(networkDown);
    await expect(strict(GET)).rejects.toBeInstanceOf(TypeError);
  });
});

describe("the other disciplines", () => {
  it.each([
    ["network failure", networkDown],
    ["error status", () => json({ detail: "no" }, 500)],
    ["unparsable body", () => textReply(HTML, 200)],
    ["empty body", () => textReply("", 200)],
  ])("lenient yields null on %s", async (_label, responder) => {
    fakeFetch(responder);
    await expect(lenient(GET)).resolves.toBeNull();
  });

  it("lenient returns the parsed body on success", async () => {
    fakeFetch(() => json({ state: "available" }));
    await expect(lenient(GET, "object")).resolves.toEqual({ state: "available" });
  });

  it.each([
    ["JSON error", () => json({ detail: "busy" }, 409), { status: 409, body: { detail: "busy" } }],
    ["HTML", () => textReply(HTML, 500), { status: 500, body: undefined }],
    ["network failure", networkDown, null],
  ])("status and body: %s", async (_label, responder, want) => {
    fakeFetch(responder);
    await expect(statusAndBody(GET)).resolves.toEqual(want);
  });

  it("text returns the body as text and fails like strict", async () => {
    fakeFetch(() => textReply("# Skill\nbody"));
    await expect(text(GET)).resolves.toBe("# Skill\nbody");
    fakeFetch(() => json({ detail: "missing" }, 404));
    await expect(text(GET)).rejects.toMatchObject({ status: 404, detail: "missing" });
  });

  it.each([
    ["network failure", networkDown],
    ["HTML", () => textReply(HTML, 502)],
    ["a list", () => json([1, 2])],
  ])("network fallback gives a fresh copy of the fixed object on %s", async (_label, responder) => {
    fakeFetch(responder);
    const fallback = { ok: false, error: "Network error — is quord running?" };
    const got = await withFallback(GET, fallback);
    expect(got).toEqual(fallback);
    expect(got).not.toBe(fallback);
  });

  it("network fallback reads the body whatever the status", async () => {
    fakeFetch(() => json({ ok: false, error: "claude not installed" }, 500));
    await expect(withFallback(GET, { ok: false, error: "x" })).resolves.toEqual({ ok: false, error: "claude not installed" });
  });
});

describe("a token the daemon refuses", () => {
  // The daemon holds `held`; the shell hands out `shellHas` (the token file as it is now).
  const daemonHolding = (held: string) => (r: { headers: Headers }) =>
    r.headers.get("Authorization") === `Bearer ${held}` ? json({ ok: 1 }) : json({ detail: "Unauthorized" }, 401);

  it("is read again from the shell and the request sent once more with a rotated one, body and all", async () => {
    let shellHas = "old";
    const invoke = fakeBridge(() => shellHas);
    const { requests } = fakeFetch(daemonHolding("new"));
    await expect(strict(GET)).rejects.toMatchObject({ status: 401 }); // the page and the shell both hold "old"
    shellHas = "new";
    await expect(strict({ method: "POST", path: "/a", body: { b: 1 } })).resolves.toEqual({ ok: 1 });
    expect(requests.slice(1).map((r) => [r.headers.get("Authorization"), r.body])).toEqual([
      ["Bearer old", { b: 1 }],
      ["Bearer new", { b: 1 }],
    ]);
    // The fresh token is kept for later requests: no more refusals, no more shell calls.
    const calls = invoke.mock.calls.length;
    await strict(GET);
    expect(requests.at(-1)?.headers.get("Authorization")).toBe("Bearer new");
    expect(invoke.mock.calls.length).toBe(calls);
  });

  it("is not sent again when the shell has nothing newer", async () => {
    fakeBridge(() => "old");
    const { requests } = fakeFetch(daemonHolding("new"));
    await expect(strict(GET)).rejects.toMatchObject({ status: 401 });
    expect(requests).toHaveLength(1);
  });
});

describe("addresses", () => {
  it("percent-encodes path parameters and refuses missing ones", () => {
    expect(path`/agents/${"a b/c"}/chats/${"x?y#z"}`).toBe("/agents/a%20b%2Fc/chats/x%3Fy%23z");
    expect(path`/n/${3}`).toBe("/n/3");
    expect(() => path`/agents/${""}/config`).toThrow(/path parameter 1 is missing/);
    expect(() => path`/agents/${undefined}/config`).toThrow(/missing/);
  });

  it("builds queries in order, skipping absent values and repeating lists", () => {
    expect(urlOf({ path: "/p", query: { a: 1, b: undefined, c: null, d: ["x", "y z"], e: true } })).toBe(
      "http://127.0.0.1:9410/p?a=1&d=x&d=y+z&e=true",
    );
    expect(urlOf({ path: "/p", query: { a: undefined } })).toBe("http://127.0.0.1:9410/p");
  });
});
