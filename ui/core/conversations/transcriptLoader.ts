// One conversation's transcript as a read-only view loads it: the latest
// page first, newer messages every 3 s while it is followed, older pages on
// request. It belongs to one conversation: a new thread or session gets a new
// loader, and whatever arrives for a stopped one is dropped.

import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../api/base";
import type { HistoryMessage, HistoryOptions } from "../api/types";
import type { Clock, TimerHandle } from "../connection/clock";
import { appendNewer, HISTORY_PAGE, highestSeq, lowestSeq, prependOlder, readHistoryPage } from "./transcript";

export const TRANSCRIPT_POLL_MS = 3_000;
/** The most asked for at once when going back to a found message. */
const BACK_PAGE = 1000;
const LATEST_PAGE: HistoryOptions = { latest: true, limit: HISTORY_PAGE, includeTools: true };

export interface TranscriptState {
  messages: readonly HistoryMessage[];
  /** Older messages exist (the last page was full). */
  more: boolean;
  /** The first answer has come. */
  loaded: boolean;
  /** The last request failed: its text. */
  error: string | null;
  earlierError: string | null;
  loadingEarlier: boolean;
}

export interface TranscriptLoaderDeps {
  clock: Clock;
  getHistory(conversationId: string, options: HistoryOptions): Promise<unknown>;
  /** New messages arrived after the first load (the view marks the session read). */
  onNewMessages?: () => void;
}

export class TranscriptLoader {
  readonly view: StoreApi<TranscriptState> = createStore<TranscriptState>(() => ({
    messages: [],
    more: false,
    loaded: false,
    error: null,
    earlierError: null,
    loadingEarlier: false,
  }));
  private stopped = false;
  private busy = false;
  private timer: TimerHandle | null = null;

  constructor(
    readonly conversationId: string,
    private readonly deps: TranscriptLoaderDeps,
    /** Asks for newer messages every 3 s (the current thread of a live session). */
    private readonly follow: boolean,
  ) {}

  start(): void {
    void this.request(LATEST_PAGE, (page) => this.showLatest(page));
  }

  /** The latest page, whether the first request brought it or a poll after that request failed. */
  private showLatest(page: HistoryMessage[]): void {
    this.set({ messages: page, more: page.length >= HISTORY_PAGE, loaded: true, error: null });
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  loadEarlier(): void {
    const s = this.view.getState();
    const first = lowestSeq(s.messages);
    if (this.stopped || this.busy || !s.more || first === null) return;
    this.set({ loadingEarlier: true, earlierError: null });
    void this.request(
      { beforeSeq: first, limit: HISTORY_PAGE, includeTools: true },
      (page) => this.set({ messages: prependOlder(this.view.getState().messages, page), more: page.length >= HISTORY_PAGE, loadingEarlier: false }),
      (error) => this.set({ earlierError: error, loadingEarlier: false }),
    );
  }

  /**
   * Loads what lies between `seq` (a few messages above it) and the first
   * message shown, so that a found message far back can be shown in place.
   * Waits for the first page; a reply that arrives after the loader stopped is dropped.
   */
  async loadBack(seq: number, above = 3): Promise<void> {
    const after = Math.max(0, seq - above - 1);
    for (;;) {
      if (this.stopped) return;
      const s = this.view.getState();
      const first = lowestSeq(s.messages);
      if (!s.loaded || this.busy) {
        await new Promise((resolve) => this.deps.clock.setTimeout(() => resolve(undefined), 50));
        continue;
      }
      if (first === null || first <= after + 1) return;
      this.busy = true;
      try {
        const page = readHistoryPage(await this.deps.getHistory(this.conversationId, { afterSeq: after, beforeSeq: first, limit: BACK_PAGE, includeTools: true }));
        if (this.stopped) return;
        const messages = prependOlder(this.view.getState().messages, page);
        this.set({ messages, more: (lowestSeq(messages) ?? 1) > 1 });
        if (page.length < BACK_PAGE) return;
      } finally {
        this.busy = false;
      }
    }
  }

  private set(patch: Partial<TranscriptState>): void {
    if (!this.stopped) this.view.setState(patch);
  }

  private async request(options: HistoryOptions, apply: (page: HistoryMessage[]) => void, failed?: (error: string) => void): Promise<void> {
    this.busy = true;
    try {
      const page = readHistoryPage(await this.deps.getHistory(this.conversationId, options));
      if (this.stopped) return;
      apply(page);
    } catch (err) {
      if (this.stopped) return;
      const text = errorText(err) || "request failed";
      if (failed) failed(text);
      else this.set({ error: text, loaded: true });
    } finally {
      this.busy = false;
      this.schedule();
    }
  }

  private schedule(): void {
    if (this.stopped || !this.follow || this.timer !== null) return;
    this.timer = this.deps.clock.setTimeout(() => {
      this.timer = null;
      this.pollNewer();
    }, TRANSCRIPT_POLL_MS);
  }

  private pollNewer(): void {
    if (this.stopped) return;
    // A request still running (a page of older messages) holds the poll back.
    if (this.busy) return this.schedule();
    const after = highestSeq(this.view.getState().messages);
    if (after === null) {
      void this.request(LATEST_PAGE, (page) => {
        // Messages in a conversation that was shown empty are new; after a failed first request they are the first load.
        const shownEmpty = this.view.getState().loaded && this.view.getState().error === null;
        this.showLatest(page);
        if (shownEmpty && page.length > 0) this.deps.onNewMessages?.();
      });
      return;
    }
    void this.request({ afterSeq: after, limit: HISTORY_PAGE, includeTools: true }, (page) => {
      const shown = this.view.getState().messages;
      const next = appendNewer(shown, page);
      this.set({ messages: next, error: null, loaded: true });
      if (next !== shown) this.deps.onNewMessages?.();
    });
  }
}
