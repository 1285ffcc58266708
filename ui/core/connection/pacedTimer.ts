// The timer of a background poll. While the window is in front it waits the
// poll's own interval; while the window is in the background or hidden it
// waits `BACKGROUND_SLOWDOWN` times as long, since each answer costs the page
// work even when it changes nothing. When the window comes back after a wait
// longer than the interval, the poll runs at once, so what the user looks at
// is never older than it would have been had the window stayed in front.

import type { WindowActivity } from "../windowActivity";
import type { Clock, TimerHandle } from "./clock";

export const BACKGROUND_SLOWDOWN = 4;

export class PacedTimer {
  private timer: TimerHandle | null = null;
  private lastRun = 0;
  private unsubscribe: (() => void) | null = null;

  constructor(
    private readonly clock: Clock,
    private readonly activity: WindowActivity,
    private readonly intervalMs: number,
    private readonly run: () => void,
  ) {}

  /** Schedules the next run one interval (slowed while the window is inactive) after `from`. */
  schedule(from: number = this.clock.now()): void {
    this.lastRun = from;
    this.unsubscribe ??= this.activity.subscribe(() => {
      if (this.timer !== null) this.arm();
    });
    this.arm();
  }

  /** Nothing runs until the next `schedule`. */
  cancel(): void {
    this.clear();
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  private arm(): void {
    this.clear();
    const wait = this.activity.isActive() ? this.intervalMs : this.intervalMs * BACKGROUND_SLOWDOWN;
    const left = Math.max(0, this.lastRun + wait - this.clock.now());
    if (left === 0) {
      this.run();
      return;
    }
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.run();
    }, left);
  }

  private clear(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
