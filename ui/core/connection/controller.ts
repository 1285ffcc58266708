// The chat-session controller: the one object behind the chat screen, made
// of parts that each have a file of their own:
//   chatSession.ts    everything of one chat, with one dispose
//   frameHandlers.ts  what each received frame does to its chat
//   watchdog.ts       the silent-turn watchdog of a chat (on the clock of clock.ts)
//   recovery.ts       catching up after a reconnect, desk chat history
//   roster.ts         the roster and its poll, reviving stopped agents
//   sending.ts        sending, slash commands, stop, greeting, sign-in
//   agentActions.ts   start, stop, create and delete agents and chats
//   outage.ts         the daemon gone (running turns end) and back (chats reconnect)
//   view.ts           the controller's observable marks and scroll counters
// The parts reach each other through context.ts; what the controller is built
// from (daemon, sockets, store, deployment, clock, log) is deps.ts. This file
// keeps the wiring (start and stop, the store subscription, each chat's socket
// and its listeners) and the public command surface that `useQuorConnection`
// hands to the screens.

import type { StoreApi } from "zustand/vanilla";
import type { ChatRow } from "../api/types";
import type { CreationInput, CreationResult } from "../agentCreation";
import { orderedAgents } from "../agentOrder";
import { isMainChatKey, isValidChatKeyOf } from "../chatKeys";
import { isEvent } from "../frames";
import { messageOf } from "../guards";
import { connectionNoticeKind } from "../store/messages";
import { locallyWorkingAgents } from "../store/selectors";
import type { ChatStore } from "../store/state";
import type { AgentRecord, MessageAttachment } from "../store/types";
import { AgentActions, type DeleteAgentOptions } from "./agentActions";
import { ChatSessions, type ChatSession } from "./chatSession";
import type { ConnectionContext } from "./context";
import { defaultDeps, type ChatSocket, type ControllerDeps } from "./deps";
import { handleFrame } from "./frameHandlers";
import { computeGate, type Gate } from "./gate";
import { getUserLocale, pendingGreetings } from "./helpers";
import { Outage } from "./outage";
import { Recovery } from "./recovery";
import { Roster } from "./roster";
import { Sender, type SendOutcome } from "./sending";
import { ConnectionViewModel, type ConnectionView } from "./view";

export class ChatController {
  /** The controller's observable state, for the screens. */
  readonly view: StoreApi<ConnectionView>;

  private readonly deps: ControllerDeps;
  private readonly sessions: ChatSessions;
  private readonly marks: ConnectionViewModel;
  /** What the parts share. */
  private readonly ctx: ConnectionContext;
  private readonly recovery: Recovery;
  private readonly roster: Roster;
  private readonly sender: Sender;
  private readonly actions: AgentActions;
  private readonly outage: Outage;

  private unsubscribeStore: (() => void) | null = null;
  private unsubscribeDaemon: (() => void)[] = [];
  private lastActiveAgent = "";
  /** The agents last seen at work in this page (see `locallyWorkingAgents`). */
  private working: string[] = [];
  private running = false;
  /** Bumped by every start and stop, so a start still loading after a stop gives up. */
  private generation = 0;

  constructor(deps: Partial<ControllerDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
    this.sessions = new ChatSessions({ store: this.deps.store, clock: this.deps.clock });
    this.marks = new ConnectionViewModel(this.deps.store);
    this.view = this.marks.store;
    const isRunning = () => this.running;
    this.ctx = {
      deps: this.deps,
      sessions: this.sessions,
      view: this.marks,
      frames: {
        store: this.deps.store,
        forceScroll: (key) => this.marks.forceScroll(key),
        attentionScroll: (key) => this.marks.attentionScroll(key),
      },
      get running() {
        return isRunning();
      },
      connectChat: (key, options) => this.connectChat(key, options),
      ensureConnected: (key) => this.ensureConnected(key),
    };
    this.recovery = new Recovery(this.ctx);
    this.roster = new Roster(this.ctx, (slug) => this.actions.removeLocally(slug));
    this.sender = new Sender(this.ctx);
    this.actions = new AgentActions(this.ctx, this.roster);
    this.outage = new Outage(this.ctx, this.roster, (key, text) => this.sender.offerAgain(key, text));
  }

  private get state(): ChatStore {
    return this.deps.store.getState();
  }

  // ------------------------------------------------------------ life cycle

  /** Mount: load the saved store, read the roster, connect, and poll. */
  async start(): Promise<void> {
    if (this.running) return;
    this.running = true;
    const generation = ++this.generation;
    const current = () => this.running && generation === this.generation;
    await this.deps.store.load();
    if (!current()) return;
    this.unsubscribeDaemon = [this.deps.daemon.onLost(() => this.outage.lost()), this.deps.daemon.onBack(() => this.outage.back())];
    this.unsubscribeStore = this.deps.store.subscribe((s, prev) => {
      if (s.activeAgentId !== prev.activeAgentId) this.onActiveAgentChanged();
      if (s.activeChatByAgent !== prev.activeChatByAgent || s.activeAgentId !== prev.activeAgentId) {
        this.connectActiveDeskChats();
      }
      if (s.agentThinking !== prev.agentThinking || s.agentMessages !== prev.agentMessages) this.noteWork(s);
    });
    await this.roster.fetch();
    if (!current()) return;
    this.onActiveAgentChanged();
    this.connectActiveDeskChats();
    this.roster.start();
  }

  /** Unmount: every chat is disposed (sockets closed, watchdogs stopped) and the poll ends. */
  stop(): void {
    this.running = false;
    this.generation += 1;
    this.unsubscribeStore?.();
    this.unsubscribeStore = null;
    for (const remove of this.unsubscribeDaemon) remove();
    this.unsubscribeDaemon = [];
    this.roster.stop();
    this.sessions.disposeAll();
    this.recovery.reset();
    this.lastActiveAgent = "";
    this.working = [];
    this.marks.set({ connected: {}, connecting: {} });
  }

  /**
   * An agent whose work here just ended is read from the daemon at once: its
   * row would go on saying Working until the next poll, while its chat says done.
   */
  private noteWork(s: ChatStore): void {
    const now = locallyWorkingAgents(s);
    const ended = this.working.some((agent) => !now.includes(agent));
    this.working = now;
    if (ended) this.roster.pollSoon();
  }

  private onActiveAgentChanged(): void {
    const active = this.state.activeAgentId;
    if (active && active !== this.lastActiveAgent) {
      this.lastActiveAgent = active;
      this.connectChat(active);
    }
    this.roster.revive();
  }

  /** Desk chats that are their agent's active chat open when the agent is on screen or already connected. */
  private connectActiveDeskChats(): void {
    const s = this.state;
    for (const [agent, key] of Object.entries(s.activeChatByAgent)) {
      if (isMainChatKey(key) || !isValidChatKeyOf(key, agent)) continue;
      if (agent !== s.activeAgentId && !this.sessions.get(agent)?.socket) continue;
      this.connectChat(key);
      void this.recovery.loadHistory(key);
    }
  }

  // ------------------------------------------------------------ sockets

  /** Opens the chat's socket unless it is open, opening (unless `now` says open anew), or the chat was deleted. */
  private connectChat(key: string, { now = false }: { now?: boolean } = {}): void {
    if (!this.running) return;
    const chat = this.sessions.open(key);
    if (!chat) return;
    let socket = chat.socket;
    if (socket && (socket.connected || (socket.connecting && !now))) return;
    if (!socket) {
      socket = this.deps.createSocket(chat.agent, chat.sessionSlug);
      this.listen(chat, socket);
      chat.socket = socket;
    }
    const current = socket;
    if (chat.isMain) this.marks.setFlag("connecting", chat.agent, true);
    const attempt = current.connect();
    chat.pendingConnect = attempt;
    attempt.then(
      () => {
        if (chat.pendingConnect === attempt) chat.pendingConnect = null;
      },
      (err: unknown) => {
        // A newer opening has taken over; it reports for itself.
        if (chat.pendingConnect !== attempt) return;
        chat.pendingConnect = null;
        if (chat.disposed || chat.socket !== current) return;
        // A socket that failed its opening tries again by itself unless the agent is not running.
        if (chat.isMain) this.marks.setFlag("connecting", chat.agent, current.isReconnecting);
        if (!current.notRunning) this.deps.log.warn(`connect ${key} failed:`, messageOf(err));
      },
    );
  }

  private async ensureConnected(key: string): Promise<ChatSocket | null> {
    this.connectChat(key);
    const chat = this.sessions.get(key);
    if (chat?.pendingConnect) {
      try {
        await chat.pendingConnect;
      } catch {
        // Reported by connectChat.
      }
    }
    const socket = chat && !chat.disposed ? chat.socket : null;
    return socket?.connected ? socket : null;
  }

  /**
   * The chat's last line already says it is connected (a restart or a revival
   * with nothing in between): a second "Connected" right under it adds nothing.
   */
  private saysConnected(chat: ChatSession): boolean {
    const last = chat.messages().at(-1);
    const kind = last ? connectionNoticeKind(last) : null;
    return kind === "connected" || kind === "reconnected";
  }

  /** The socket's events, for as long as it is its chat's socket and the chat exists. */
  private listen(chat: ChatSession, socket: ChatSocket): void {
    const { agent, isMain: main } = chat;
    const view = this.marks;
    const live = () => !chat.disposed && chat.socket === socket;

    socket.onFrame((frame) => {
      if (!live()) return;
      handleFrame(chat, frame, this.ctx.frames);
      if (isEvent(frame, "AgentLifecycle") && frame.state === "started") void this.recovery.recover(chat);
    });

    socket.onConnect(() => {
      if (!live()) return;
      this.deps.daemon.answered();
      if (main) {
        view.setFlag("connected", agent, true);
        view.setFlag("connecting", agent, false);
        view.setFlag("notRunning", agent, false);
      }
      chat.watchdog.arm();
      if (main && !this.saysConnected(chat)) chat.addSystem("Connected", "connected");
      // The main chat's history comes once the turn that may have run meanwhile is settled.
      void this.recovery.recover(chat).then(() => (main ? this.recovery.loadHistory(chat.key) : undefined));
      if (main) {
        if (pendingGreetings.has(agent)) {
          pendingGreetings.delete(agent);
          this.sender.greet(chat, getUserLocale());
        }
        void this.recovery.reopenRunningDeskChats(agent);
      }
    });

    socket.onDisconnect((reason) => {
      if (!live()) return;
      if (main) {
        view.setFlag("connected", agent, false);
        // The socket reconnects by itself: the chat says so rather than "Disconnected".
        view.setFlag("connecting", agent, true);
      }
      // A drop is how a daemon that died shows first: find out at once whether it is still there.
      this.deps.daemon.suspect();
      // Questions the agent asked stay answerable: the daemon keeps them across the drop.
      chat.watchdog.pause();
      if (main) chat.addSystem(`Disconnected: ${reason}. Reconnecting…`, "disconnected");
    });

    socket.onUnreachable(() => {
      if (!live()) return;
      this.deps.daemon.suspect();
    });

    socket.onReconnect(() => {
      if (!live()) return;
      if (main) view.setFlag("connected", agent, true);
      chat.watchdog.resume();
      void this.recovery.recover(chat);
      if (main) {
        void this.recovery.reopenRunningDeskChats(agent);
        chat.addSystem("Reconnected", "reconnected");
      }
    });

    socket.onNotRunning(() => {
      if (!live()) return;
      if (main) {
        view.setFlag("notRunning", agent, true);
        view.setFlag("connected", agent, false);
        view.setFlag("connecting", agent, false);
      }
      // Nothing more will come from a stopped agent: no spinner left waiting.
      chat.watchdog.stop();
      chat.setThinking(false);
      chat.endAllStreaming();
    });
  }

  // ------------------------------------------------------------ commands

  /** Sends what the user typed. Tells the caller when nothing was sent; the text then comes back. */
  handleSend(text: string, agentSlug: string, attachments?: MessageAttachment[] | null, chatKey?: string | null): Promise<SendOutcome> {
    return this.sender.send(text, agentSlug, attachments, chatKey);
  }

  handleStop(): void {
    this.sender.stop();
  }

  handleRestoreConsumed(): void {
    this.sender.restoreConsumed();
  }

  handleClaudeLogin(): Promise<boolean> {
    return this.sender.claudeLogin();
  }

  handleSwitchAgent(slug: string): void {
    this.actions.switchAgent(slug);
  }

  handleStartAgent(slug: string): Promise<void> {
    return this.actions.start(slug);
  }

  handleEmergencyStop(slug: string): Promise<void> {
    return this.actions.emergencyStop(slug);
  }

  handleReEnable(slug: string): Promise<void> {
    return this.actions.reEnable(slug);
  }

  handleCreateAgent(input: CreationInput): Promise<CreationResult> {
    return this.actions.create(input);
  }

  handleDeleteAgent(slug: string, options: DeleteAgentOptions = {}): Promise<unknown> {
    return this.actions.deleteAgent(slug, options);
  }

  deleteChat(slug: string, row: Pick<ChatRow, "id" | "session_slug" | "live">): Promise<void> {
    return this.actions.deleteChat(slug, row);
  }

  // ------------------------------------------------------------ read side

  /** Fetched agents in sidebar order (then any not yet ordered), with local overrides. */
  orderedAgents(): AgentRecord[] {
    return orderedAgents(this.state);
  }

  gateFor(agent: string): Gate {
    const v = this.marks.get();
    const record = this.state.fetchedAgents.find((a) => a.id === agent);
    return computeGate({
      view: v.supervisor[agent],
      recordStatus: record?.status,
      connecting: !!v.connecting[agent],
      disabled: !!v.disabled[agent],
      enabled: agent === this.state.activeAgentId ? v.enabled : null,
    });
  }

  /** For tests and diagnostics: the in-memory state of a chat, if any. */
  sessionOf(key: string): ChatSession | undefined {
    return this.sessions.get(key);
  }
}
