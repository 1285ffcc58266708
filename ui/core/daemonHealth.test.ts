import { beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { BackendHealth } from "./api/types";
import { DaemonHealth, SILENT_RUNNING_ROUNDS, checkDelay, isUnreachableError, type DaemonStateKind } from "./daemonHealth";
import { ApiError } from "./api/base";
import { manualClock, type ManualClock } from "./testing/manualClock";

const health = (status: BackendHealth["status"], error: string | null = null, log_tail: string[] = []): BackendHealth => ({ status, error, log_tail });

/** Lets the looks under way (a ping, a health reply) finish. */
async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

let clock: ManualClock;
let up: boolean;
let shell: BackendHealth | null;
let watch: DaemonHealth;
let ping: Mock<() => Promise<boolean>>;
let ask: Mock<() => Promise<BackendHealth | null>>;
let events: string[];

beforeEach(() => {
  clock = manualClock();
  up = true;
  shell = health("running");
  ping = vi.fn(async () => up);
  ask = vi.fn(async () => shell);
  watch = new DaemonHealth({ ping, health: ask, clock, log: { info: () => {}, warn: () => {}, error: () => {} } });
  events = [];
  watch.onLost(() => events.push("lost"));
  watch.onBack(() => events.push("back"));
});

const kind = (): DaemonStateKind => watch.state.kind;

async function advance(ms: number): Promise<void> {
  // Step through the looks one timer at a time, so each finishes before the next is due.
  const end = clock.now() + ms;
  while (clock.now() < end) {
    clock.advance(Math.min(100, end - clock.now()));
    await flush();
  }
}

describe("the daemon watch", () => {
  it("a suspicion the daemon answers at once is no outage: nobody is told, the shell is not asked", async () => {
    watch.suspect();
    expect(kind()).toBe("checking");
    await flush();
    expect(kind()).toBe("ok");
    expect(events).toEqual([]);
    expect(ask).not.toHaveBeenCalled();
    expect(clock.pending()).toBe(0);
  });

  it.each([
    ["no shell to ask", null, "unreachable"],
    ["the shell restarting it", health("starting"), "restarting"],
    ["the shell giving up", health("failed", "Tamsel's engine stopped unexpectedly", ["Traceback"]), "failed"],
    ["the shell saying it runs", health("running"), "restarting"],
  ] as const)("a daemon that does not answer, with %s, is %s; its turns are lost once", async (_what, reply, state) => {
    up = false;
    shell = reply;
    watch.suspect();
    await flush();
    expect(kind()).toBe(state);
    expect(events).toEqual(["lost"]);
    if (state === "failed") expect(watch.state).toEqual({ kind: "failed", health: reply });
    watch.suspect(); // more failures of the same outage change nothing
    await advance(3_000);
    expect(events).toEqual(["lost"]);
  });

  it("a shell that keeps saying the daemon runs while the page cannot reach it ends in unreachable, not restarting", async () => {
    up = false;
    watch.suspect();
    await flush();
    expect(kind()).toBe("restarting");
    await advance(500 * (SILENT_RUNNING_ROUNDS - 2));
    expect(kind()).toBe("restarting");
    await advance(500);
    expect(kind()).toBe("unreachable");
  });

  it("follows the shell's restart and says the daemon is back the moment it answers, then rests", async () => {
    up = false;
    shell = health("starting");
    watch.suspect();
    await flush();
    expect(kind()).toBe("restarting");
    await advance(1_500);
    expect(kind()).toBe("restarting");
    up = true;
    shell = health("running");
    await advance(500);
    expect(kind()).toBe("ok");
    expect(events).toEqual(["lost", "back"]);
    const looks = ping.mock.calls.length;
    await advance(60_000);
    expect(ping.mock.calls.length).toBe(looks);
    expect(clock.pending()).toBe(0);
  });

  it("looks every 500 ms at first, every 2 s after 10 s, every 10 s after 2 minutes", async () => {
    up = false;
    shell = null;
    watch.suspect();
    await flush();
    const looksDuring = async (ms: number) => {
      const before = ping.mock.calls.length;
      await advance(ms);
      return ping.mock.calls.length - before;
    };
    expect(await looksDuring(9_900)).toBe(19);
    await advance(100);
    expect(await looksDuring(110_000)).toBe(55);
    await advance(10_000);
    expect(await looksDuring(100_000)).toBe(10);
    expect([checkDelay(0), checkDelay(10_000), checkDelay(120_000)]).toEqual([500, 2_000, 10_000]);
  });

  it("an answer from anywhere ends the outage at once, and a look still under way has nothing more to say", async () => {
    up = false;
    shell = health("starting");
    watch.suspect();
    await flush();
    let answerShell!: (h: BackendHealth) => void;
    ask.mockImplementationOnce(() => new Promise<BackendHealth>((resolve) => (answerShell = resolve)));
    await advance(500); // a look now waits for the shell
    watch.answered(); // a socket opened meanwhile
    expect(kind()).toBe("ok");
    answerShell(health("failed", "late"));
    await flush();
    expect(kind()).toBe("ok");
    expect(events).toEqual(["lost", "back"]);
  });

  it("after the shell gave up, Retry looks again at once: back when it answers, failed again with the new reason when not", async () => {
    up = false;
    shell = health("failed", "first reason");
    watch.suspect();
    await flush();
    expect(watch.state).toEqual({ kind: "failed", health: shell });
    shell = health("failed", "second reason", ["line"]);
    watch.retry();
    await flush();
    expect(watch.state).toEqual({ kind: "failed", health: health("failed", "second reason", ["line"]) });
    up = true;
    watch.retry();
    await flush();
    expect(kind()).toBe("ok");
    expect(events).toEqual(["lost", "back"]);
  });

  it("a ping or a shell call that throws counts as no answer", async () => {
    ping.mockRejectedValue(new Error("boom"));
    ask.mockRejectedValue(new Error("bridge gone"));
    watch.suspect();
    await flush();
    expect(kind()).toBe("unreachable");
  });
});

describe("isUnreachableError", () => {
  it.each([
    [new TypeError("Failed to fetch"), true],
    [new ApiError(500, "boom"), true],
    [new ApiError(503, ""), true],
    [new ApiError(401, "missing or invalid token"), false],
    [new ApiError(404, "no such agent"), false],
    [new Error("something else"), false],
    [new DOMException("The operation was aborted.", "AbortError"), false],
  ])("%s → %s", (err, want) => {
    expect(isUnreachableError(err)).toBe(want);
  });
});
