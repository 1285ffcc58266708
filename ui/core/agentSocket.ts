// One WebSocket per open chat with an agent. The socket tells an agent that is
// not running apart from an ordinary drop (the daemon closes with 4004, or the
// socket never opens, and the agent's status says so) and otherwise reconnects
// with capped exponential back-off.
//
// Every opening has a generation. Anything that arrives for an older
// generation (a late close, a slow status probe, a token lookup that finished
// after `close`) is ignored, so an old attempt can never disturb a new one.

import { WS_BASE } from "./api/base";
import { forgetToken, getToken, redactToken, withWsToken } from "./api/token";
import {
  DESKTOP_SESSION_SLUG,
  parseFrame,
  type OutgoingAttachment,
  type OutgoingFrame,
  type QuorFrame,
} from "./frames";

type FrameListener = (frame: QuorFrame) => void;
type Listener = () => void;
type DisconnectListener = (reason: string) => void;

interface CloseInfo {
  code: number;
  reason: string;
}

interface OpenAttempt {
  generation: number;
  opened: boolean;
  /** The socket of this attempt closed (or the opening timed out). */
  ended: boolean;
  settled: boolean;
  resolve: () => void;
  reject: (err: Error) => void;
  timer: ReturnType<typeof setTimeout> | null;
}

const OPEN_STATE = 1; // WebSocket.OPEN

/** Close code with which the daemon asks us to check whether the agent runs. */
export const NOT_RUNNING_CLOSE_CODE = 4004;

function errorText(err: unknown): string {
  return redactToken(err instanceof Error ? err.message : String(err));
}

export class QuorAgentSocket {
  static readonly MAX_RECONNECT_DELAY = 30_000;
  static readonly BASE_RECONNECT_DELAY = 1_000;
  /** An opening that has not completed by then fails like a close before open. */
  static readonly OPEN_TIMEOUT = 15_000;

  readonly slug: string;
  readonly sessionSlug: string;
  readonly url: string;

  private ws: WebSocket | null = null;
  private isConnected = false;
  private isConnecting = false;
  private intentionalClose = false;
  private isNotRunning = false;
  private attempt = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private current: OpenAttempt | null = null;

  private readonly frameListeners: FrameListener[] = [];
  private readonly connectListeners: Listener[] = [];
  private readonly disconnectListeners: DisconnectListener[] = [];
  private readonly reconnectListeners: Listener[] = [];
  private readonly notRunningListeners: Listener[] = [];

  constructor(slug: string, sessionSlug: string = DESKTOP_SESSION_SLUG) {
    this.slug = slug;
    this.sessionSlug = sessionSlug || DESKTOP_SESSION_SLUG;
    this.url = `${WS_BASE}/agents/${encodeURIComponent(slug)}/chat?session_slug=${encodeURIComponent(this.sessionSlug)}`;
  }

  get connected(): boolean {
    return this.isConnected;
  }
  get connecting(): boolean {
    return this.isConnecting;
  }
  get notRunning(): boolean {
    return this.isNotRunning;
  }
  get isReconnecting(): boolean {
    return !this.isConnected && !this.intentionalClose && (this.reconnectTimer !== null || this.attempt > 0);
  }

  onFrame(listener: FrameListener): void {
    this.frameListeners.push(listener);
  }
  onConnect(listener: Listener): void {
    this.connectListeners.push(listener);
  }
  onDisconnect(listener: DisconnectListener): void {
    this.disconnectListeners.push(listener);
  }
  onReconnect(listener: Listener): void {
    this.reconnectListeners.push(listener);
  }
  onNotRunning(listener: Listener): void {
    this.notRunningListeners.push(listener);
  }

  /** Opens the socket; resolves when it is open, rejects when this attempt fails. */
  connect(): Promise<void> {
    this.cancelReconnect();
    return this.open();
  }

  /** Sends one message; when not connected it only logs. Never throws. */
  send(message: string, sessionSlug?: string | null, attachments?: OutgoingAttachment[] | null): boolean {
    const ws = this.ws;
    if (!ws || !this.isConnected || ws.readyState !== OPEN_STATE) {
      console.warn(`${this.tag} send skipped — not connected`);
      return false;
    }
    if (typeof message !== "string") {
      console.warn(`${this.tag} send skipped — the message is not text`);
      return false;
    }
    const frame: OutgoingFrame = { message };
    if (sessionSlug) frame.session_slug = sessionSlug;
    const files = (attachments ?? []).filter(
      (a) => a && typeof a.inbox === "string" && a.inbox !== "" && typeof a.filename === "string",
    );
    if (files.length > 0) {
      frame.attachments = files.map((a) => ({ inbox: a.inbox, filename: a.filename, mime_type: a.mime_type || "application/octet-stream" }));
    }
    try {
      ws.send(JSON.stringify(frame));
      return true;
    } catch (err) {
      console.warn(`${this.tag} send failed:`, errorText(err));
      return false;
    }
  }

  /** Ends the socket for good: no disconnect notice, no reconnect, a pending connect is aborted. */
  close(): void {
    this.intentionalClose = true;
    this.generation += 1;
    this.cancelReconnect();
    this.isConnected = false;
    this.isConnecting = false;
    this.discardSocket();
    const pending = this.current;
    this.current = null;
    if (pending) this.settle(pending, new Error(`Connect aborted for agent ${this.slug}`));
  }

  private get tag(): string {
    return `[quorGateway:${this.slug}]`;
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.attempt = 0;
  }

  private discardSocket(): void {
    const ws = this.ws;
    this.ws = null;
    if (!ws) return;
    ws.onopen = null;
    ws.onmessage = null;
    ws.onerror = null;
    ws.onclose = null;
    try {
      ws.close();
    } catch {
      // Already closing or never opened: nothing to do.
    }
  }

  private settle(attempt: OpenAttempt, failure?: Error): void {
    if (attempt.settled) return;
    attempt.settled = true;
    if (attempt.timer !== null) clearTimeout(attempt.timer);
    attempt.timer = null;
    if (failure) attempt.reject(failure);
    else attempt.resolve();
  }

  private isCurrent(attempt: OpenAttempt): boolean {
    return this.current === attempt && attempt.generation === this.generation;
  }

  private open(): Promise<void> {
    this.intentionalClose = false;
    this.isNotRunning = false;
    this.isConnecting = true;
    this.discardSocket();
    // A connect still pending from an earlier opening is superseded.
    const previous = this.current;
    if (previous) this.settle(previous, new Error(`Connect aborted for agent ${this.slug}`));
    this.generation += 1;

    return new Promise<void>((resolve, reject) => {
      const attempt: OpenAttempt = { generation: this.generation, opened: false, ended: false, settled: false, resolve, reject, timer: null };
      this.current = attempt;
      attempt.timer = setTimeout(() => this.openTimedOut(attempt), QuorAgentSocket.OPEN_TIMEOUT);
      void this.startSocket(attempt);
    });
  }

  private async startSocket(attempt: OpenAttempt): Promise<void> {
    const url = await withWsToken(this.url);
    if (!this.isCurrent(attempt) || attempt.settled || attempt.ended) return;
    let ws: WebSocket;
    try {
      ws = new WebSocket(url);
    } catch (err) {
      this.isConnecting = false;
      this.current = null;
      this.settle(attempt, new Error(`Failed to create WebSocket for agent ${this.slug}: ${errorText(err)}`));
      return;
    }
    this.ws = ws;
    ws.onopen = () => {
      if (!this.isCurrent(attempt)) return;
      this.isConnected = true;
      this.isConnecting = false;
      this.attempt = 0;
      attempt.opened = true;
      this.settle(attempt);
      for (const listener of [...this.connectListeners]) this.call(listener, "connect");
    };
    ws.onmessage = (event: MessageEvent) => {
      if (!this.isCurrent(attempt)) return;
      const frame = parseFrame(event.data, `quorGateway:${this.slug}`);
      if (!frame) return;
      for (const listener of [...this.frameListeners]) {
        try {
          listener(frame);
        } catch (err) {
          console.error(`${this.tag} frame handler error`, err);
        }
      }
    };
    ws.onerror = () => {
      if (!this.isCurrent(attempt)) return;
      console.warn(`${this.tag} WebSocket error`);
    };
    ws.onclose = (event: CloseEvent) => {
      if (!this.isCurrent(attempt)) return;
      this.ws = null;
      this.handleClose(attempt, { code: event.code, reason: event.reason });
    };
  }

  private openTimedOut(attempt: OpenAttempt): void {
    attempt.timer = null;
    if (!this.isCurrent(attempt) || attempt.opened || attempt.settled) return;
    console.warn(`${this.tag} opening timed out after ${QuorAgentSocket.OPEN_TIMEOUT / 1000} s`);
    this.discardSocket();
    this.handleClose(attempt, { code: 1006, reason: "opening timed out" });
  }

  private handleClose(attempt: OpenAttempt, info: CloseInfo): void {
    attempt.ended = true;
    this.isConnected = false;
    this.isConnecting = false;
    if (info.code === NOT_RUNNING_CLOSE_CODE || !attempt.opened) {
      void this.checkNotRunning(attempt, info);
      return;
    }
    const reason = info.reason || `code ${info.code}`;
    for (const listener of [...this.disconnectListeners]) this.call(() => listener(reason), "disconnect");
    if (!this.intentionalClose) this.scheduleReconnect();
  }

  /** Asks the daemon whether the agent runs; a failed or refused probe counts as not running. */
  private async checkNotRunning(attempt: OpenAttempt, info: CloseInfo): Promise<void> {
    const httpBase = this.url.replace(/^ws/, "http").replace(/\/agents\/.*$/, "");
    let notRunning: boolean;
    try {
      const token = await getToken();
      const headers = new Headers();
      if (token !== null) headers.set("Authorization", `Bearer ${token}`);
      const response = await fetch(`${httpBase}/agents/${encodeURIComponent(this.slug)}/status`, { headers });
      if (response.status === 401) forgetToken(token);
      if (!response.ok) {
        notRunning = true;
      } else {
        let body: unknown = {};
        try {
          body = JSON.parse(await response.text());
        } catch {
          body = {};
        }
        const status = typeof body === "object" && body !== null ? (body as Record<string, unknown>).status : undefined;
        notRunning = status !== "running";
      }
    } catch {
      notRunning = true;
    }
    // A later opening or `close` has taken over: this answer is stale.
    if (!this.isCurrent(attempt)) return;

    if (notRunning) {
      this.isNotRunning = true;
      if (!attempt.opened) this.settle(attempt, new Error(`Agent '${this.slug}' is not running`));
      for (const listener of [...this.notRunningListeners]) this.call(listener, "not-running");
      return;
    }
    const reason = info.reason || `code ${info.code}`;
    if (attempt.opened) {
      for (const listener of [...this.disconnectListeners]) this.call(() => listener(reason), "disconnect");
    } else {
      this.settle(attempt, new Error(`Connection closed before open: ${reason}`));
    }
    if (!this.intentionalClose) this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.intentionalClose || this.reconnectTimer !== null) return;
    const base = Math.min(QuorAgentSocket.BASE_RECONNECT_DELAY * 2 ** this.attempt, QuorAgentSocket.MAX_RECONNECT_DELAY);
    const delay = Math.round(base + 0.2 * base * Math.random());
    this.attempt += 1;
    console.info(`${this.tag} reconnect attempt ${this.attempt} in ${delay}ms`);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.intentionalClose) return;
      const opening = this.open();
      const generation = this.generation;
      opening.then(
        () => {
          if (generation !== this.generation) return;
          for (const listener of [...this.reconnectListeners]) this.call(listener, "reconnect");
        },
        (err: unknown) => {
          if (generation !== this.generation) return;
          if (this.intentionalClose || this.isNotRunning) {
            this.attempt = 0;
            console.info(`${this.tag} reconnect failed (not retrying):`, errorText(err));
            return;
          }
          this.scheduleReconnect();
        },
      );
    }, delay);
  }

  private call(listener: () => void, what: string): void {
    try {
      listener();
    } catch (err) {
      console.error(`${this.tag} ${what} handler error`, err);
    }
  }
}
