// The room list poll: every 3 s while something is going on in some room,
// backing off to one request per 30 s while every room is quiet. One request
// at a time; it stops for good with `stop`.

import type { Clock, TimerHandle } from "../connection/clock";
import type { RoomRecord } from "../api/types";
import { readRoom } from "./records";
import { nextRoomStamp, roomListActive } from "./sync";

export const ROOM_POLL_QUICK_MS = 3_000;
export const ROOM_POLL_SLOWEST_MS = 30_000;

/** The wait after a poll: quick while the list is active, else doubling up to the slowest pace. */
export function nextRoomPollWait(previous: number, active: boolean): number {
  if (active) return ROOM_POLL_QUICK_MS;
  return Math.min(Math.max(previous * 2, ROOM_POLL_QUICK_MS), ROOM_POLL_SLOWEST_MS);
}

export interface RoomListPollDeps {
  clock: Clock;
  listConversations(): Promise<unknown[]>;
  /** Applies a reply, asked for at `requestedAt`. */
  syncRooms(list: RoomRecord[], requestedAt: number): void;
}

export class RoomListPoll {
  private timer: TimerHandle | null = null;
  private running = false;
  private wait = ROOM_POLL_QUICK_MS;

  constructor(private readonly deps: RoomListPollDeps) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.wait = ROOM_POLL_QUICK_MS;
    void this.poll(true);
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private async poll(first: boolean): Promise<void> {
    this.timer = null;
    const requestedAt = nextRoomStamp();
    let active = false;
    try {
      const list = await this.deps.listConversations();
      if (!this.running) return;
      active = roomListActive(list.filter((r): r is RoomRecord => readRoom(r) !== null));
      this.deps.syncRooms(list.map(readRoom).filter((r): r is RoomRecord => r !== null), requestedAt);
    } catch {
      // A failed request counts as a quiet list: the poll slows down and tries again.
    }
    if (!this.running) return;
    this.wait = first ? ROOM_POLL_QUICK_MS : nextRoomPollWait(this.wait, active);
    this.timer = this.deps.clock.setTimeout(() => void this.poll(false), this.wait);
  }
}
