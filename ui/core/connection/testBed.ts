// A controller over a fake daemon, fake sockets and a fresh store, for the
// tests that drive it through its sockets. They run on vitest's fake timers
// (the controller keeps the page's clock), so `settle` moves time and lets
// the promises in between run.

import { afterEach, beforeEach, vi } from "vitest";
import { ChatController } from "./controller";
import type { ControllerDeps } from "./deps";
import { fakeApi, freshStore, harness, type FakeApi, type FakeSocket, type FreshStore, type Harness } from "./fakes";
import { pendingGreetings } from "./helpers";

export async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

const made = new Set<TestBed>();

/** For a test file: fake timers and no greetings pending in each test, and every bed stopped after it. */
export function useTestBeds(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    pendingGreetings.clear();
  });
  afterEach(() => {
    for (const bed of made) bed.controller.stop();
    made.clear();
    vi.useRealTimers();
  });
}

export class TestBed {
  readonly api: FakeApi;
  readonly store: FreshStore;
  readonly h: Harness;
  readonly controller: ChatController;

  constructor(overrides: Parameters<typeof fakeApi>[0] = {}, extra: Partial<ControllerDeps> = {}) {
    this.api = fakeApi(overrides);
    this.store = freshStore();
    this.h = harness(this.api, { store: this.store, ...extra });
    this.controller = new ChatController(this.h.deps);
    made.add(this);
  }

  /** Starts the controller and opens the active agent's main chat ("ana" unless the daemon lists another first). */
  async boot(agent = "ana"): Promise<FakeSocket> {
    await this.controller.start();
    await settle();
    const main = this.h.socket(agent);
    main.open();
    await settle();
    return main;
  }

  S = () => this.store.getState();
  msgs = (key = "ana") => this.S().agentMessages[key] ?? [];
  texts = (key = "ana") => this.msgs(key).map((m) => `${m.role}:${m.content}`);
  replies = (key = "ana") => this.msgs(key).filter((m) => m.role === "assistant");
  systemTexts = (key = "ana") => this.msgs(key).filter((m) => m.role === "system").map((m) => m.content);
  thinking = (key = "ana") => this.S().agentThinking[key] === true;
}
