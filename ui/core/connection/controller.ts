// The chat-session controller: keeps the roster current, opens one chat
// socket per open chat, turns received frames into changes of the chat store,
// sends what the user typed, stops turns, watches for turns that go silent and
// recovers after reconnects. `useQuorConnection` is its React face; all logic
// lives here so it runs (and is tested) without React.

import { createStore, type StoreApi } from "zustand/vanilla";
import { isNotFoundError } from "../api/base";
import type { AgentConfig, AgentSummary, AuthStateReply, ChatRow } from "../api/types";
import { createAndStartAgent, type CreationInput, type CreationResult } from "../agentCreation";
import { agentOfChatKey, chatKeyOf, isDeskSlug, isMainChatKey, isValidChatKeyOf } from "../chatKeys";
import { frameFromObject, isEvent } from "../frames";
import { isObject, messageOf } from "../guards";
import { activeChatKeyFor, isChatEmpty } from "../store/selectors";
import type { ChatStore } from "../store/state";
import type { Message, MessageAttachment } from "../store/types";
import { connectionNoticeKind, mapMessages, stopStreaming } from "../store/messages";
import { agentFromApi, type AgentRecord } from "./agents";
import { ChatSessions, type ChatSession } from "./chatSession";
import type { TimerHandle } from "./clock";
import { defaultDeps, type ChatSocket, type ControllerDeps } from "./deps";
import { handleFrame, type FrameContext } from "./frameHandlers";
import { computeGate, type Gate, type SupervisorView } from "./gate";
import { getUserLocale, pendingGreetings } from "./helpers";
import { historyToMessages } from "./history";
import { messageId } from "./ids";
import { lastStreamingReply, streamingReplies } from "./replies";

export const ROSTER_POLL_MS = 3_000;
export const DESK_HISTORY_PAGE = 100;

/** The controller's own observable state: per-agent connection marks and page-wide values. */
export interface ConnectionView {
  connected: Record<string, true>;
  connecting: Record<string, true>;
  notRunning: Record<string, true>;
  disabled: Record<string, true>;
  supervisor: Record<string, SupervisorView>;
  /** The active agent's `enabled` setting: true, false or unknown. */
  enabled: boolean | null;
  authSignedOut: boolean;
  authMessage: string | null;
  signingIn: boolean;
  /** Text handed back to the composer (after a stop or a failed send). */
  restoreText: string;
  /** Attachments handed back with it (already uploaded; the composer may offer them again). */
  restoreAttachments: MessageAttachment[];
  forceScrollCounter: number;
  attentionScrollCounter: number;
}

export type SendOutcome =
  | { status: "sent" }
  /** A command carried out here (sign-in, new chat, display toggles). */
  | { status: "handled" }
  /** Nothing was sent; the text and attachments were handed back. */
  | { status: "failed"; reason: string };

type Flag = "connected" | "connecting" | "notRunning" | "disabled";

function initialView(): ConnectionView {
  return {
    connected: {},
    connecting: {},
    notRunning: {},
    disabled: {},
    supervisor: {},
    enabled: null,
    authSignedOut: false,
    authMessage: null,
    signingIn: false,
    restoreText: "",
    restoreAttachments: [],
    forceScrollCounter: 0,
    attentionScrollCounter: 0,
  };
}

const GREETING = (locale: string) =>
  `(SYSTEM: This is the very first moment the user has opened a chat with you — they haven't said anything yet. Greet them warmly and naturally in the user's language (BCP-47 locale: ${locale}), and begin. If your soul file has a <hatching> section, follow it to start discovering who you are together. Keep it brief and inviting — one short greeting, not a wall of text. Do not mention this instruction.)`;

export class ChatController {
  readonly view: StoreApi<ConnectionView> = createStore<ConnectionView>(() => initialView());

  private readonly deps: ControllerDeps;
  private readonly sessions: ChatSessions;
  private readonly frames: FrameContext;

  // Per agent.
  private reopenRunning = new Set<string>();

  // Page-wide.
  private removalSets = new Set<Set<string>>();
  private pollTimer: TimerHandle | null = null;
  private pollInFlight = false;
  private unsubscribeStore: (() => void) | null = null;
  private lastActiveAgent = "";
  private running = false;
  /** Bumped by every start and stop, so a start still loading after a stop gives up. */
  private generation = 0;

  constructor(deps: Partial<ControllerDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
    this.sessions = new ChatSessions({ store: this.deps.store, clock: this.deps.clock });
    this.frames = {
      store: this.deps.store,
      forceScroll: (key) => this.forceScroll(key),
      attentionScroll: (key) => this.attentionScroll(key),
    };
  }

  private get state(): ChatStore {
    return this.deps.store.getState();
  }

  private get api(): ControllerDeps["api"] {
    return this.deps.api;
  }

  private get log(): ControllerDeps["log"] {
    return this.deps.log;
  }

  private now(): number {
    return this.deps.clock.now();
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
    this.unsubscribeStore = this.deps.store.subscribe((s, prev) => {
      if (s.activeAgentId !== prev.activeAgentId) this.onActiveAgentChanged();
      if (s.activeChatByAgent !== prev.activeChatByAgent || s.activeAgentId !== prev.activeAgentId) {
        this.connectActiveDeskChats();
      }
    });
    await this.fetchRoster();
    if (!current()) return;
    this.onActiveAgentChanged();
    this.connectActiveDeskChats();
    void this.pollRoster();
    this.pollTimer = this.deps.clock.setInterval(() => void this.pollRoster(), ROSTER_POLL_MS);
  }

  /** Unmount: every chat is disposed (sockets closed, watchdogs stopped) and the poll ends. */
  stop(): void {
    this.running = false;
    this.generation += 1;
    this.unsubscribeStore?.();
    this.unsubscribeStore = null;
    if (this.pollTimer !== null) this.deps.clock.clearInterval(this.pollTimer);
    this.pollTimer = null;
    this.sessions.disposeAll();
    this.reopenRunning.clear();
    this.lastActiveAgent = "";
    this.view.setState({ connected: {}, connecting: {} });
  }

  private onActiveAgentChanged(): void {
    const active = this.state.activeAgentId;
    if (active && active !== this.lastActiveAgent) {
      this.lastActiveAgent = active;
      this.connectChat(active);
    }
    this.checkRevival();
  }

  private connectActiveDeskChats(): void {
    const s = this.state;
    for (const [agent, key] of Object.entries(s.activeChatByAgent)) {
      if (isMainChatKey(key) || !isValidChatKeyOf(key, agent)) continue;
      if (agent !== s.activeAgentId && !this.sessions.get(agent)?.socket) continue;
      this.connectChat(key);
      void this.loadDeskHistory(key);
    }
  }

  // ------------------------------------------------------------ view helpers

  private setFlag(flag: Flag, agent: string, on: boolean): void {
    const current = this.view.getState()[flag];
    if (!!current[agent] === on) return;
    const next = { ...current };
    if (on) next[agent] = true;
    else delete next[agent];
    this.view.setState({ [flag]: next } as Partial<ConnectionView>);
  }

  private hasFlag(flag: Flag, agent: string): boolean {
    return !!this.view.getState()[flag][agent];
  }

  private isActiveChat(key: string): boolean {
    const s = this.state;
    const agent = agentOfChatKey(key);
    return agent === s.activeAgentId && activeChatKeyFor(s, agent) === key;
  }

  private forceScroll(key: string): void {
    if (this.isActiveChat(key)) this.view.setState((v) => ({ forceScrollCounter: v.forceScrollCounter + 1 }));
  }

  private attentionScroll(key: string): void {
    if (this.isActiveChat(key)) this.view.setState((v) => ({ attentionScrollCounter: v.attentionScrollCounter + 1 }));
  }

  private agentName(agent: string): string | undefined {
    const s = this.state;
    return s.agentOverrides[agent]?.name || s.fetchedAgents.find((a) => a.id === agent)?.name;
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

  // ------------------------------------------------------------ sockets

  /** Opens the chat's socket unless it is open, opening, or the chat was deleted. */
  connectChat(key: string): void {
    if (!this.running) return;
    const chat = this.sessions.open(key);
    if (!chat) return;
    let socket = chat.socket;
    if (socket && (socket.connected || socket.connecting)) return;
    if (!socket) {
      const created = this.deps.createSocket(chat.agent, chat.sessionSlug);
      this.listen(chat, created);
      chat.socket = created;
      socket = created;
    }
    const current = socket;
    if (chat.isMain) this.setFlag("connecting", chat.agent, true);
    const attempt = current.connect();
    chat.pendingConnect = attempt;
    attempt.then(
      () => {
        if (chat.pendingConnect === attempt) chat.pendingConnect = null;
      },
      (err: unknown) => {
        if (chat.pendingConnect === attempt) chat.pendingConnect = null;
        if (chat.disposed || chat.socket !== current) return;
        if (chat.isMain) this.setFlag("connecting", chat.agent, false);
        if (!current.notRunning) this.log.warn(`connect ${key} failed:`, messageOf(err));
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

  private listen(chat: ChatSession, socket: ChatSocket): void {
    const { agent, isMain: main } = chat;
    const live = () => !chat.disposed && chat.socket === socket;

    socket.onFrame((frame) => {
      if (!live()) return;
      handleFrame(chat, frame, this.frames);
      if (isEvent(frame, "AgentLifecycle") && frame.state === "started") void this.recover(chat);
    });

    socket.onConnect(() => {
      if (!live()) return;
      if (main) {
        this.setFlag("connected", agent, true);
        this.setFlag("connecting", agent, false);
        this.setFlag("notRunning", agent, false);
      }
      chat.watchdog.arm();
      if (main && !this.saysConnected(chat)) chat.addSystem("Connected", "connected");
      void this.recover(chat);
      if (main) {
        if (pendingGreetings.has(agent)) {
          pendingGreetings.delete(agent);
          this.sendGreeting(chat, getUserLocale());
        }
        void this.reopenRunningDeskChats(agent);
      }
    });

    socket.onDisconnect((reason) => {
      if (!live()) return;
      if (main) this.setFlag("connected", agent, false);
      // Questions the agent asked stay answerable: the daemon keeps them across the drop.
      chat.watchdog.pause();
      if (main) chat.addSystem(`Disconnected: ${reason}. Reconnecting…`, "disconnected");
    });

    socket.onReconnect(() => {
      if (!live()) return;
      if (main) this.setFlag("connected", agent, true);
      chat.watchdog.resume();
      void this.recover(chat);
      if (main) {
        void this.reopenRunningDeskChats(agent);
        chat.addSystem("Reconnected", "reconnected");
      }
    });

    socket.onNotRunning(() => {
      if (!live()) return;
      if (main) {
        this.setFlag("notRunning", agent, true);
        this.setFlag("connected", agent, false);
        this.setFlag("connecting", agent, false);
      }
      // Nothing more will come from a stopped agent: no spinner left waiting.
      chat.watchdog.stop();
      chat.setThinking(false);
      chat.endAllStreaming();
    });
  }

  private async reopenRunningDeskChats(agent: string): Promise<void> {
    if (this.reopenRunning.has(agent)) return;
    this.reopenRunning.add(agent);
    try {
      const rows = await this.api.listChats(agent);
      if (!this.sessions.get(agent)?.socket) return;
      for (const row of Array.isArray(rows) ? rows : []) {
        if (!isObject(row) || !row.live || !row.running || !isDeskSlug(row.session_slug)) continue;
        this.connectChat(chatKeyOf(agent, row.session_slug));
      }
    } catch (err) {
      this.log.warn(`reopening running chats of ${agent} failed:`, messageOf(err));
    } finally {
      this.reopenRunning.delete(agent);
    }
  }

  // ------------------------------------------------------------ recovery

  private async recover(chat: ChatSession): Promise<void> {
    if (chat.recoveryRunning) return;
    chat.recoveryRunning = true;
    const { agent, sessionSlug } = chat;
    try {
      if (chat.thinking) {
        const last = lastStreamingReply(chat.messages());
        try {
          const reply = await this.api.getLatestTurn(agent, chat.conversationId, sessionSlug, last?.turnId);
          if (reply && !chat.disposed) {
            const result = isObject(reply.result) ? reply.result : {};
            const turnId = reply.turn_id || (typeof result.turn_id === "string" ? result.turn_id : undefined);
            if (!chat.turnSeen(turnId) && chat.thinking) this.handleRecovered(chat, result);
          }
        } catch (err) {
          this.log.warn(`turn recovery for ${chat.key} failed:`, messageOf(err));
        }
      }

      const streaming = streamingReplies(chat.messages());
      if (streaming.length === 0) return;
      const remaining: Message[] = [];
      for (const m of streaming) {
        if (!m.turnId) {
          remaining.push(m);
          continue;
        }
        try {
          const reply = await this.api.getLatestTurn(agent, null, sessionSlug, m.turnId);
          if (chat.disposed) return;
          const result = isObject(reply?.result) ? reply.result : {};
          const turnId = reply ? reply.turn_id || (typeof result.turn_id === "string" ? result.turn_id : undefined) : undefined;
          if (reply && turnId === m.turnId) this.handleRecovered(chat, result);
          else remaining.push(m);
        } catch (err) {
          this.log.warn(`checking turn ${m.turnId} failed:`, messageOf(err));
        }
      }
      if (remaining.length === 0) return;
      let runningTurn: string | null = null;
      try {
        const sessions = await this.api.listSessions(agent);
        const row = (Array.isArray(sessions) ? sessions : []).find((s) => isObject(s) && s.slug === sessionSlug);
        const running = row && isObject(row.running) ? row.running.turn_id : undefined;
        runningTurn = typeof running === "string" && running !== "" ? running : null;
      } catch (err) {
        this.log.warn(`listing sessions of ${agent} failed:`, messageOf(err));
        return;
      }
      if (chat.disposed) return;
      const ids = new Set(remaining.map((m) => m.id));
      const now = new Date(this.now());
      chat.update((list) =>
        mapMessages(list, (m) => {
          if (!ids.has(m.id) || !m.streaming) return m;
          const stale = m.turnId ? m.turnId !== runningTurn : runningTurn === null;
          return stale ? stopStreaming(m, now) : m;
        }),
      );
    } finally {
      chat.recoveryRunning = false;
    }
  }

  private handleRecovered(chat: ChatSession, result: Record<string, unknown>): void {
    const frame = frameFromObject(result, "useQuorConnection", this.log);
    if (frame) handleFrame(chat, frame, this.frames);
  }

  private async loadDeskHistory(key: string): Promise<void> {
    if (isMainChatKey(key)) return;
    const chat = this.sessions.open(key);
    if (!chat || chat.historyAttempted || !isChatEmpty(this.state, key)) return;
    chat.historyAttempted = true;
    try {
      const rows = await this.api.listChats(chat.agent);
      const row = (Array.isArray(rows) ? rows : []).find(
        (r): r is ChatRow => isObject(r) && r.live === true && r.session_slug === chat.sessionSlug,
      );
      if (!row || typeof row.conversation_id !== "string" || row.conversation_id === "") return;
      const history = await this.api.getHistory(chat.agent, row.conversation_id, {
        latest: true,
        limit: DESK_HISTORY_PAGE,
        includeTools: true,
      });
      if (chat.disposed) return;
      const loaded = historyToMessages(history, this.now());
      chat.update((list) => {
        const have = new Set(list.map((m) => m.id));
        const fresh = loaded.filter((m) => !have.has(m.id));
        return fresh.length === 0 ? list : [...fresh, ...list];
      });
    } catch (err) {
      chat.historyAttempted = false;
      this.log.warn(`loading history of ${key} failed:`, messageOf(err));
    }
  }

  // ------------------------------------------------------------ roster

  private async readConfig(slug: string): Promise<AgentConfig | undefined> {
    try {
      const cfg = await this.api.getAgentConfig(slug);
      return isObject(cfg) ? cfg : undefined;
    } catch (err) {
      this.log.warn(`reading the configuration of ${slug} failed:`, messageOf(err));
      return undefined;
    }
  }

  private async recordsOf(summaries: AgentSummary[]): Promise<AgentRecord[]> {
    return Promise.all(summaries.map(async (s) => agentFromApi(s, await this.readConfig(s.slug))));
  }

  /** Reads the whole roster. */
  async fetchRoster(): Promise<void> {
    try {
      const list = await this.api.listAgents();
      const records = await this.recordsOf(list);
      if (!this.running) return;
      this.state.setFetchedAgents(records);
      this.state.setAgentOrder(records.map((r) => r.id));
    } catch (err) {
      this.log.warn("roster fetch failed:", messageOf(err));
    }
  }
  /** One run of the roster poll; skipped while the previous run is still under way. */
  async pollRoster(): Promise<void> {
    if (this.pollInFlight || !this.running) return;
    this.pollInFlight = true;
    const noted = new Set(this.state.fetchedAgents.map((a) => a.slug));
    const removed = new Set<string>();
    this.removalSets.add(removed);
    try {
      let list: AgentSummary[];
      let auth: AuthStateReply;
      try {
        [list, auth] = await Promise.all([this.api.listAgents(), this.api.getAuthState()]);
      } catch (err) {
        this.log.warn("roster poll failed:", messageOf(err));
        return;
      }
      if (!this.running) return;
      const listed = new Map(list.map((s) => [s.slug, s]));
      for (const slug of noted) if (!listed.has(slug)) this.removeAgentLocally(slug);

      const fetchedNow = new Set(this.state.fetchedAgents.map((a) => a.id));
      const newcomers = list.filter((s) => !fetchedNow.has(s.slug) && !noted.has(s.slug) && !removed.has(s.slug));
      if (newcomers.length > 0) {
        const records = await this.recordsOf(newcomers);
        const present = new Set(this.state.fetchedAgents.map((a) => a.id));
        const add = records.filter((r) => !present.has(r.id) && !removed.has(r.id));
        if (add.length > 0) this.state.setFetchedAgents([...this.state.fetchedAgents, ...add]);
      }
      this.removalSets.delete(removed);

      for (const s of list) if (typeof s.engine === "string" && s.engine !== "") this.state.setAgentEngine(s.slug, s.engine);

      const views: Record<string, SupervisorView> = {};
      for (const s of list) {
        views[s.slug] = {
          status: typeof s.status === "string" ? s.status : "stopped",
          supervisorState: s.supervisor_state === "failed" ? "failed" : "ok",
          restartCount: typeof s.restart_count === "number" ? s.restart_count : 0,
        };
      }
      const before = this.view.getState().supervisor;
      const changed =
        Object.keys(before).length !== Object.keys(views).length ||
        Object.entries(views).some(([slug, v]) => {
          const b = before[slug];
          return !b || b.status !== v.status || b.supervisorState !== v.supervisorState || b.restartCount !== v.restartCount;
        });
      if (changed) this.view.setState({ supervisor: views });

      this.state.syncAgentNotify(
        list.map((s) => ({
          slug: s.slug,
          hasPendingPermission: s.has_pending_permission === true,
          completionSeq: typeof s.completion_seq === "number" ? s.completion_seq : 0,
          busy: s.busy === true,
        })),
      );

      const authReply = isObject(auth) ? auth : {};
      this.deps.deployment.getState().update(authReply);
      const message = typeof authReply.message === "string" && authReply.message !== "" ? authReply.message : null;
      const signedOut = authReply.auth_state === "signed_out";
      const v = this.view.getState();
      if (v.authSignedOut !== signedOut || v.authMessage !== message) {
        this.view.setState({ authSignedOut: signedOut, authMessage: message });
      }

      for (const s of list) {
        const record = this.state.fetchedAgents.find((a) => a.id === s.slug);
        if (!record) continue;
        const patch: Partial<AgentRecord> = {};
        if (typeof s.status === "string" && s.status !== record.status) patch.status = s.status;
        if ((s.hidden === true) !== record.hidden) patch.hidden = s.hidden === true;
        if (Object.keys(patch).length > 0) this.state.patchFetchedAgent(s.slug, patch);
      }

      const active = this.state.activeAgentId;
      const activeSummary = listed.get(active);
      let enabled: boolean | null = null;
      if (activeSummary && activeSummary.status !== "running") {
        const cfg = await this.readConfig(active);
        const value: unknown = cfg?.enabled;
        if (cfg && (value === false || value === "false")) enabled = false;
        else if (cfg && (value === true || value === "true" || value === undefined)) enabled = true;
      }
      if (this.view.getState().enabled !== enabled) this.view.setState({ enabled });

      this.checkRevival();
    } finally {
      this.removalSets.delete(removed);
      this.pollInFlight = false;
    }
  }

  /**
   * An agent marked not running that the supervisor reports running again gets
   * its sockets back: the main chat's, and the active desk chat's.
   */
  checkRevival(): void {
    if (!this.running) return;
    const active = this.state.activeAgentId;
    if (!active) return;
    const view = this.view.getState().supervisor[active];
    if (view?.status !== "running" || !this.hasFlag("notRunning", active)) return;
    const main = this.sessions.get(active)?.socket;
    if (main && (main.connected || main.connecting)) return;
    this.sessions.get(active)?.dropSocket();
    this.connectChat(active);
    for (const chat of this.sessions.ofAgent(active)) {
      const s = chat.socket;
      if (chat.isMain || !s) continue;
      if (!s.connected && !s.connecting) chat.dropSocket();
    }
    const desk = activeChatKeyFor(this.state, active);
    if (!isMainChatKey(desk)) this.connectChat(desk);
  }

  /** Forgets an agent that no longer exists: its chats, roster entry and marks. */
  removeAgentLocally(slug: string): void {
    for (const set of this.removalSets) set.add(slug);
    this.sessions.disposeAgent(slug);
    const wasActive = this.state.activeAgentId === slug;
    this.state.removeFetchedAgent(slug);
    this.state.evictAgent(slug);
    for (const flag of ["connected", "connecting", "notRunning", "disabled"] as const) this.setFlag(flag, slug, false);
    const remaining = this.orderedAgents();
    if (remaining.length === 0) {
      this.deps.reloadPage();
      return;
    }
    if (wasActive) {
      this.state.setActiveAgent(remaining[0].id);
      this.connectChat(remaining[0].id);
    }
  }

  /** Fetched agents in sidebar order (then any not yet ordered), with local overrides. */
  orderedAgents(): AgentRecord[] {
    return orderAgents(this.state);
  }

  // ------------------------------------------------------------ sending

  private openProviderSettings(): void {
    this.state.setSettingsIntent({ tab: "providers" });
    this.state.setSettingsOpen(true);
  }

  private usesCloudLogin(): boolean {
    const d = this.deps.deployment.getState();
    return d.authMode === "openrouter" || (d.deployment === "hosted" && d.cloudClaudeLogin === true);
  }

  /** Hands unsent text back: to the composer when the chat is on screen, else to the chat's draft. */
  private handBack(key: string, text: string, attachments: MessageAttachment[] | undefined): void {
    if (this.isActiveChat(key)) {
      this.view.setState({ restoreText: text, restoreAttachments: attachments ?? [] });
    } else if (text !== "") {
      const draft = this.state.agentDrafts[key] ?? "";
      this.state.setDraft(key, draft.trim() === "" ? text : `${text}\n\n${draft}`);
    }
  }

  private sendFailed(key: string, text: string, attachments: MessageAttachment[] | undefined, reason: string): SendOutcome {
    const deleted = this.sessions.isDeleted(key);
    const shownIn = deleted ? activeChatKeyFor(this.state, agentOfChatKey(key)) : key;
    const chat = this.sessions.open(shownIn);
    chat?.removeRetryNotice();
    chat?.addSystem(`Failed to send: ${reason}`, "send_err", "warning");
    this.handBack(shownIn, text, attachments);
    return { status: "failed", reason };
  }

  private addUserMessage(chat: ChatSession, content: string, attachments?: MessageAttachment[]): void {
    const message: Message = { id: messageId("user"), role: "user", content, timestamp: new Date(this.now()) };
    if (attachments) message.attachments = attachments;
    chat.addMessage(message);
  }

  /** Sends what the user typed. Tells the caller when nothing was sent; the text then comes back. */
  async handleSend(
    text: string,
    agentSlug: string,
    attachments?: MessageAttachment[] | null,
    chatKey?: string | null,
  ): Promise<SendOutcome> {
    const trimmed = typeof text === "string" ? text.trim() : "";
    const files = attachments && attachments.length > 0 ? attachments : undefined;
    const target = chatKey && isValidChatKeyOf(chatKey, agentSlug) ? chatKey : activeChatKeyFor(this.state, agentSlug);
    if (trimmed === "" && !files) return { status: "failed", reason: "nothing to send" };
    const command = trimmed.toLowerCase();

    if (command === "/login") {
      if (this.usesCloudLogin()) {
        this.openProviderSettings();
        return { status: "handled" };
      }
      if (this.deps.deployment.getState().deployment !== "hosted") {
        const engine = this.state.agentEngine[agentSlug];
        if (engine === "codex" || engine === "gemini") {
          this.openProviderSettings();
          return { status: "handled" };
        }
        const chat = this.sessions.open(target);
        if (!chat) return this.sendFailed(target, trimmed, files, "this chat was deleted");
        this.addUserMessage(chat, "/login");
        chat.addSystem("Opening your browser to sign in to Claude. Waiting for sign in (up to 2 min)…", "sys_login");
        this.attentionScroll(target);
        const ok = await this.handleClaudeLogin();
        chat.addSystem(
          ok ? "Signed in to Claude. Your next message will go through." : "Claude sign in did not complete. Type /login to try again.",
          "sys_login_done",
        );
        this.attentionScroll(target);
        return { status: "handled" };
      }
    }

    if (command === "/new" || command === "/reset") {
      const key = this.state.newChat(agentSlug);
      this.attentionScroll(key);
      return { status: "handled" };
    }

    if (this.sessions.isDeleted(target)) return this.sendFailed(target, trimmed, files, "this chat was deleted");
    let socket = this.sessions.get(target)?.socket ?? undefined;
    if (!socket?.connected) socket = isMainChatKey(target) ? undefined : ((await this.ensureConnected(target)) ?? undefined);
    if (this.sessions.isDeleted(target)) return this.sendFailed(target, trimmed, files, "this chat was deleted");
    const chat = this.sessions.get(target);
    if (!chat || !socket?.connected) {
      this.log.warn("handleSend: agent not connected");
      return this.sendFailed(target, trimmed, files, `${this.agentName(agentSlug) || agentSlug} is not connected`);
    }

    if (command === "/verbose" || command === "/streaming") {
      const verbose = command === "/verbose";
      const on = verbose ? !this.state.verbose : !this.state.streaming;
      if (verbose) this.state.setVerbose(on);
      else this.state.setStreaming(on);
      this.addUserMessage(chat, command);
      const label = verbose ? (on ? "Work groups on" : "Work groups off") : on ? "Live text on" : "Live text off";
      chat.addSystem(label, verbose ? "sys_verbose" : "sys_streaming");
      this.attentionScroll(target);
      return { status: "handled" };
    }

    const outgoing = files?.map((a) => ({ inbox: a.filepath, filename: a.filename, mime_type: a.type }));
    let sent: boolean | void;
    let failure = "";
    try {
      sent = socket.send(trimmed, chat.isMain ? undefined : chat.sessionSlug, outgoing);
    } catch (err) {
      sent = false;
      failure = messageOf(err) || "unknown error";
    }
    if (sent === false) {
      return this.sendFailed(target, trimmed, files, failure || `${this.agentName(agentSlug) || agentSlug} is not connected`);
    }

    chat.lastSent = trimmed;
    this.addUserMessage(chat, trimmed, files);
    this.attentionScroll(target);
    chat.setThinking(true);
    if (chat.answered) chat.answered.superseded = true;
    chat.watchdog.start();
    return { status: "sent" };
  }

  private sendGreeting(chat: ChatSession, locale: string): void {
    const socket = chat.socket;
    if (!socket?.connected) {
      this.log.warn(`greeting for ${chat.agent} skipped: not connected`);
      return;
    }
    chat.setThinking(true);
    this.forceScroll(chat.key);
    chat.watchdog.start();
    let sent: boolean | void;
    try {
      sent = socket.send(GREETING(locale));
    } catch {
      sent = false;
    }
    if (sent === false) {
      chat.watchdog.stop();
      chat.setThinking(false);
    }
  }

  async handleClaudeLogin(): Promise<boolean> {
    if (this.usesCloudLogin()) {
      this.openProviderSettings();
      return false;
    }
    if (this.view.getState().signingIn) return false;
    this.view.setState({ signingIn: true });
    try {
      const outcome = await this.api.claudeLogin();
      if (outcome.ok) {
        this.view.setState({ authSignedOut: false, authMessage: null });
        return true;
      }
      this.view.setState({ authMessage: outcome.error || "Sign in failed. Please try again." });
      return false;
    } catch (err) {
      this.view.setState({ authMessage: messageOf(err) || "Sign in failed. Please try again." });
      return false;
    } finally {
      this.view.setState({ signingIn: false });
    }
  }

  /** Stops the active chat's turn; the last sent text goes back to an empty composer. */
  handleStop(): void {
    const s = this.state;
    const agent = s.activeAgentId;
    if (!agent) return;
    const key = activeChatKeyFor(s, agent);
    const chat = this.sessions.open(key);
    if (!chat) return;
    chat.setThinking(false);
    chat.watchdog.stop();
    chat.removeRetryNotice();
    const last = lastStreamingReply(chat.messages());
    this.api
      .cancelTurn(agent, { turnId: last?.turnId, sessionSlug: chat.sessionSlug })
      .catch((err: unknown) => this.log.warn("cancelTurn failed:", messageOf(err)));
    chat.endAllStreaming();
    const text = chat.lastSent;
    chat.lastSent = null;
    const composerEmpty = (this.state.agentDrafts[key] ?? "").trim() === "" && this.view.getState().restoreText === "";
    const restored = !!text && composerEmpty;
    if (restored) {
      this.state.setDraft(key, text);
      this.view.setState({ restoreText: text, restoreAttachments: [] });
    }
    chat.addSystem(restored ? "Generation stopped — message restored to input." : "Generation stopped.", "stopped");
  }

  handleRestoreConsumed(): void {
    const v = this.view.getState();
    if (v.restoreText !== "" || v.restoreAttachments.length > 0) this.view.setState({ restoreText: "", restoreAttachments: [] });
  }

  // ------------------------------------------------------------ agent actions

  handleSwitchAgent(slug: string): void {
    this.state.setActiveAgent(slug);
    this.connectChat(slug);
  }

  async handleStartAgent(slug: string, operation: (slug: string) => Promise<unknown> = (s) => this.api.startAgent(s)): Promise<void> {
    try {
      await operation(slug);
    } catch (err) {
      this.log.warn("startAgent failed:", messageOf(err));
      return;
    }
    this.state.patchFetchedAgent(slug, { status: "running" });
    this.setFlag("notRunning", slug, false);
    for (const chat of this.sessions.ofAgent(slug)) chat.dropSocket();
    this.connectChat(slug);
    const desk = activeChatKeyFor(this.state, slug);
    if (!isMainChatKey(desk)) this.connectChat(desk);
  }

  async handleEmergencyStop(slug: string): Promise<void> {
    await this.api.disableAgent(slug);
    this.setFlag("disabled", slug, true);
    for (const chat of this.sessions.ofAgent(slug)) {
      chat.watchdog.stop();
      chat.setThinking(false);
      chat.dropSocket();
    }
    this.setFlag("connected", slug, false);
    this.setFlag("connecting", slug, false);
    this.setFlag("notRunning", slug, true);
    this.view.setState((v) => ({ supervisor: { ...v.supervisor, [slug]: { status: "stopped", supervisorState: "ok", restartCount: 0 } } }));
    this.state.patchFetchedAgent(slug, { status: "stopped" });
  }

  async handleReEnable(slug: string): Promise<void> {
    this.setFlag("disabled", slug, false);
    if (this.view.getState().enabled === false) this.view.setState({ enabled: null });
    await this.handleStartAgent(slug, (s) => this.api.enableAgent(s));
  }

  /**
   * The whole creation sequence (runtime, Gemini limit and the local name and
   * emoji before the start), then the new agent joins the roster and is opened.
   */
  async handleCreateAgent(input: CreationInput): Promise<CreationResult> {
    const result = await createAndStartAgent(input, {
      api: this.api,
      setAgentEngine: (slug, engine) => this.state.setAgentEngine(slug, engine),
      setAgentOverride: (slug, patch) => this.state.setAgentOverride(slug, patch),
    });
    if (!result.started) this.log.warn("the new agent did not start:", result.startError ?? "");
    const cfg = await this.readConfig(result.slug);
    const record = agentFromApi({ slug: result.slug, status: result.started ? "running" : "stopped", directory: result.directory }, cfg);
    this.state.setFetchedAgents([...this.state.fetchedAgents.filter((a) => a.id !== record.id), record]);
    this.state.setActiveAgent(record.id);
    if (result.started) {
      pendingGreetings.add(record.id);
      this.connectChat(record.id);
    } else {
      try {
        const list = await this.api.listAgents();
        const records = await this.recordsOf(list);
        this.state.setFetchedAgents(records);
      } catch (err) {
        this.log.warn("roster refetch after partial create failed:", messageOf(err));
      }
    }
    return result;
  }

  async handleDeleteAgent(slug: string, options: { deleteWorkspace?: boolean; copyTo?: string | null } = {}): Promise<unknown> {
    let reply: unknown = null;
    try {
      reply = await this.api.deleteAgent(slug, options);
    } catch (err) {
      if (!isNotFoundError(err)) throw err;
    }
    this.removeAgentLocally(slug);
    return reply;
  }

  /** Deletes a chat on the daemon; a live desk chat is also closed and forgotten here. */
  async deleteChat(slug: string, row: Pick<ChatRow, "id" | "session_slug" | "live">): Promise<void> {
    await this.api.deleteChat(slug, row.id);
    if (!row.live || !isDeskSlug(row.session_slug)) return;
    const key = chatKeyOf(slug, row.session_slug);
    this.sessions.markDeleted(key);
    this.state.forgetChat(key);
  }

  // ------------------------------------------------------------ read side

  gateFor(agent: string): Gate {
    const v = this.view.getState();
    const record = this.state.fetchedAgents.find((a) => a.id === agent);
    return computeGate({
      view: v.supervisor[agent],
      recordStatus: record?.status,
      connecting: !!v.connecting[agent],
      disabled: !!v.disabled[agent],
      enabled: agent === this.state.activeAgentId ? v.enabled : null,
    });
  }

  /** For tests and diagnostics: the socket of a chat, if any. */
  socketOf(key: string): ChatSocket | undefined {
    return this.sessions.get(key)?.socket ?? undefined;
  }

  /** For tests and diagnostics: the in-memory state of a chat, if any. */
  sessionOf(key: string): ChatSession | undefined {
    return this.sessions.get(key);
  }
}

/** Fetched agents in sidebar order (then any not yet ordered), each with its local name and emoji. */
export function orderAgents(s: Pick<ChatStore, "fetchedAgents" | "agentOrder" | "agentOverrides">): AgentRecord[] {
  const byId = new Map(s.fetchedAgents.map((a) => [a.id, a]));
  const out: AgentRecord[] = [];
  const placed = new Set<string>();
  for (const id of s.agentOrder) {
    const a = byId.get(id);
    if (a && !placed.has(id)) {
      out.push(a);
      placed.add(id);
    }
  }
  for (const a of s.fetchedAgents) if (!placed.has(a.id)) out.push(a);
  return out.map((a) => {
    const o = s.agentOverrides[a.id];
    if (!o || (o.name === undefined && o.emoji === undefined)) return a;
    return { ...a, name: o.name ?? a.name, emoji: o.emoji ?? a.emoji };
  });
}
