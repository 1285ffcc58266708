// The one request a search view waits for: the latest question. Asking
// again aborts the request before it, and an answer that still comes for an
// earlier question is dropped.

import type { Clock, TimerHandle } from "../connection/clock";

export type Answer<T> = { ok: true; value: T } | { ok: false; error: unknown };

export class LatestRequest {
  private serial = 0;
  private inFlight: AbortController | null = null;
  private timer: TimerHandle | null = null;
  private stopped = false;

  constructor(private readonly clock: Clock) {}

  /** Runs `run` after `ms`, in place of one scheduled before. */
  schedule(ms: number, run: () => void): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      run();
    }, ms);
  }

  /** The answer to `request`, or null when a later question (or `stop`) came first. */
  async ask<T>(request: (signal?: AbortSignal) => Promise<T>): Promise<Answer<T> | null> {
    const serial = this.drop();
    const controller = typeof AbortController === "function" ? new AbortController() : null;
    this.inFlight = controller;
    let answer: Answer<T>;
    try {
      answer = { ok: true, value: await request(controller?.signal) };
    } catch (error) {
      answer = { ok: false, error };
    }
    return this.stopped || serial !== this.serial ? null : answer;
  }

  /** Forgets the question under way (its answer will be dropped); the new question's number. */
  drop(): number {
    this.inFlight?.abort();
    this.inFlight = null;
    return ++this.serial;
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.drop();
  }
}
