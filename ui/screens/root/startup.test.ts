import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runStartup, StartupCancelled, type HealthRecord } from "./startup";

const health = (status: string, error: string | null = null): HealthRecord => ({ status, error, log_tail: [] });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function deps(overrides: Partial<Parameters<typeof runStartup>[0]> = {}) {
  return {
    backendHealth: vi.fn(async () => health("running")),
    getDiagnostics: vi.fn(async () => ({ deployment: "local" })),
    listAgents: vi.fn(async () => [{ slug: "ada" }]),
    ...overrides,
  };
}

describe("runStartup", () => {
  it("reads diagnostics and agents once the daemon runs, and also outside the shell", async () => {
    for (const reply of [health("running"), null]) {
      const d = deps({ backendHealth: vi.fn(async () => reply) });
      const out = await runStartup(d, { signal: new AbortController().signal });
      expect(out).toEqual({ kind: "ready", diagnostics: { deployment: "local" }, agents: [{ slug: "ada" }] });
    }
  });

  it("stops at once on a failed daemon, passing its record", async () => {
    const failed = health("failed", "Port 9410 is taken");
    const d = deps({ backendHealth: vi.fn(async () => failed) });
    await expect(runStartup(d, { signal: new AbortController().signal })).resolves.toEqual({
      kind: "backend-failed",
      health: failed,
    });
    expect(d.getDiagnostics).not.toHaveBeenCalled();
  });

  it("gives a daemon that stays starting 40 attempts a second apart", async () => {
    const d = deps({ backendHealth: vi.fn(async () => health("starting")) });
    let outcome: unknown;
    void runStartup(d, { signal: new AbortController().signal }).then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(38_900);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(200);
    expect(outcome).toEqual({ kind: "backend-failed", health: health("starting") });
    expect(d.getDiagnostics).not.toHaveBeenCalled();
  });

  it("reads the daemon as soon as it answers, not at the next whole attempt", async () => {
    let startedAt = 0;
    const d = deps({ backendHealth: vi.fn(async () => health(Date.now() - startedAt < 250 ? "starting" : "running")) });
    startedAt = Date.now();
    let outcome: unknown;
    void runStartup(d, { signal: new AbortController().signal }).then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(300);
    expect(d.getDiagnostics).toHaveBeenCalledTimes(1);
    expect(outcome).toEqual({ kind: "ready", diagnostics: { deployment: "local" }, agents: [{ slug: "ada" }] });
  });

  it("retries a failed fetch and succeeds when the daemon answers later", async () => {
    let calls = 0;
    const d = deps({
      listAgents: vi.fn(async () => {
        calls++;
        if (calls < 3) throw new Error("connection refused");
        return [];
      }),
    });
    let outcome: unknown;
    void runStartup(d, { signal: new AbortController().signal }).then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(2000);
    expect(outcome).toEqual({ kind: "ready", diagnostics: { deployment: "local" }, agents: [] });
  });

  it("counts a daemon that never answers as failed attempts and ends on the recovery screen", async () => {
    const d = deps({ getDiagnostics: vi.fn(() => new Promise<never>(() => {})) });
    let outcome: unknown;
    void runStartup(d, { signal: new AbortController().signal, fetchLimitMs: 5000 }).then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(40 * 6000);
    expect(d.getDiagnostics).toHaveBeenCalledTimes(40);
    expect(outcome).toEqual({ kind: "backend-failed", health: health("running") });
  });

  it("stops scheduling when cancelled", async () => {
    const ctl = new AbortController();
    const d = deps({ backendHealth: vi.fn(async () => health("starting")) });
    const run = runStartup(d, { signal: ctl.signal });
    const settled = expect(run).rejects.toBeInstanceOf(StartupCancelled);
    await vi.advanceTimersByTimeAsync(550);
    ctl.abort();
    await settled;
    const asked = vi.mocked(d.backendHealth).mock.calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(d.backendHealth).toHaveBeenCalledTimes(asked);
  });
});
