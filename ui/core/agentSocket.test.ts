import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QuorAgentSocket } from "./agentSocket";
import { resetTokenState } from "./api/token";
import { fakeBridge, fakeFetch, json, removeBridge } from "./testing/fakeFetch";

class FakeWebSocket {
  static instances: FakeWebSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  closedByClient = false;
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onclose: ((e: { code: number; reason: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeWebSocket.instances.push(this);
  }
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.closedByClient = true;
    this.readyState = 3;
  }
  // Test side.
  open() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  receive(data: unknown) {
    this.onmessage?.({ data });
  }
  drop(code = 1006, reason = "") {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
}

const last = () => FakeWebSocket.instances[FakeWebSocket.instances.length - 1];
/** Lets pending promise callbacks (token lookup, status probe) run. */
const settle = () => vi.advanceTimersByTimeAsync(0);

let agentStatus: () => Response;
let info: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

function reconnectDelays(): number[] {
  return info.mock.calls
    .map((c: unknown[]) => /reconnect attempt \d+ in (\d+)ms/.exec(String(c[1]))?.[1])
    .filter(Boolean)
    .map(Number);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetTokenState();
  FakeWebSocket.instances = [];
  vi.stubGlobal("WebSocket", FakeWebSocket);
  fakeBridge(() => "tok");
  agentStatus = () => json({ status: "running" });
  fakeFetch(() => agentStatus());
  info = vi.spyOn(console, "info").mockImplementation(() => {});
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(Math, "random").mockReturnValue(0.5);
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function connected(socket: QuorAgentSocket) {
  const opening = socket.connect();
  await settle();
  last().open();
  await opening;
  return last();
}

describe("QuorAgentSocket addresses", () => {
  it.each([
    ["scout", "main", "ws://127.0.0.1:9410/agents/scout/chat?session_slug=main"],
    ["scout", "desk-0123456789ab", "ws://127.0.0.1:9410/agents/scout/chat?session_slug=desk-0123456789ab"],
    ["a b/c", "x&y=z #", "ws://127.0.0.1:9410/agents/a%20b%2Fc/chat?session_slug=x%26y%3Dz%20%23"],
    ["scout", "", "ws://127.0.0.1:9410/agents/scout/chat?session_slug=main"],
  ])("agent %j session %j", (slug, session, url) => {
    expect(new QuorAgentSocket(slug, session).url).toBe(url);
  });

  it("attaches the token and probes the encoded status address", async () => {
    const { requests } = fakeFetch(() => json({ status: "stopped" }));
    const socket = new QuorAgentSocket("a b");
    const opening = socket.connect();
    await settle();
    expect(last().url).toBe("ws://127.0.0.1:9410/agents/a%20b/chat?session_slug=main&token=tok");
    last().drop(1006);
    await expect(opening).rejects.toThrow("Agent 'a b' is not running");
    expect(requests[0].url).toBe("http://127.0.0.1:9410/agents/a%20b/status");
    expect(requests[0].headers.get("Authorization")).toBe("Bearer tok");
  });
});

describe("QuorAgentSocket traffic", () => {
  it("resolves on open and notifies connect listeners", async () => {
    const socket = new QuorAgentSocket("scout");
    const order: string[] = [];
    socket.onConnect(() => order.push("connect"));
    const opening = socket.connect().then(() => order.push("resolved"));
    expect(socket.connecting).toBe(true);
    await settle();
    last().open();
    await opening;
    expect([...order].sort()).toEqual(["connect", "resolved"]);
    expect(socket.connected).toBe(true);
    expect(socket.connecting).toBe(false);
  });

  it("delivers frames in order, drops bad ones, and survives a failing listener", async () => {
    const socket = new QuorAgentSocket("scout");
    const seen: unknown[] = [];
    socket.onFrame(() => {
      throw new Error("listener bug");
    });
    socket.onFrame((f) => seen.push(f));
    const ws = await connected(socket);
    ws.receive("{not json");
    ws.receive('{"event_type":"FromTheFuture"}');
    ws.receive('{"event_type":"TextDelta","text":"Hel"}');
    ws.receive('{"type":"turn_result","response":"Hello"}');
    expect(seen).toEqual([
      { event_type: "TextDelta", text: "Hel" },
      { type: "turn_result", response: "Hello" },
    ]);
    expect(warn).toHaveBeenCalledWith("[quorGateway:scout]", "parse error", expect.any(String));
    expect(vi.mocked(console.error).mock.calls[0].slice(0, 2)).toEqual(["[quorGateway:scout]", "frame handler error"]);
  });

  it("sends the outgoing frame only when open, and never throws", async () => {
    const socket = new QuorAgentSocket("scout", "desk-0123456789ab");
    expect(socket.send("early")).toBe(false);
    const opening = socket.connect();
    expect(socket.send("while connecting")).toBe(false);
    await settle();
    last().open();
    await opening;
    socket.send("hi", "desk-0123456789ab", [{ inbox: "f.txt", filename: "notes.txt", mime_type: "text/plain" }]);
    socket.send("/status");
    socket.send("x", null, []);
    expect(last().sent.map((s) => JSON.parse(s))).toEqual([
      { message: "hi", session_slug: "desk-0123456789ab", attachments: [{ inbox: "f.txt", filename: "notes.txt", mime_type: "text/plain" }] },
      { message: "/status" },
      { message: "x" },
    ]);
    socket.close();
    expect(() => socket.send("late")).not.toThrow();
    expect(last().sent).toHaveLength(3);
    expect(warn.mock.calls.filter((c: unknown[]) => c[0] === "[quorGateway:scout]" && c[1] === "send skipped — not connected")).toHaveLength(3);
  });
});

describe("QuorAgentSocket drops and reconnects", () => {
  it("backs off 1, 2, 4, 8, 16 s then 30 s, each with its jitter", async () => {
    const socket = new QuorAgentSocket("scout");
    const disconnects: string[] = [];
    socket.onDisconnect((r) => disconnects.push(r));
    const ws = await connected(socket);
    ws.drop(1006, "");
    expect(disconnects).toEqual(["code 1006"]);
    expect(socket.isReconnecting).toBe(true);
    for (let i = 0; i < 7; i++) {
      await vi.advanceTimersByTimeAsync(reconnectDelays().at(-1)!);
      last().drop(1006); // the daemon is still away: closed before open
      await settle();
    }
    // Math.random() = 0.5 adds 10 %.
    expect(reconnectDelays()).toEqual([1100, 2200, 4400, 8800, 17600, 33000, 33000, 33000]);
  });

  it.each([
    [0, 30_000],
    [0.9999, 35_999],
  ])("with random %s the sixth wait is %i ms", async (r, want) => {
    vi.mocked(Math.random).mockReturnValue(r);
    const socket = new QuorAgentSocket("scout");
    (await connected(socket)).drop(1001, "going away");
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(reconnectDelays().at(-1)!);
      last().drop(1006);
      await settle();
    }
    expect(reconnectDelays()[5]).toBe(want);
  });

  it("calls reconnect listeners after the connect listeners when a reconnect opens", async () => {
    const socket = new QuorAgentSocket("scout");
    const events: string[] = [];
    socket.onConnect(() => events.push("connect"));
    socket.onReconnect(() => events.push("reconnect"));
    (await connected(socket)).drop(1006, "restart");
    await vi.advanceTimersByTimeAsync(1100);
    last().open();
    await settle();
    expect(events).toEqual(["connect", "connect", "reconnect"]);
    expect(socket.isReconnecting).toBe(false);
  });

  // What the status probe after a 4004 makes of the daemon's answer: only the
  // daemon can say the agent is not running; a daemon that does not answer
  // (or fails) says nothing about the agent, and a refused token is read again.
  it.each([
    ["says stopped", () => json({ status: "stopped" }), "not running"],
    ["answers 404", () => json({ detail: "no such agent" }, 404), "not running"],
    ["answers HTML", () => new Response("<html>", { status: 200 }), "not running"],
    ["says running", () => json({ status: "running" }), "drop"],
    ["answers 401", () => json({ detail: "missing or invalid token" }, 401), "drop"],
    ["answers 500", () => json({ detail: "x" }, 500), "unreachable"],
    ["answers 503", () => new Response("", { status: 503 }), "unreachable"],
    [
      "fails on the network",
      () => {
        throw new TypeError("Failed to fetch");
      },
      "unreachable",
    ],
  ])("4004 when the status probe %s: %s", async (_label, reply, outcome) => {
    agentStatus = reply;
    const socket = new QuorAgentSocket("scout");
    const notRunning = vi.fn();
    const unreachable = vi.fn();
    const disconnects: string[] = [];
    socket.onNotRunning(notRunning);
    socket.onUnreachable(unreachable);
    socket.onDisconnect((r) => disconnects.push(r));
    (await connected(socket)).drop(4004, "");
    await settle();
    expect(socket.notRunning).toBe(outcome === "not running");
    expect(notRunning).toHaveBeenCalledTimes(outcome === "not running" ? 1 : 0);
    expect(unreachable).toHaveBeenCalledTimes(outcome === "unreachable" ? 1 : 0);
    if (outcome === "not running") {
      expect(disconnects).toEqual([]);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(FakeWebSocket.instances).toHaveLength(1);
      // Only an explicit connect tries again.
      agentStatus = () => json({ status: "running" });
      await connected(socket);
      expect(socket.notRunning).toBe(false);
    } else {
      expect(disconnects).toEqual(["code 4004"]);
      expect(reconnectDelays()).toEqual([1100]);
      await vi.advanceTimersByTimeAsync(1100);
      expect(FakeWebSocket.instances).toHaveLength(2);
    }
  });

  it("keeps reconnecting on its schedule while the daemon is away, and never calls the agent not running", async () => {
    const socket = new QuorAgentSocket("scout");
    const notRunning = vi.fn();
    const unreachable = vi.fn();
    socket.onNotRunning(notRunning);
    socket.onUnreachable(unreachable);
    (await connected(socket)).drop(1006);
    agentStatus = () => {
      throw new TypeError("Failed to fetch");
    };
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(reconnectDelays().at(-1)!);
      last().drop(1006); // refused: closed before open
      await settle();
    }
    expect(reconnectDelays()).toEqual([1100, 2200, 4400, 8800, 17600]);
    expect(unreachable).toHaveBeenCalledTimes(4);
    expect(notRunning).not.toHaveBeenCalled();
    expect(socket.isReconnecting).toBe(true);
    // The daemon is back: the next opening connects.
    agentStatus = () => json({ status: "running" });
    await vi.advanceTimersByTimeAsync(17600);
    last().open();
    await settle();
    expect(socket.connected).toBe(true);
  });

  it("after a refused token the next opening asks the shell again and carries the new token", async () => {
    let token = "old-token";
    const bridge = fakeBridge(() => token);
    const socket = new QuorAgentSocket("scout");
    (await connected(socket)).drop(1006); // the daemon restarted and wrote a token of its own
    token = "new-token";
    agentStatus = () => json({ detail: "missing or invalid token" }, 401);
    await vi.advanceTimersByTimeAsync(1100);
    expect(last().url).toContain("token=old-token");
    last().drop(1006); // the upgrade was refused
    await settle();
    expect(socket.notRunning).toBe(false);
    await vi.advanceTimersByTimeAsync(reconnectDelays().at(-1)!);
    expect(last().url).toContain("token=new-token");
    last().open();
    await settle();
    expect(socket.connected).toBe(true);
    expect(bridge.mock.calls.filter((c) => c[0] === "quord_token")).toHaveLength(2);
  });

  it("a first connect that closes before open fails but retries by itself", async () => {
    const socket = new QuorAgentSocket("scout");
    const opening = socket.connect();
    await settle();
    last().drop(1006, "refused");
    await expect(opening).rejects.toThrow("Connection closed before open: refused");
    expect(reconnectDelays()).toEqual([1100]);
    await vi.advanceTimersByTimeAsync(1100);
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it("stops retrying when a reconnect finds the agent not running", async () => {
    const socket = new QuorAgentSocket("scout");
    (await connected(socket)).drop(1006);
    agentStatus = () => json({ status: "stopped" });
    await vi.advanceTimersByTimeAsync(1100);
    last().drop(1006);
    await settle();
    expect(info).toHaveBeenCalledWith("[quorGateway:scout]", "reconnect failed (not retrying):", expect.any(String));
    expect(socket.isReconnecting).toBe(false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it("an opening that hangs for 15 s fails through the normal path and retries", async () => {
    const socket = new QuorAgentSocket("scout");
    const opening = socket.connect();
    const failed = opening.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(socket.connecting).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(await failed).toBe("Connection closed before open: opening timed out");
    expect(FakeWebSocket.instances[0].closedByClient).toBe(true);
    expect(socket.connecting).toBe(false);
    expect(reconnectDelays()).toEqual([1100]);
  });
});

describe("QuorAgentSocket close and generations", () => {
  it("close during the token lookup aborts the connect and opens nothing", async () => {
    let giveToken!: (t: string) => void;
    fakeBridge(() => new Promise<string>((r) => (giveToken = r)));
    const socket = new QuorAgentSocket("scout");
    const opening = socket.connect();
    const failed = opening.catch((e: Error) => e.message);
    await settle();
    socket.close();
    expect(socket.connecting).toBe(false);
    expect(await failed).toBe("Connect aborted for agent scout");
    giveToken("tok");
    await settle();
    expect(FakeWebSocket.instances).toHaveLength(0);
  });

  it("close ends an open socket without a disconnect notice or reconnect", async () => {
    const socket = new QuorAgentSocket("scout");
    const disconnect = vi.fn();
    socket.onDisconnect(disconnect);
    const ws = await connected(socket);
    socket.close();
    expect(ws.closedByClient).toBe(true);
    expect(socket.connected).toBe(false);
    ws.drop(1000); // a late close event of the old socket
    await vi.advanceTimersByTimeAsync(60_000);
    expect(disconnect).not.toHaveBeenCalled();
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it("close cancels a waiting reconnect", async () => {
    const socket = new QuorAgentSocket("scout");
    (await connected(socket)).drop(1006);
    expect(socket.isReconnecting).toBe(true);
    socket.close();
    expect(socket.isReconnecting).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it("ignores a status answer that arrives after close", async () => {
    let answer!: (r: Response) => void;
    agentStatus = () => new Promise<Response>((r) => (answer = r)) as unknown as Response;
    const socket = new QuorAgentSocket("scout");
    const notRunning = vi.fn();
    socket.onNotRunning(notRunning);
    (await connected(socket)).drop(4004);
    await settle();
    socket.close();
    answer(json({ status: "stopped" }));
    await settle();
    expect(notRunning).not.toHaveBeenCalled();
    expect(socket.notRunning).toBe(false);
  });

  it("ignores a status answer from an older opening", async () => {
    let answer!: (r: Response) => void;
    agentStatus = () => new Promise<Response>((r) => (answer = r)) as unknown as Response;
    const socket = new QuorAgentSocket("scout");
    const notRunning = vi.fn();
    socket.onNotRunning(notRunning);
    const first = socket.connect().catch((e: Error) => e.message);
    await settle();
    last().drop(1006); // closed before open: the probe is now pending
    await settle();
    await connected(socket); // the user connects again meanwhile
    answer(json({ status: "stopped" }));
    await settle();
    expect(await first).toBe("Connect aborted for agent scout");
    expect(notRunning).not.toHaveBeenCalled();
    expect(socket.connected).toBe(true);
    expect(socket.notRunning).toBe(false);
  });

  it("a late close of a replaced socket does not disturb the new one", async () => {
    const socket = new QuorAgentSocket("scout");
    const disconnect = vi.fn();
    socket.onDisconnect(disconnect);
    const old = await connected(socket);
    await connected(socket);
    old.drop(1006);
    await settle();
    expect(disconnect).not.toHaveBeenCalled();
    expect(socket.connected).toBe(true);
  });

  it("keeps the token out of a creation failure", async () => {
    vi.stubGlobal(
      "WebSocket",
      class {
        constructor(url: string) {
          throw new SyntaxError(`The URL '${url}' is invalid`);
        }
      },
    );
    const socket = new QuorAgentSocket("scout");
    const message = await socket.connect().catch((e: Error) => e.message);
    expect(message).toMatch(/^Failed to create WebSocket for agent scout: /);
    expect(message).not.toContain("tok&");
    expect(message).not.toMatch(/token=tok\b/);
    expect(socket.connecting).toBe(false);
  });
});
