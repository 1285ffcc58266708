// Whether Tamsel's engine (the daemon) is there while the app runs. Any part
// that fails to reach it says so here (`suspect`), any part it answers says
// that (`answered`), and this one place decides what follows: it asks the
// daemon itself, then the shell, and keeps asking until the daemon is back.
//
//   the daemon answers      → nothing happened (a socket hiccup, one bad reply)
//   the shell is restarting → a calm notice; the chats keep reconnecting
//   the shell gave up       → the recovery screen over the window, with Retry
//   nobody can say why      → a notice that the engine is unreachable (outside
//                             the shell, or the shell thinks it runs)
//
// The turns that were running are lost the moment the daemon is found gone
// (`onLost`), and every open chat reconnects the moment it is back (`onBack`),
// not after its socket's back-off.

import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { ApiError } from "./api/base";
import { backendHealth } from "./api/native";
import { send } from "./api/request";
import type { BackendHealth } from "./api/types";
import { systemClock, type Clock, type TimerHandle } from "./connection/clock";
import { tagged, type Log } from "./log";

export type DaemonState =
  | { kind: "ok" }
  /** Something could not reach the daemon and it is being asked; nothing is shown yet. */
  | { kind: "checking" }
  /** The shell is starting it again. */
  | { kind: "restarting" }
  /** It does not answer, and the shell cannot say why (or there is no shell to ask). */
  | { kind: "unreachable" }
  /** The shell gave up on it; Retry is the user's. */
  | { kind: "failed"; health: BackendHealth };

export type DaemonStateKind = DaemonState["kind"];

export const RESTARTING_NOTICE = "Tamsel's engine stopped and is being restarted…";
export const UNREACHABLE_NOTICE = "Can't reach Tamsel's engine. Reconnecting…";

/** How long one look at the daemon may take before it counts as no answer. */
export const PING_LIMIT_MS = 3_000;

/**
 * How often the daemon is looked at while it is away: often at first, when
 * the shell's restart is a second or two away, then less for an outage that
 * lasts (a page may stay open for days).
 */
export function checkDelay(awayForMs: number): number {
  if (awayForMs < 10_000) return 500;
  if (awayForMs < 120_000) return 2_000;
  return 10_000;
}

/**
 * Rounds in a row in which the shell says the daemon runs while the page
 * cannot reach it, before the notice stops saying it is being restarted.
 */
export const SILENT_RUNNING_ROUNDS = 4;

export interface DaemonHealthDeps {
  /** Whether the daemon answers the page at all (a refused token counts as an answer). */
  ping(): Promise<boolean>;
  /** The shell's health record; null outside the shell or when the shell does not answer. */
  health(): Promise<BackendHealth | null>;
  clock: Clock;
  log: Log;
}

type Listener = () => void;

function add(list: Listener[], listener: Listener): () => void {
  list.push(listener);
  return () => {
    const at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
  };
}

function sameState(a: DaemonState, b: DaemonState): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind !== "failed" || b.kind !== "failed") return true;
  return a.health.error === b.health.error && a.health.log_tail.join("\n") === b.health.log_tail.join("\n");
}

export class DaemonHealth {
  readonly store: StoreApi<DaemonState> = createStore<DaemonState>(() => ({ kind: "ok" }));

  private readonly lostListeners: Listener[] = [];
  private readonly backListeners: Listener[] = [];
  /** When the current outage began (the first suspicion). */
  private awaySince = 0;
  /** The turns of this outage have been given up already. */
  private lostSaid = false;
  private silentRunning = 0;
  private timer: TimerHandle | null = null;
  private roundRunning = false;
  /** Bumped when the daemon is back: a round still under way then has nothing more to say. */
  private epoch = 0;

  constructor(private readonly deps: DaemonHealthDeps) {}

  get state(): DaemonState {
    return this.store.getState();
  }

  /** Whether an outage is under way (this look, or one since). */
  private isAway(): boolean {
    return this.store.getState().kind !== "ok";
  }

  /** The daemon gone: the turns it was running will not finish. */
  onLost(listener: Listener): () => void {
    return add(this.lostListeners, listener);
  }

  /** The daemon is back after an outage. */
  onBack(listener: Listener): () => void {
    return add(this.backListeners, listener);
  }

  /** A request or a socket could not reach the daemon (no answer, or a server error). */
  suspect(): void {
    if (this.state.kind !== "ok") return;
    this.awaySince = this.deps.clock.now();
    this.lostSaid = false;
    this.silentRunning = 0;
    this.set({ kind: "checking" });
    void this.round();
  }

  /** The daemon answered a request or a socket opened. */
  answered(): void {
    if (this.state.kind !== "ok") this.back();
  }

  /** The user's Retry, after the shell's restart cycle ran: look again at once. */
  retry(): void {
    if (this.state.kind === "ok") return;
    this.clearTimer();
    void this.round();
  }

  private set(state: DaemonState): void {
    this.store.setState(state, true);
  }

  private clearTimer(): void {
    if (this.timer !== null) this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private back(): void {
    const away = this.deps.clock.now() - this.awaySince;
    this.clearTimer();
    this.epoch += 1;
    const was = this.state.kind;
    this.set({ kind: "ok" });
    // A suspicion that the daemon cleared at once was no outage: nobody was told of one.
    if (!this.lostSaid) return;
    this.deps.log.info(`the engine answers again (${was}, away ${Math.round(away)} ms)`);
    for (const listener of [...this.backListeners]) this.call(listener, "back");
  }

  private call(listener: Listener, what: string): void {
    try {
      listener();
    } catch (err) {
      this.deps.log.error(`${what} listener failed:`, err);
    }
  }

  /** One look: the daemon itself, then the shell. */
  private async round(): Promise<void> {
    if (this.roundRunning) return;
    this.roundRunning = true;
    const epoch = this.epoch;
    try {
      const answers = await this.deps.ping().catch(() => false);
      if (epoch !== this.epoch || !this.isAway()) return;
      if (answers) {
        this.back();
        return;
      }
      if (!this.lostSaid) {
        this.lostSaid = true;
        this.deps.log.warn("the engine does not answer; asking the shell");
        for (const listener of [...this.lostListeners]) this.call(listener, "lost");
      }
      const health = await this.deps.health().catch(() => null);
      if (epoch !== this.epoch || !this.isAway()) return;
      this.judge(health);
    } finally {
      this.roundRunning = false;
    }
    if (epoch === this.epoch && this.isAway()) this.schedule();
  }

  private judge(health: BackendHealth | null): void {
    const previous = this.state;
    let next: DaemonState;
    if (health === null) {
      next = { kind: "unreachable" };
      this.silentRunning = 0;
    } else if (health.status === "failed") {
      next = { kind: "failed", health };
      this.silentRunning = 0;
    } else if (health.status === "starting") {
      next = { kind: "restarting" };
      this.silentRunning = 0;
    } else {
      // The shell's daemon answers the shell but not the page: most often it has
      // just come back and the next look finds it; if it stays so, nobody is
      // restarting anything.
      this.silentRunning += 1;
      next = this.silentRunning >= SILENT_RUNNING_ROUNDS ? { kind: "unreachable" } : previous.kind === "checking" ? { kind: "restarting" } : previous;
    }
    if (next.kind !== previous.kind) {
      const why = next.kind === "failed" ? `: ${next.health.error ?? "no reason given"}` : "";
      this.deps.log.warn(`the engine is ${next.kind}${why}`);
    }
    if (!sameState(next, previous)) this.set(next);
  }

  private schedule(): void {
    this.clearTimer();
    const delay = checkDelay(this.deps.clock.now() - this.awaySince);
    this.timer = this.deps.clock.setTimeout(() => {
      this.timer = null;
      void this.round();
    }, delay);
  }
}

/** Asks the daemon for its identity: any answer but a server error means it is there. */
async function pingDaemon(): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PING_LIMIT_MS);
  try {
    // A refused token (the daemon wrote a new one) is forgotten by `send`, so the next request reads it again.
    const response = await send({ method: "GET", path: "/identity", cache: "no-store", signal: abort.signal });
    await response.text().catch(() => "");
    return response.status < 500;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

/** The page's one watch over its daemon. */
export const daemonHealth = new DaemonHealth({
  ping: pingDaemon,
  health: backendHealth,
  clock: systemClock,
  log: tagged("daemonHealth"),
});

/** The daemon's state, for the screens. */
export function useDaemonState(): DaemonState {
  return useStore(daemonHealth.store);
}

/** Whether an error of a daemon request says the daemon itself did not answer (no reply, or a server error). */
export function isUnreachableError(err: unknown): boolean {
  if (err instanceof ApiError) return err.status >= 500;
  // fetch fails with a TypeError when nothing answers.
  return err instanceof TypeError;
}
