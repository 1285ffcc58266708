// Stand-ins for the chat socket and the daemon, for driving the controller
// with scripted frames in tests and benchmarks.

import { vi } from "vitest";
import { frameFromObject, type OutgoingAttachment, type QuorFrame } from "../frames";
import { createChatStore } from "../store";
import type { ChatStore } from "../store/state";
import { DaemonHealth } from "../daemonHealth";
import type { BackendHealth } from "../api/types";
import { systemClock } from "./clock";
import type { ChatSocket, ControllerApi, ControllerDeps, ControllerStore } from "./deps";

/** A chat store of the test's own, saving nothing, with its batchers at hand. */
export interface FreshStore extends ControllerStore {
  /** Writes the batched streamed text now. */
  flushStreamed(): void;
  setState(partial: Partial<ChatStore>): void;
}

export function freshStore(): FreshStore {
  const { store, peekStreamPreview, flushStreamPreview, flushStreamed } = createChatStore();
  return {
    getState: store.getState,
    subscribe: store.subscribe,
    setState: (partial) => store.setState(partial),
    peekStreamPreview,
    flushStreamPreview,
    flushStreamed,
    load: async () => {},
  };
}

/** Checks a frame object as the socket does; unknown ones come back as null. */
export function checkedFrame(raw: Record<string, unknown>): QuorFrame | null {
  return frameFromObject(raw, "test", { warn: () => {} });
}

export interface SentFrame {
  message: string;
  sessionSlug?: string | null;
  attachments?: OutgoingAttachment[] | null;
}

export class FakeSocket implements ChatSocket {
  connected = false;
  connecting = false;
  notRunning = false;
  isReconnecting = false;
  closed = false;
  sent: SentFrame[] = [];
  /** Set to make `send` throw. */
  sendError: Error | null = null;
  private pending: { resolve: () => void; reject: (e: Error) => void } | null = null;
  private frameL: ((f: QuorFrame) => void)[] = [];
  private connectL: (() => void)[] = [];
  private disconnectL: ((r: string) => void)[] = [];
  private reconnectL: (() => void)[] = [];
  private notRunningL: (() => void)[] = [];
  private unreachableL: (() => void)[] = [];

  constructor(
    readonly slug: string,
    readonly sessionSlug: string,
  ) {}

  onFrame(l: (f: QuorFrame) => void) {
    this.frameL.push(l);
  }
  onConnect(l: () => void) {
    this.connectL.push(l);
  }
  onDisconnect(l: (r: string) => void) {
    this.disconnectL.push(l);
  }
  onReconnect(l: () => void) {
    this.reconnectL.push(l);
  }
  onNotRunning(l: () => void) {
    this.notRunningL.push(l);
  }
  onUnreachable(l: () => void) {
    this.unreachableL.push(l);
  }

  connect(): Promise<void> {
    this.connecting = true;
    this.closed = false;
    this.notRunning = false;
    return new Promise((resolve, reject) => {
      this.pending = { resolve, reject };
    });
  }

  send(message: string, sessionSlug?: string | null, attachments?: OutgoingAttachment[] | null): boolean {
    if (this.sendError) throw this.sendError;
    if (!this.connected) return false;
    this.sent.push({ message, sessionSlug, attachments });
    return true;
  }

  close() {
    this.closed = true;
    this.connected = false;
    this.connecting = false;
    this.pending?.reject(new Error(`Connect aborted for agent ${this.slug}`));
    this.pending = null;
  }

  // Script steps.
  open() {
    this.connected = true;
    this.connecting = false;
    this.isReconnecting = false;
    this.pending?.resolve();
    this.pending = null;
    for (const l of this.connectL) l();
  }

  /** Delivers a frame object the way the real socket does: checked first, unknown ones dropped. */
  frame(raw: Record<string, unknown>) {
    const f = checkedFrame(raw);
    if (!f) return;
    for (const l of this.frameL) l(f);
  }

  drop(reason = "code 1006") {
    this.connected = false;
    this.isReconnecting = true;
    for (const l of this.disconnectL) l(reason);
  }

  /** A reconnect attempt found nothing listening, and the status probe no daemon either. */
  unreachable() {
    this.connected = false;
    this.connecting = false;
    this.isReconnecting = true;
    this.pending?.reject(new Error("Connection closed before open: code 1006"));
    this.pending = null;
    for (const l of this.unreachableL) l();
  }

  reopen() {
    this.open();
    for (const l of this.reconnectL) l();
  }

  stopRunning() {
    this.connected = false;
    this.connecting = false;
    this.notRunning = true;
    this.pending?.reject(new Error(`Agent '${this.slug}' is not running`));
    this.pending = null;
    for (const l of this.notRunningL) l();
  }
}

export type FakeApi = { [K in keyof ControllerApi]: ReturnType<typeof vi.fn> & ControllerApi[K] };

export function fakeApi(overrides: Partial<Record<keyof ControllerApi, (...args: never[]) => unknown>> = {}): FakeApi {
  const defaults: Record<keyof ControllerApi, (...args: never[]) => unknown> = {
    listAgents: async () => [{ slug: "ana", status: "running", directory: "/w/ana" }],
    getAgentConfig: async () => ({ name: "Ana", emoji: "🛠️" }),
    getAuthState: async () => ({ auth_state: "ok" }),
    listChats: async () => [],
    listSessions: async () => [],
    getHistory: async () => [],
    getLatestTurn: async () => null,
    cancelTurn: async () => ({}),
    startAgent: async () => ({}),
    disableAgent: async () => ({}),
    enableAgent: async () => ({}),
    deleteAgent: async () => ({ deleted: true }),
    deleteChat: async () => ({}),
    createAgent: async () => ({ directory: "/w/new" }),
    putAgentConfig: async () => ({}),
    claudeLogin: async () => ({ ok: true }),
  };
  const out = {} as Record<string, unknown>;
  for (const [k, fn] of Object.entries({ ...defaults, ...overrides })) out[k] = vi.fn(fn);
  return out as unknown as FakeApi;
}

/**
 * A daemon watch over a scripted daemon: `up` says whether it answers, `health`
 * what the shell says. It runs on the page's clock (the test beds fake it).
 */
export class FakeDaemon {
  up = true;
  health: BackendHealth | null = { status: "running", error: null, log_tail: [] };
  /** How often the watch looked at the daemon. */
  pings = 0;
  readonly watch = new DaemonHealth({
    ping: async () => {
      this.pings += 1;
      return this.up;
    },
    health: async () => this.health,
    clock: systemClock,
    log: { warn: () => {}, error: () => {}, info: () => {} },
  });
}

export interface Harness {
  deps: Partial<ControllerDeps>;
  store: ControllerStore;
  sockets: FakeSocket[];
  socket(key: string): FakeSocket;
  reloads: number;
}

/**
 * Deps whose sockets are recorded, keyed "<agent>" or "<agent>::<session>"
 * like chat keys, over a fresh store unless the test passes one.
 */
export function harness(api: FakeApi, extra: Partial<ControllerDeps> = {}): Harness {
  const store = extra.store ?? freshStore();
  const h: Harness = {
    store,
    sockets: [],
    reloads: 0,
    socket(key: string) {
      const [agent, session = "main"] = key.split("::");
      const found = [...h.sockets].reverse().find((s) => s.slug === agent && s.sessionSlug === session);
      if (!found) throw new Error(`no socket for ${key}`);
      return found;
    },
    deps: {},
  };
  h.deps = {
    api,
    store,
    createSocket: (slug, sessionSlug) => {
      const s = new FakeSocket(slug, sessionSlug);
      h.sockets.push(s);
      return s;
    },
    deployment: {
      getState: () => ({ deployment: null, authMode: null, cloudClaudeLogin: false, update: () => {} }),
    },
    reloadPage: () => {
      h.reloads += 1;
    },
    daemon: new FakeDaemon().watch,
    log: { warn: vi.fn(), error: vi.fn(), info: vi.fn() },
    ...extra,
  };
  return h;
}
