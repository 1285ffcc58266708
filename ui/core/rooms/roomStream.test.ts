import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetTokenState } from "../api/token";
import { manualClock } from "../testing/manualClock";
import { fakeBridge, fakeFetch, json, removeBridge } from "../testing/fakeFetch";
import { createChatStore } from "../store";
import { ActiveRoomStream, type RoomStreamSocket } from "./activeStream";
import { RoomListPoll } from "./listPoll";
import type { RoomStreamFrame } from "./roomFrames";
import { RoomSocket } from "./roomSocket";

class FakeWebSocket {
  static instances: FakeWebSocket[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((e: { code: number; reason: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeWebSocket.instances.push(this);
  }
  close() {}
  open() {
    this.onopen?.();
  }
  drop(code: number, reason = "") {
    this.onclose?.({ code, reason });
  }
}

const last = () => FakeWebSocket.instances[FakeWebSocket.instances.length - 1];
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("RoomSocket", () => {
  let probe: () => Response | Promise<Response>;
  let info: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.useFakeTimers();
    resetTokenState();
    FakeWebSocket.instances = [];
    vi.stubGlobal("WebSocket", FakeWebSocket);
    fakeBridge(() => "tok");
    probe = () => json({ id: "r 1" });
    info = vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    removeBridge();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("streams the encoded room with the token and probes the room when closed with 4004", async () => {
    const { requests } = fakeFetch(() => probe());
    const socket = new RoomSocket("r 1");
    const opening = socket.connect();
    await settle();
    expect(last().url).toBe("ws://127.0.0.1:9410/conversations/r%201/stream?token=tok");
    last().open();
    await opening;
    const gone = vi.fn();
    socket.onNotFound(gone);
    probe = () => json({ detail: "room 'r 1' not found" }, 404);
    last().drop(4004, "room deleted");
    await settle();
    expect(requests.map((r) => [r.url, r.headers.get("Authorization")])).toEqual([["http://127.0.0.1:9410/conversations/r%201", "Bearer tok"]]);
    expect([socket.notFound, gone.mock.calls.length]).toEqual([true, 1]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it("fails a first connect to a missing room with its text", async () => {
    fakeFetch(() => json({}, 404));
    const socket = new RoomSocket("r9");
    const opening = socket.connect();
    await settle();
    last().drop(4004);
    await expect(opening).rejects.toThrow("Room 'r9' not found");
  });

  it.each([
    ["a server error", () => json({}, 500)],
    ["no answer at all", () => Promise.reject(new TypeError("network down"))],
  ])("takes %s from the probe as a room that exists and reconnects quietly", async (_name, answer) => {
    fakeFetch(() => answer());
    vi.spyOn(Math, "random").mockReturnValue(0);
    const socket = new RoomSocket("r2");
    const opening = socket.connect();
    await settle();
    last().drop(1006, "refused");
    await expect(opening).rejects.toThrow("Connection closed before open: refused");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(FakeWebSocket.instances).toHaveLength(2);
    expect(socket.notFound).toBe(false);
    expect(info).not.toHaveBeenCalled();
  });
});

class FakeRoomSocket implements RoomStreamSocket {
  frame: ((f: RoomStreamFrame) => void) | null = null;
  connected: (() => void) | null = null;
  notFound: (() => void) | null = null;
  closed = false;
  constructor(readonly roomId: string) {}
  onFrame(l: (f: RoomStreamFrame) => void) {
    this.frame = l;
    return () => {};
  }
  onConnect(l: () => void) {
    this.connected = l;
    return () => {};
  }
  onDisconnect() {
    return () => {};
  }
  onNotFound(l: () => void) {
    this.notFound = l;
    return () => {};
  }
  connect() {
    return Promise.reject(new Error("first connect failed"));
  }
  close() {
    this.closed = true;
  }
}

describe("the active room's stream", () => {
  it("follows the active room, one stream at a time, and a missing room closes its tab", () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const { store } = createChatStore();
    const sockets: FakeRoomSocket[] = [];
    const stream = new ActiveRoomStream(store, (id) => {
      const s = new FakeRoomSocket(id);
      sockets.push(s);
      return s;
    });
    store.getState().syncRooms([{ id: "r1", kind: "agents", status: "open", participants: [] }, { id: "r2", kind: "agents", status: "open", participants: [] }]);
    stream.start();
    expect(sockets).toHaveLength(0);
    store.getState().setActiveRoom("r1");
    sockets[0].connected?.();
    expect(stream.view.getState().roomConnected).toBe(true);
    sockets[0].frame?.({ type: "room_message", message: { seq: 1, sender: "agent:a", kind: "text", body: "hi" } });
    store.getState().setActiveRoom("r2");
    expect([sockets[0].closed, sockets[1].roomId, stream.view.getState().roomConnected]).toEqual([true, "r2", false]);
    // A late frame of the old stream is not applied.
    sockets[0].frame?.({ type: "room_message", message: { seq: 2, sender: "agent:a", kind: "text", body: "late" } });
    expect(store.getState().roomTranscripts.r1).toHaveLength(1);
    sockets[1].notFound?.();
    expect([store.getState().activeRoomId, store.getState().roomTabs, sockets[1].closed]).toEqual([null, ["r1"], true]);
    stream.stop();
    vi.restoreAllMocks();
  });
});

describe("the room list poll", () => {
  const flush = () => new Promise((r) => setTimeout(r, 0));

  async function timesOfRequests(replies: unknown[][], advance: number) {
    const clock = manualClock();
    const t0 = clock.now();
    const calls: number[] = [];
    const poll = new RoomListPoll({
      clock,
      listConversations: async () => {
        calls.push(clock.now() - t0);
        const reply = replies[Math.min(calls.length - 1, replies.length - 1)];
        if (reply === FAIL) throw new Error("daemon away");
        return reply;
      },
      syncRooms: () => {},
    });
    poll.start();
    for (let t = 0; t < advance; t += 1_000) {
      await flush();
      clock.advance(1_000);
    }
    poll.stop();
    return calls;
  }

  const FAIL: unknown[] = [];
  const quiet = [{ id: "r1", kind: "agents", status: "closed" }, { id: "g", kind: "group", status: "open", busy: false }];
  const busyGroup = [{ id: "g", kind: "group", status: "open", busy: true }];
  const openRoom = [{ id: "r1", kind: "agents", status: "open" }];

  it.each([
    ["all quiet: 3 s first, then doubling to 30 s", [quiet], [0, 3_000, 9_000, 21_000, 45_000, 75_000, 105_000]],
    ["an open agent room keeps 3 s", [openRoom], [0, 3_000, 6_000, 9_000, 12_000]],
    ["a busy group keeps 3 s, then quiet backs off", [busyGroup, busyGroup, quiet], [0, 3_000, 6_000, 12_000, 24_000]],
    ["a failed request backs off like a quiet list", [FAIL], [0, 3_000, 9_000, 21_000]],
  ])("%s", async (_name, replies, times) => {
    const calls = await timesOfRequests(replies, times[times.length - 1] + 1_000);
    expect(calls).toEqual(times);
  });

  it("never starts a request while the previous one runs", async () => {
    const clock = manualClock();
    let calls = 0;
    const poll = new RoomListPoll({ clock, listConversations: () => (calls++, new Promise(() => {})), syncRooms: () => {} });
    poll.start();
    clock.advance(120_000);
    await flush();
    expect([calls, clock.pending()]).toEqual([1, 0]);
    poll.stop();
  });
});
