// The start-up series of the root screen: wait for the shell to report a usable
// daemon, then read the daemon's diagnostics and agents. Attempts run 1000 ms
// apart, at most 40 of them; while the shell says the daemon is starting, the
// health is looked at again every 100 ms within the attempt's second, so the
// first real screen follows the daemon's first answer, not the next attempt.

import { limitWait } from "../../core/timeLimit";
import type { Log } from "../../core/log";

export interface HealthRecord {
  status: string;
  error: string | null;
  log_tail: string[];
}

export const STARTUP_ATTEMPTS = 40;
export const STARTUP_INTERVAL_MS = 1000;
/** How soon a starting daemon's health is looked at again (the shell probes it on each look). */
export const STARTUP_PEEK_MS = 100;
/**
 * A daemon can accept a connection and then never answer. Each diagnostics and
 * agent read gets this long before the attempt counts as failed, so such a
 * daemon still ends the series with the recovery screen.
 */
export const STARTUP_FETCH_LIMIT_MS = 5000;

export interface StartupDeps<D, A> {
  backendHealth: () => Promise<HealthRecord | null>;
  getDiagnostics: () => Promise<D>;
  listAgents: () => Promise<A[]>;
}

export type StartupOutcome<D, A> =
  | { kind: "ready"; diagnostics: D; agents: A[] }
  | { kind: "backend-failed"; health: HealthRecord | null };

export class StartupCancelled extends Error {
  constructor() {
    super("start-up cancelled");
    this.name = "StartupCancelled";
  }
}

export class TimeLimitExceeded extends Error {
  constructor(what: string, ms: number) {
    super(`${what} did not answer within ${ms} ms`);
    this.name = "TimeLimitExceeded";
  }
}

function wait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) {
      reject(new StartupCancelled());
      return;
    }
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(new StartupCancelled());
    };
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

/** Settles like `work`, or fails with `TimeLimitExceeded` once `ms` have passed. */
export function withTimeLimit<T>(work: Promise<T>, ms: number, what: string): Promise<T> {
  return limitWait(work, ms, () => new TimeLimitExceeded(what, ms)).promise;
}

export interface StartupOptions {
  attempts?: number;
  intervalMs?: number;
  peekMs?: number;
  fetchLimitMs?: number;
  signal: AbortSignal;
  log?: Pick<Log, "warn">;
}

/** Waits out an attempt's interval, or less: until a look at the health says the daemon no longer starts. */
async function untilStarted<D, A>(deps: StartupDeps<D, A>, interval: number, peek: number, signal: AbortSignal): Promise<void> {
  const deadline = Date.now() + interval;
  while (Date.now() < deadline) {
    await wait(Math.min(peek, deadline - Date.now()), signal);
    if (Date.now() >= deadline) return;
    const health = await deps.backendHealth().catch(() => null);
    if (signal.aborted) throw new StartupCancelled();
    if (health?.status !== "starting") return;
  }
}

/**
 * Runs one series of start-up attempts. Resolves with the daemon's data, or
 * with the failure (and the last health record) when the daemon failed or the
 * attempts ran out; rejects with `StartupCancelled` when the signal aborts.
 */
export async function runStartup<D, A>(deps: StartupDeps<D, A>, options: StartupOptions): Promise<StartupOutcome<D, A>> {
  const attempts = options.attempts ?? STARTUP_ATTEMPTS;
  const interval = options.intervalMs ?? STARTUP_INTERVAL_MS;
  const peek = options.peekMs ?? STARTUP_PEEK_MS;
  const limit = options.fetchLimitMs ?? STARTUP_FETCH_LIMIT_MS;
  const { signal } = options;
  let lastHealth: HealthRecord | null = null;

  for (let attempt = 1; ; attempt++) {
    if (signal.aborted) throw new StartupCancelled();
    const health = await deps.backendHealth().catch(() => null);
    if (signal.aborted) throw new StartupCancelled();
    if (health) lastHealth = health;

    if (health?.status === "failed") return { kind: "backend-failed", health };
    if (health?.status === "starting") {
      if (attempt >= attempts) return { kind: "backend-failed", health };
      await untilStarted(deps, interval, peek, signal);
      continue;
    }

    try {
      const [diagnostics, agents] = await Promise.all([
        withTimeLimit(deps.getDiagnostics(), limit, "diagnostics"),
        withTimeLimit(deps.listAgents(), limit, "agent list"),
      ]);
      if (signal.aborted) throw new StartupCancelled();
      return { kind: "ready", diagnostics, agents: Array.isArray(agents) ? agents : [] };
    } catch (error) {
      if (error instanceof StartupCancelled || signal.aborted) throw new StartupCancelled();
      options.log?.warn(`start-up attempt ${attempt} failed:`, error);
      if (attempt >= attempts) return { kind: "backend-failed", health: lastHealth };
      await wait(interval, signal);
    }
  }
}
