// The silent-turn watchdog of one chat. A turn that sends nothing for a minute
// is given up on, unless something explains the silence: the socket is away,
// the agent waits for the user's permission, a tool is still running (for up
// to ten minutes), or the reply is already there and the turn is finishing
// (for up to five minutes).
//
// A streaming reply brings hundreds of frames a second. Each one only moves the
// deadline; the timer set for an earlier moment stays, and when it goes off
// before the deadline it is simply set again for the rest. Clearing and setting
// a timer per frame cost more than the frames' own handling.

import type { Clock, TimerHandle } from "./clock";

export const WATCHDOG_WINDOW_MS = 60_000;
export const ANSWERED_GRACE_MS = 300_000;
export const RUNNING_TOOL_EXEMPTION_MS = 600_000;

/** What the watchdog asks about its chat when the deadline passes, and how it gives up. */
export interface WatchdogProbe {
  /** A turn is still expected: the chat is thinking or a reply is streaming. */
  awaitingReply(): boolean;
  reconnecting(): boolean;
  permissionPending(): boolean;
  toolRunning(): boolean;
  /** When the turn was answered but is still finishing: the time of the answer. */
  answeredAt(): number | null;
  /** The grace after the answer is over. */
  dropAnswered(): void;
  /** Nothing explains the silence any more. */
  giveUp(): void;
}

export class Watchdog {
  private deadline: number | null = null;
  private timer: TimerHandle | null = null;
  /** When the timer goes off; it may be before the deadline, never after it. */
  private timerAt = 0;
  private toolExemptionStart: number | null = null;

  constructor(
    private readonly clock: Clock,
    private readonly probe: WatchdogProbe,
  ) {}

  /** A turn is being watched (it may be paused while the socket is away). */
  get active(): boolean {
    return this.deadline !== null;
  }

  /** Starts watching a turn: a full window from now. */
  start(): void {
    this.toolExemptionStart = null;
    this.deadline = this.clock.now() + WATCHDOG_WINDOW_MS;
    this.arm();
  }

  /** A frame arrived: the silence starts again, plus any wait the daemon announced. */
  noteFrame(extraMs = 0): void {
    if (this.deadline === null) return;
    this.toolExemptionStart = null;
    this.deadline = this.clock.now() + WATCHDOG_WINDOW_MS + Math.max(0, extraMs);
    // A timer that goes off no later than the new deadline is kept (see above).
    if (this.timer === null || this.timerAt > this.deadline) this.arm();
  }

  /** The socket dropped: nothing fires while it is away, and the deadline is kept. */
  pause(): void {
    this.clearTimer();
  }

  /** The socket is back after a drop: a fresh window from now. */
  resume(): void {
    if (this.deadline !== null) this.extend();
  }

  /** Sets the timer for the deadline (at once when it has passed); without one, nothing. */
  arm(): void {
    this.clearTimer();
    if (this.deadline === null) return;
    const wait = Math.max(0, this.deadline - this.clock.now());
    this.timerAt = this.clock.now() + wait;
    this.timer = this.clock.setTimeout(() => this.fire(), wait);
  }

  /** The turn is over: stop watching. */
  stop(): void {
    this.clearTimer();
    this.deadline = null;
    this.toolExemptionStart = null;
  }

  private clearTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private extend(): void {
    this.deadline = this.clock.now() + WATCHDOG_WINDOW_MS;
    this.arm();
  }

  private fire(): void {
    this.timer = null;
    if (this.deadline === null) return;
    // Frames moved the deadline on since the timer was set.
    if (this.clock.now() < this.deadline) return this.arm();
    const probe = this.probe;
    if (!probe.awaitingReply()) return this.stop();
    if (probe.reconnecting() || probe.permissionPending()) return this.extend();
    const now = this.clock.now();
    if (probe.toolRunning()) {
      this.toolExemptionStart ??= now;
      if (now - this.toolExemptionStart < RUNNING_TOOL_EXEMPTION_MS) return this.extend();
    }
    const answered = probe.answeredAt();
    if (answered !== null) {
      if (now - answered < ANSWERED_GRACE_MS) return this.extend();
      probe.dropAnswered();
    }
    this.stop();
    probe.giveUp();
  }
}
