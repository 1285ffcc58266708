// A WebSocket that the daemon may close for good (the agent stopped, the room
// is gone) or that may simply drop. When it closes with the daemon's "check
// me" code, or before it ever opened, the owner's probe asks the daemon over
// HTTP which it is: gone ends it, anything else reconnects with capped
// exponential back-off. A daemon that does not answer the probe at all is
// not taken for a gone agent or room: the socket keeps reconnecting and tells
// its unreachable listeners, so the page can find out what became of the
// daemon. The agent chat socket and the room stream are both this socket with
// their own address, frames, probe and texts.
//
// Every opening has a generation. Anything that arrives for an older
// generation (a late close, a slow probe, a token lookup that finished after
// `close`) is ignored, so an old attempt can never disturb a new one.

import { redactedErrorText, withWsToken } from "./api/token";
import { tagged, type Log } from "./log";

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

/** Close code with which the daemon asks the page to check whether the other end still exists. */
export const GONE_CHECK_CLOSE_CODE = 4004;

/** What the owner's probe learned about the other end of a closed socket. */
export type ProbeAnswer =
  /** Gone for good (the agent does not run, the room no longer exists): no reconnect. */
  | "gone"
  /** Still there, or the daemon refused the token (the next opening reads it again): reconnect. */
  | "present"
  /** The daemon itself did not answer (a network failure, a server error): reconnect, and say so. */
  | "unreachable";

/** What one kind of socket says and does where the kinds differ. */
export interface SocketFlavour<F> {
  /** Log prefix, without brackets ("quorGateway:scout"). */
  tag: string;
  /** Turns one received message into a frame, or null to skip it. */
  parse(data: unknown): F | null;
  /** Asks the daemon whether the other end is still there. */
  probe(): Promise<ProbeAnswer>;
  abortedText: string;
  createFailedText(error: string): string;
  goneText: string;
  /** Whether reconnect attempts are logged. */
  logReconnects: boolean;
}

function add<T>(list: T[], listener: T): () => void {
  list.push(listener);
  return () => {
    const at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
  };
}

export class ReconnectingSocket<F> {
  static readonly MAX_RECONNECT_DELAY = 30_000;
  static readonly BASE_RECONNECT_DELAY = 1_000;
  /** An opening that has not completed by then fails like a close before open. */
  static readonly OPEN_TIMEOUT = 15_000;

  readonly url: string;

  protected ws: WebSocket | null = null;
  private isConnected = false;
  private isConnecting = false;
  private intentionalClose = false;
  private isGone = false;
  private attempt = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private current: OpenAttempt | null = null;

  private readonly frameListeners: ((frame: F) => void)[] = [];
  private readonly connectListeners: Listener[] = [];
  private readonly disconnectListeners: DisconnectListener[] = [];
  private readonly reconnectListeners: Listener[] = [];
  private readonly goneListeners: Listener[] = [];
  private readonly unreachableListeners: Listener[] = [];

  /** Lines tagged with the flavour's tag ("[quorGateway:scout] …"). */
  protected readonly log: Log;

  constructor(url: string, private readonly flavour: SocketFlavour<F>) {
    this.url = url;
    this.log = tagged(flavour.tag);
  }

  get connected(): boolean {
    return this.isConnected;
  }
  get connecting(): boolean {
    return this.isConnecting;
  }
  /** The probe found the other end gone; no reconnect follows. */
  protected get gone(): boolean {
    return this.isGone;
  }
  get isReconnecting(): boolean {
    return !this.isConnected && !this.intentionalClose && (this.reconnectTimer !== null || this.attempt > 0);
  }

  onFrame(listener: (frame: F) => void): () => void {
    return add(this.frameListeners, listener);
  }
  onConnect(listener: Listener): () => void {
    return add(this.connectListeners, listener);
  }
  onDisconnect(listener: DisconnectListener): () => void {
    return add(this.disconnectListeners, listener);
  }
  protected onGone(listener: Listener): () => void {
    return add(this.goneListeners, listener);
  }
  /** The probe after a close found the daemon not answering; the socket keeps reconnecting. */
  onUnreachable(listener: Listener): () => void {
    return add(this.unreachableListeners, listener);
  }
  /** A reconnect (not the first opening) succeeded. */
  protected onReconnected(listener: Listener): () => void {
    return add(this.reconnectListeners, listener);
  }

  /** Opens the socket; resolves when it is open, rejects when this attempt fails. */
  connect(): Promise<void> {
    this.cancelReconnect();
    return this.open();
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
    if (pending) this.settle(pending, new Error(this.flavour.abortedText));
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
    this.isGone = false;
    this.isConnecting = true;
    this.discardSocket();
    // A connect still pending from an earlier opening is superseded.
    const previous = this.current;
    if (previous) this.settle(previous, new Error(this.flavour.abortedText));
    this.generation += 1;

    return new Promise<void>((resolve, reject) => {
      const attempt: OpenAttempt = { generation: this.generation, opened: false, ended: false, settled: false, resolve, reject, timer: null };
      this.current = attempt;
      attempt.timer = setTimeout(() => this.openTimedOut(attempt), ReconnectingSocket.OPEN_TIMEOUT);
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
      this.settle(attempt, new Error(this.flavour.createFailedText(redactedErrorText(err))));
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
      const frame = this.flavour.parse(event.data);
      if (frame === null) return;
      for (const listener of [...this.frameListeners]) {
        try {
          listener(frame);
        } catch (err) {
          this.log.error("frame handler error", err);
        }
      }
    };
    ws.onerror = () => {
      if (!this.isCurrent(attempt)) return;
      this.log.warn("WebSocket error");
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
    this.log.warn(`opening timed out after ${ReconnectingSocket.OPEN_TIMEOUT / 1000} s`);
    this.discardSocket();
    this.handleClose(attempt, { code: 1006, reason: "opening timed out" });
  }

  private handleClose(attempt: OpenAttempt, info: CloseInfo): void {
    attempt.ended = true;
    this.isConnected = false;
    this.isConnecting = false;
    if (info.code === GONE_CHECK_CLOSE_CODE || !attempt.opened) {
      void this.checkGone(attempt, info);
      return;
    }
    const reason = info.reason || `code ${info.code}`;
    for (const listener of [...this.disconnectListeners]) this.call(() => listener(reason), "disconnect");
    if (!this.intentionalClose) this.scheduleReconnect();
  }

  private async checkGone(attempt: OpenAttempt, info: CloseInfo): Promise<void> {
    const answer = await this.flavour.probe();
    // A later opening or `close` has taken over: this answer is stale.
    if (!this.isCurrent(attempt)) return;

    if (answer === "gone") {
      this.isGone = true;
      if (!attempt.opened) this.settle(attempt, new Error(this.flavour.goneText));
      for (const listener of [...this.goneListeners]) this.call(listener, "gone");
      return;
    }
    if (answer === "unreachable") {
      for (const listener of [...this.unreachableListeners]) this.call(listener, "unreachable");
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
    const base = Math.min(ReconnectingSocket.BASE_RECONNECT_DELAY * 2 ** this.attempt, ReconnectingSocket.MAX_RECONNECT_DELAY);
    const delay = Math.round(base + 0.2 * base * Math.random());
    this.attempt += 1;
    if (this.flavour.logReconnects) this.log.info(`reconnect attempt ${this.attempt} in ${delay}ms`);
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
          if (this.intentionalClose || this.isGone) {
            this.attempt = 0;
            if (this.flavour.logReconnects) this.log.info("reconnect failed (not retrying):", redactedErrorText(err));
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
      this.log.error(`${what} handler error`, err);
    }
  }
}
