import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CLAUDE_LOGIN_TEXT,
  claudeLogin,
  dismissClaudeLogin,
  useClaudeLoginStore,
} from "./claudeLogin";
import { resetTokenState } from "./token";
import { fakeBridge, fakeFetch, json, removeBridge, type RecordedRequest } from "../testing/fakeFetch";

const GOOD_URL = "https://claude.ai/oauth/authorize?code=true&client_id=abc&state=xyz";
const ATTEMPT = "0123456789abcdef0123456789abcdef";
const urlLine = (url = GOOD_URL, attempt_id = ATTEMPT) => JSON.stringify({ type: "url", url, attempt_id }) + "\n";
const resultLine = (value: object) => JSON.stringify({ type: "result", ...value }) + "\n";
const SIGNED_IN = { ok: true, auth: { loggedIn: true, email: "me@example.com" } };

/**
 * An NDJSON reply that delivers `chunks` and then either ends or, with
 * `hang`, stays open until the request is aborted, as a real stream would.
 */
function ndjson(req: RecordedRequest, chunks: string[], hang = false): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(encoder.encode(c));
      if (!hang) controller.close();
      req.signal?.addEventListener("abort", () => {
        try {
          controller.error(new DOMException("aborted", "AbortError"));
        } catch {
          // already closed
        }
      });
    },
  });
  return new Response(body, { status: 200, headers: { "Content-Type": "application/x-ndjson; charset=utf-8" } });
}

interface Script {
  login: (req: RecordedRequest) => Response;
  diagnostics?: () => Response;
  code?: () => Response;
}

function serve(script: Script) {
  return fakeFetch((req) => {
    const p = new URL(req.url).pathname;
    if (p === "/claude/login") return script.login(req);
    if (p === "/diagnostics") return (script.diagnostics ?? (() => json({ claude_auth: { loggedIn: false } })))();
    if (p.startsWith("/claude/login/")) return (script.code ?? (() => json({ ok: true })))();
    return json({}, 404);
  });
}

beforeEach(() => {
  resetTokenState();
  fakeBridge(() => "tok");
  vi.spyOn(console, "warn").mockImplementation(() => {});
  dismissClaudeLogin();
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("claudeLogin", () => {
  it("shows the accepted address while running, submits a code, and ends signed in", async () => {
    let finish!: () => void;
    const { requests } = serve({
      login: () => {
        const encoder = new TextEncoder();
        return new Response(
          new ReadableStream<Uint8Array>({
            start(c) {
              c.enqueue(encoder.encode("\r\n" + urlLine().replace("\n", "\r\n")));
              finish = () => {
                c.enqueue(encoder.encode(resultLine(SIGNED_IN).trimEnd())); // no final newline
                c.close();
              };
            },
          }),
          { headers: { "Content-Type": "application/x-ndjson" } },
        );
      },
    });
    const running = claudeLogin();
    await vi.waitFor(() => expect(useClaudeLoginStore.getState().url).toBe(GOOD_URL));
    expect(useClaudeLoginStore.getState().active).toBe(true);
    expect(requests[0].headers.get("Accept")).toBe("application/x-ndjson");

    await useClaudeLoginStore.getState().submitCode("  abc-123  ");
    expect(useClaudeLoginStore.getState().codeAccepted).toBe(true);
    const codeReq = requests[1];
    expect(codeReq.url).toBe(`http://127.0.0.1:9410/claude/login/${ATTEMPT}/code`);
    expect(codeReq.body).toEqual({ code: "abc-123" });

    finish();
    await expect(running).resolves.toEqual(SIGNED_IN);
    expect(useClaudeLoginStore.getState()).toMatchObject({ active: false, url: null, error: null });
  });

  it("raises the code text when the daemon refuses a code", async () => {
    serve({ login: (req) => ndjson(req, [urlLine()], true), code: () => json({ detail: "bad" }, 400) });
    const running = claudeLogin();
    await vi.waitFor(() => expect(useClaudeLoginStore.getState().url).toBe(GOOD_URL));
    await expect(useClaudeLoginStore.getState().submitCode("x")).rejects.toThrow(CLAUDE_LOGIN_TEXT.codeRejected);
    await expect(useClaudeLoginStore.getState().submitCode("   ")).rejects.toThrow(CLAUDE_LOGIN_TEXT.codeRejected);
    useClaudeLoginStore.getState().cancel();
    await running;
  });

  it.each([
    [504, "", CLAUDE_LOGIN_TEXT.gatewayTimeout],
    [500, "<html>oops</html>", "Tamsel could not start Claude sign-in (HTTP 500). Try again."],
    [409, '{"error":"Another sign-in is running."}', "Another sign-in is running."],
    [422, '{"detail":"claude CLI missing"}', "claude CLI missing"],
  ])("a %i reply ends with its own text", async (status, body, text) => {
    const { requests } = serve({ login: () => new Response(body, { status }) });
    await expect(claudeLogin()).resolves.toEqual({ ok: false, error: text });
    expect(useClaudeLoginStore.getState()).toMatchObject({ active: false, error: text });
    expect(requests.some((r) => r.url.endsWith("/diagnostics"))).toBe(false);
  });

  it.each([
    ["one JSON object, failed with a text", { ok: false, error: "Browser closed" }, { ok: false, error: "Browser closed" }],
    ["one JSON object, failed without a text", { ok: false }, { ok: false, error: CLAUDE_LOGIN_TEXT.resultFailed }],
    ["one JSON object, signed in", SIGNED_IN, SIGNED_IN],
  ])("reads a reply that is %s", async (_label, reply, want) => {
    serve({ login: () => json(reply) });
    await expect(claudeLogin()).resolves.toEqual(want);
  });

  it.each([
    ["an invalid result", (req: RecordedRequest) => ndjson(req, [resultLine({ ok: true, auth: { loggedIn: false } })])],
    ["a result whose ok is not a boolean", (req: RecordedRequest) => ndjson(req, [resultLine({ ok: "yes" })])],
    ["a line over 64 KiB", (req: RecordedRequest) => ndjson(req, [JSON.stringify({ type: "note", pad: "x".repeat(70_000) }) + "\n", resultLine(SIGNED_IN)])],
    ["an unterminated remainder over 64 KiB", (req: RecordedRequest) => ndjson(req, ['{"type":"note","pad":"' + "x".repeat(40_000), "x".repeat(40_000)], true)],
    ["a refused address", (req: RecordedRequest) => ndjson(req, [urlLine("https://evil.example/oauth/authorize?x=1"), resultLine(SIGNED_IN)])],
    ["a malformed attempt id", (req: RecordedRequest) => ndjson(req, [urlLine(GOOD_URL, "../../x"), resultLine(SIGNED_IN)])],
    ["an end without a result", (req: RecordedRequest) => ndjson(req, [urlLine(), "not json\n", "\n"])],
    ["a network failure", () => {
      throw new TypeError("Failed to fetch");
    }],
  ])("a broken attempt (%s) is checked against diagnostics", async (_label, login) => {
    serve({ login, diagnostics: () => json({ claude_auth: { loggedIn: false } }) });
    await expect(claudeLogin()).resolves.toEqual({ ok: false, error: CLAUDE_LOGIN_TEXT.interrupted });
    expect(useClaudeLoginStore.getState()).toMatchObject({ active: false, url: null, error: CLAUDE_LOGIN_TEXT.interrupted });
  });

  it("a broken attempt counts as success when diagnostics say signed in", async () => {
    const auth = { loggedIn: true, email: "me@example.com" };
    serve({ login: (req) => ndjson(req, [urlLine()]), diagnostics: () => json({ claude_auth: auth }) });
    await expect(claudeLogin()).resolves.toEqual({ ok: true, auth });
    expect(useClaudeLoginStore.getState().error).toBeNull();
  });

  it.each([
    ["an error status", () => json({ detail: "x" }, 500)],
    ["HTML", () => new Response("<html></html>", { status: 200 })],
  ])("diagnostics answering %s means the service is unreachable", async (_label, diagnostics) => {
    serve({ login: (req) => ndjson(req, []), diagnostics });
    await expect(claudeLogin()).resolves.toEqual({ ok: false, error: CLAUDE_LOGIN_TEXT.unreachable });
  });

  it("times out after 135 s and says so", async () => {
    vi.useFakeTimers();
    serve({ login: (req) => ndjson(req, [urlLine()], true) });
    const running = claudeLogin();
    await vi.advanceTimersByTimeAsync(134_000);
    expect(useClaudeLoginStore.getState().active).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    await expect(running).resolves.toEqual({ ok: false, error: CLAUDE_LOGIN_TEXT.timedOut });
  });

  it("allows one sign-in at a time and a cancel ends it without an error to show", async () => {
    serve({ login: (req) => ndjson(req, [urlLine()], true) });
    const first = claudeLogin();
    await expect(claudeLogin()).resolves.toEqual({ ok: false, error: CLAUDE_LOGIN_TEXT.alreadyRunning });
    await vi.waitFor(() => expect(useClaudeLoginStore.getState().url).toBe(GOOD_URL));
    useClaudeLoginStore.getState().cancel();
    await expect(first).resolves.toEqual({ ok: false, error: CLAUDE_LOGIN_TEXT.canceled });
    expect(useClaudeLoginStore.getState()).toMatchObject({ active: false, url: null, error: null });
    // And a new one may start.
    serve({ login: () => json(SIGNED_IN) });
    await expect(claudeLogin()).resolves.toEqual(SIGNED_IN);
  });

  it("dismiss clears a kept failure", async () => {
    serve({ login: () => new Response("", { status: 504 }) });
    await claudeLogin();
    expect(useClaudeLoginStore.getState().error).toBe(CLAUDE_LOGIN_TEXT.gatewayTimeout);
    dismissClaudeLogin();
    expect(useClaudeLoginStore.getState().error).toBeNull();
  });
});
