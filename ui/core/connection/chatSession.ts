// Everything the controller keeps in memory for one chat, in one object: its
// socket and pending connect, the turns it has seen, the answered marker, the
// watchdog, the retry notice, the live-text cache and the small marks of the
// recovery and history loads. `dispose` ends all of it at once, and every way
// a chat goes away (chat deleted, agent removed, controller stopped) uses it,
// so no teardown path can forget a piece.
//
// The session also owns the chat's small store writes (system notices, the
// thinking flag, settling tools), so the parts that handle frames, sends and
// recoveries say what happens to the chat, not how the store is addressed.

import { agentDisplayName } from "../agentOrder";
import { agentOfChatKey, isMainChatKey, sessionSlugOfChatKey } from "../chatKeys";
import { mapMessages, settleRunningTools, stopStreaming } from "../store/messages";
import type { ChatStore } from "../store/state";
import type { Message, SystemVariant } from "../store/types";
import type { Clock } from "./clock";
import type { ChatSocket } from "./deps";
import { messageId, retryNoticeId, type MessagePrefix } from "./ids";
import { streamingReplies } from "./replies";
import type { LiveText } from "./text";
import { Watchdog } from "./watchdog";

/** How many finished or failed turn ids a chat remembers, oldest dropped first. */
export const SEEN_TURNS_KEPT = 32;

/** A turn that was answered but is still finishing. */
export interface AnsweredMarker {
  turnId?: string;
  at: number;
  /** The user sent another message meanwhile: the old turn's end no longer ends the thinking. */
  superseded: boolean;
}

/** What a chat needs of the page. */
export interface ChatEnv {
  readonly store: { getState(): ChatStore };
  readonly clock: Clock;
}

export class ChatSession {
  readonly agent: string;
  readonly isMain: boolean;
  /** The daemon's name for the chat: "main", or the desk slug. */
  readonly sessionSlug: string;

  socket: ChatSocket | null = null;
  pendingConnect: Promise<void> | null = null;
  /** The last text sent, handed back to the composer when the user stops the turn. */
  lastSent: string | null = null;
  /** Learned from turn results; recovery asks the daemon by it. */
  conversationId: string | undefined;
  answered: AnsweredMarker | null = null;
  /** The daemon went away while a turn ran: after the reconnect the turn is asked for once more. */
  lostTurn: { turnId?: string } | null = null;
  recoveryRunning = false;
  historyAttempted = false;
  readonly watchdog: Watchdog;
  /** Live output of streaming replies with its tail, by message id, so each piece costs only its own length. */
  readonly liveTexts = new Map<string, LiveText>();

  private readonly seenTurns: string[] = [];
  private retryShown: boolean;
  private isDisposed = false;

  constructor(
    readonly key: string,
    private readonly env: ChatEnv,
  ) {
    this.agent = agentOfChatKey(key);
    this.isMain = isMainChatKey(key);
    this.sessionSlug = sessionSlugOfChatKey(key);
    // A notice shown before this object existed (the controller was restarted) must still go.
    this.retryShown = this.messages().some((m) => m.id === retryNoticeId(key));
    this.watchdog = new Watchdog(env.clock, {
      // A reply that stalls part-way through is as silent as one that never started.
      awaitingReply: () => this.thinking || this.hasStreaming(),
      reconnecting: () => !!this.socket?.isReconnecting,
      permissionPending: () => Object.keys(this.state.agentPendingPermissions[key] ?? {}).length > 0,
      toolRunning: () => this.messages().some((m) => m.toolCalls?.some((c) => c.status === "running")),
      answeredAt: () => this.answered?.at ?? null,
      dropAnswered: () => (this.answered = null),
      giveUp: () => this.silenceGiveUp(),
    });
  }

  get disposed(): boolean {
    return this.isDisposed;
  }

  private get state(): ChatStore {
    return this.env.store.getState();
  }

  now(): number {
    return this.env.clock.now();
  }

  // ---------------------------------------------------------------- turns

  rememberTurn(turnId: string): void {
    if (this.seenTurns.includes(turnId)) return;
    this.seenTurns.push(turnId);
    while (this.seenTurns.length > SEEN_TURNS_KEPT) this.seenTurns.shift();
  }

  turnSeen(turnId: string | undefined): boolean {
    return !!turnId && this.seenTurns.includes(turnId);
  }

  /** The turn of the last sent text is over: a later stop has nothing to hand back. */
  turnOver(): void {
    this.lastSent = null;
  }

  /** Consumes the answered marker when it belongs to this turn (or either side has no turn id). */
  takeAnswered(turnId: string | undefined): AnsweredMarker | null {
    const marker = this.answered;
    if (!marker || (marker.turnId && turnId && marker.turnId !== turnId)) return null;
    this.answered = null;
    return marker;
  }

  // ---------------------------------------------------------------- the chat in the store

  messages(): Message[] {
    return this.state.agentMessages[this.key] ?? [];
  }

  get thinking(): boolean {
    return this.state.agentThinking[this.key] === true;
  }

  setThinking(on: boolean): void {
    this.state.setThinking(this.key, on);
  }

  /** The turn ended for the user: no thinking indicator and nothing left to watch. */
  settle(): void {
    this.setThinking(false);
    this.watchdog.stop();
    this.turnOver();
  }

  update(change: (list: Message[]) => Message[]): void {
    this.state.updateChatMessages(this.key, change);
  }

  addMessage(message: Message): void {
    this.state.addMessageToAgent(this.key, message);
  }

  addSystem(text: string, prefix: MessagePrefix, variant?: SystemVariant): void {
    const m: Message = { id: messageId(prefix), role: "system", content: text, timestamp: new Date(this.now()) };
    if (variant) m.variant = variant;
    this.addMessage(m);
  }

  hasStreaming(): boolean {
    return streamingReplies(this.messages()).length > 0;
  }

  /** Every running tool call ends with this status. */
  settleTools(status: "done" | "cancelled"): void {
    const now = this.now();
    this.update((list) => mapMessages(list, (m) => settleRunningTools(m, status, now)));
  }

  /** Every streaming reply stops where it is. */
  endAllStreaming(): void {
    const now = new Date(this.now());
    this.update((list) => mapMessages(list, (m) => (m.role === "assistant" && m.streaming ? stopStreaming(m, now) : m)));
    this.liveTexts.clear();
  }

  /** Writes the chat's one retry notice, made on first use. */
  showRetryNotice(text: string): void {
    const id = retryNoticeId(this.key);
    this.retryShown = true;
    this.update((list) => {
      const at = list.findIndex((m) => m.id === id);
      if (at < 0) return [...list, { id, role: "system", content: text, timestamp: new Date(this.now()) }];
      if (list[at].content === text) return list;
      const next = list.slice();
      next[at] = { ...list[at], content: text };
      return next;
    });
  }

  removeRetryNotice(): void {
    if (!this.retryShown) return;
    this.retryShown = false;
    const id = retryNoticeId(this.key);
    this.update((list) => {
      const next = list.filter((m) => m.id !== id);
      return next.length === list.length ? list : next;
    });
  }

  private silenceGiveUp(): void {
    this.setThinking(false);
    this.endAllStreaming();
    this.removeRetryNotice();
    this.turnOver();
    const name = agentDisplayName(this.state, this.agent) || "The agent";
    this.addSystem(`${name} stopped responding. It may still be working, so send another message to check in.`, "timeout", "warning");
  }

  // ---------------------------------------------------------------- life

  /** Closes the socket and forgets it; the chat's other bookkeeping stays. */
  dropSocket(): void {
    const socket = this.socket;
    this.socket = null;
    this.pendingConnect = null;
    socket?.close();
  }

  /** Ends everything this chat holds. A disposed session ignores its socket's late events. */
  dispose(): void {
    if (this.isDisposed) return;
    this.isDisposed = true;
    this.dropSocket();
    this.watchdog.stop();
    this.liveTexts.clear();
    this.seenTurns.length = 0;
    this.answered = null;
    this.lostTurn = null;
    this.lastSent = null;
    this.recoveryRunning = false;
    this.historyAttempted = false;
  }
}

/** The chats the controller knows, by chat key, and the chats being deleted. */
export class ChatSessions {
  private readonly byKey = new Map<string, ChatSession>();
  /** Chats being deleted: nothing may bring them back, not even a late frame. */
  private readonly deleted = new Set<string>();

  constructor(private readonly env: ChatEnv) {}

  get(key: string): ChatSession | undefined {
    return this.byKey.get(key);
  }

  /** The chat's session, made on first use; none for a chat being deleted. */
  open(key: string): ChatSession | null {
    if (this.deleted.has(key)) return null;
    let session = this.byKey.get(key);
    if (!session) {
      session = new ChatSession(key, this.env);
      this.byKey.set(key, session);
    }
    return session;
  }

  isDeleted(key: string): boolean {
    return this.deleted.has(key);
  }

  ofAgent(agent: string): ChatSession[] {
    return [...this.byKey.values()].filter((s) => s.agent === agent);
  }

  all(): ChatSession[] {
    return [...this.byKey.values()];
  }

  /** The chat is being deleted: it is disposed and stays closed for the life of the page. */
  markDeleted(key: string): void {
    this.deleted.add(key);
    this.dispose(key);
  }

  dispose(key: string): void {
    this.byKey.get(key)?.dispose();
    this.byKey.delete(key);
  }

  disposeAgent(agent: string): void {
    for (const s of this.ofAgent(agent)) this.dispose(s.key);
  }

  disposeAll(): void {
    for (const key of [...this.byKey.keys()]) this.dispose(key);
  }
}
