// The daemon's token reaches sockets in their address and requests in a
// header; neither may leave it in a console line or in an error a screen shows.
// Every way a socket or a request reports a failure is driven here with a
// failure text that carries the token, the way WebKit and fetch put the
// address they were given into their messages.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QuorAgentSocket } from "./agentSocket";
import { lenient, statusAndBody, strict, withFallback, type ApiRequest } from "./api/request";
import { resetTokenState } from "./api/token";
import { RoomSocket } from "./rooms/roomSocket";
import { fakeBridge, fakeFetch, json, removeBridge, textReply } from "./testing/fakeFetch";

const TOKEN = "s3cr3t/+tok";
const ENCODED = encodeURIComponent(TOKEN);

/** A WebSocket that refuses its address the way a browser does: quoting it. */
class RefusingWebSocket {
  constructor(url: string) {
    throw new SyntaxError(`Failed to construct 'WebSocket': The URL '${url}' is invalid.`);
  }
}

/** A WebSocket that opens at once and fails every send, naming its address. */
class FailingSendWebSocket {
  static last: FailingSendWebSocket | null = null;
  readyState = 0;
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onclose: ((e: { code: number; reason: string }) => void) | null = null;
  constructor(readonly url: string) {
    FailingSendWebSocket.last = this;
  }
  send() {
    throw new Error(`InvalidStateError: send on ${this.url} after close`);
  }
  close() {}
}

let lines: unknown[][];

/** Everything written to the console, each argument in its text form. */
const logged = () => lines.map((args) => args.map((a) => (a instanceof Error ? `${a.message} ${a.stack ?? ""}` : String(a))).join(" "));

function expectNoToken(texts: string[]) {
  for (const text of texts) {
    expect(text).not.toContain(TOKEN);
    expect(text).not.toContain(ENCODED);
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  resetTokenState();
  fakeBridge(() => TOKEN);
  lines = [];
  for (const level of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void lines.push(args));
  }
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("sockets keep the token out of their logs and errors", () => {
  it.each([
    ["an agent chat", () => new QuorAgentSocket("scout", "desk-0123456789ab")],
    ["a room stream", () => new RoomSocket("room-1")],
  ])("%s whose address the browser refuses", async (_name, make) => {
    fakeFetch(() => json({ status: "running" }));
    vi.stubGlobal("WebSocket", RefusingWebSocket);
    const socket = make();
    const failure = await socket.connect().then(
      () => "connected",
      (e: Error) => e.message,
    );
    expect(failure).toMatch(/^Failed to create WebSocket for /);
    // The address is still there to read, with the token taken out.
    expect(failure).toContain("token=[token]");
    expectNoToken([failure, ...logged()]);
  });

  it("a send that fails on an open agent chat", async () => {
    fakeFetch(() => json({ status: "running" }));
    vi.stubGlobal("WebSocket", FailingSendWebSocket);
    const socket = new QuorAgentSocket("scout");
    const opening = socket.connect();
    await vi.advanceTimersByTimeAsync(0);
    const ws = FailingSendWebSocket.last!;
    expect(ws.url).toContain(ENCODED);
    ws.readyState = 1;
    ws.onopen?.(new Event("open"));
    await opening;
    expect(socket.send("hello")).toBe(false);
    expect(logged().some((line) => line.includes("send failed"))).toBe(true);
    expectNoToken(logged());
  });
});

describe("requests keep the token out of their logs and errors", () => {
  const req: ApiRequest = { method: "GET", path: "/agents" };
  const echo = `upstream said: Authorization: Bearer ${TOKEN} (${ENCODED})`;

  it.each([
    ["strict, an error body that echoes the token", () => strict(req)],
    ["lenient, a network failure that names it", () => lenient(req)],
    ["status and body, a network failure", () => statusAndBody(req)],
    ["fallback, a network failure", () => withFallback(req, { ok: false })],
  ])("%s", async (name, run) => {
    const { requests } = fakeFetch(() => {
      if (name.startsWith("strict")) return textReply(echo, 500);
      throw new TypeError(`NetworkError when attempting to fetch resource. ${echo}`);
    });
    const outcome = await run().then(
      (value) => JSON.stringify(value) ?? "",
      (e: Error & { detail?: string }) => `${e.message} ${e.detail ?? ""}`,
    );
    // The token did go out, in the header where it belongs.
    expect(requests[0].headers.get("Authorization")).toBe(`Bearer ${TOKEN}`);
    expectNoToken([outcome, ...logged()]);
  });
});
