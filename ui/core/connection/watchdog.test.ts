import { beforeEach, describe, expect, it } from "vitest";
import { manualClock, type ManualClock } from "../testing/manualClock";
import { ANSWERED_GRACE_MS, RUNNING_TOOL_EXEMPTION_MS, WATCHDOG_WINDOW_MS, Watchdog, type WatchdogProbe } from "./watchdog";

interface ChatState {
  awaiting: boolean;
  reconnecting: boolean;
  permission: boolean;
  tool: boolean;
  answeredAt: number | null;
  gaveUp: number;
}

let clock: ManualClock;
let chat: ChatState;
let dog: Watchdog;

beforeEach(() => {
  clock = manualClock();
  chat = { awaiting: true, reconnecting: false, permission: false, tool: false, answeredAt: null, gaveUp: 0 };
  dog = new Watchdog(clock, probeOf(chat));
});

function probeOf(state: ChatState): WatchdogProbe {
  return {
    awaitingReply: () => state.awaiting,
    reconnecting: () => state.reconnecting,
    permissionPending: () => state.permission,
    toolRunning: () => state.tool,
    answeredAt: () => state.answeredAt,
    dropAnswered: () => (state.answeredAt = null),
    giveUp: () => (state.gaveUp += 1),
  };
}

describe("the watchdog", () => {
  it("gives up exactly one window after the last frame, and only once", () => {
    dog.start();
    clock.advance(30_000);
    dog.noteFrame();
    clock.advance(WATCHDOG_WINDOW_MS - 1);
    expect(chat.gaveUp).toBe(0);
    clock.advance(1);
    expect(chat.gaveUp).toBe(1);
    expect(dog.active).toBe(false);
    clock.advance(10 * WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(1);
    expect(clock.pending()).toBe(0);
  });

  it("a stream of frames moves the deadline without setting a timer per frame", () => {
    let timersSet = 0;
    const counted = { ...clock, setTimeout: (run: () => void, ms: number) => (timersSet++, clock.setTimeout(run, ms)) };
    dog = new Watchdog(counted, probeOf(chat));
    dog.start();
    for (let i = 0; i < 5_000; i++) {
      clock.advance(20);
      dog.noteFrame();
    }
    // 100 s of frames: the first timer, then one more each time it went off early.
    expect(timersSet).toBeLessThanOrEqual(3);
    expect(clock.pending()).toBe(1);
    clock.advance(WATCHDOG_WINDOW_MS - 1);
    expect(chat.gaveUp).toBe(0);
    clock.advance(1);
    expect(chat.gaveUp).toBe(1);
    // A retry's longer wait followed by a plain frame brings the deadline back in.
    dog.start();
    dog.noteFrame(30_000);
    dog.noteFrame();
    clock.advance(WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(2);
  });

  it("adds the wait a retrying provider announces, and ignores a negative one", () => {
    dog.start();
    dog.noteFrame(5_000);
    clock.advance(WATCHDOG_WINDOW_MS + 4_999);
    expect(chat.gaveUp).toBe(0);
    clock.advance(1);
    expect(chat.gaveUp).toBe(1);

    dog.start();
    dog.noteFrame(-5_000);
    clock.advance(WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(2);
  });

  it("frames without a watched turn start nothing", () => {
    dog.noteFrame();
    clock.advance(10 * WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(0);
    expect(dog.active).toBe(false);
  });

  it("forgets the turn quietly when no reply is awaited any more", () => {
    dog.start();
    chat.awaiting = false;
    clock.advance(WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(0);
    expect(dog.active).toBe(false);
  });

  it.each([
    ["the socket reconnects", (c: ChatState) => (c.reconnecting = true)],
    ["a permission question waits", (c: ChatState) => (c.permission = true)],
  ])("waits as long as %s", (_label, hold) => {
    dog.start();
    hold(chat);
    clock.advance(20 * WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(0);
    chat.reconnecting = chat.permission = false;
    clock.advance(WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(1);
  });

  it("holds off for a running tool for 600,000 ms from the first silent deadline", () => {
    dog.start();
    chat.tool = true;
    // The exemption starts when the first deadline passes with the tool running.
    clock.advance(WATCHDOG_WINDOW_MS + RUNNING_TOOL_EXEMPTION_MS - 1);
    expect(chat.gaveUp).toBe(0);
    clock.advance(WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(1);
  });

  it("a frame restarts the running-tool exemption", () => {
    dog.start();
    chat.tool = true;
    clock.advance(WATCHDOG_WINDOW_MS + RUNNING_TOOL_EXEMPTION_MS - WATCHDOG_WINDOW_MS);
    dog.noteFrame();
    clock.advance(RUNNING_TOOL_EXEMPTION_MS);
    expect(chat.gaveUp).toBe(0);
  });

  it("waits up to 300,000 ms after an answer, then drops the marker and gives up", () => {
    dog.start();
    chat.answeredAt = clock.now();
    clock.advance(ANSWERED_GRACE_MS - 1);
    expect(chat.gaveUp).toBe(0);
    clock.advance(WATCHDOG_WINDOW_MS);
    expect(chat.answeredAt).toBeNull();
    expect(chat.gaveUp).toBe(1);
  });

  it("is paused while the socket is away and gets a fresh window when it is back", () => {
    dog.start();
    clock.advance(50_000);
    dog.pause();
    clock.advance(5 * WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(0);
    expect(dog.active).toBe(true);
    dog.resume();
    clock.advance(WATCHDOG_WINDOW_MS - 1);
    expect(chat.gaveUp).toBe(0);
    clock.advance(1);
    expect(chat.gaveUp).toBe(1);
  });

  it("re-arming after a pause fires at once for a deadline that has passed", () => {
    dog.start();
    dog.pause();
    clock.advance(2 * WATCHDOG_WINDOW_MS);
    dog.arm();
    clock.advance(0);
    expect(chat.gaveUp).toBe(1);
  });

  it("stop cancels the timer", () => {
    dog.start();
    dog.stop();
    expect(clock.pending()).toBe(0);
    clock.advance(2 * WATCHDOG_WINDOW_MS);
    expect(chat.gaveUp).toBe(0);
  });
});
