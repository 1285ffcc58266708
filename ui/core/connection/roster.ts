// The roster: the whole list of agents at start, then a poll every three
// seconds that notices agents added or removed elsewhere, passes the
// supervisor's view, the notification state and the sign-in state on, and
// brings back the sockets of an agent the supervisor runs again.
//
// An agent removed while a poll is under way must not come back with that
// poll's answer: every run keeps a removal set that each local removal joins.
//
// While the window is in the background the poll runs less often (see
// `PacedTimer`); it catches up at once when the window comes back.

import type { AgentConfig, AgentSummary, AuthStateReply } from "../api/types";
import { isMainChatKey } from "../chatKeys";
import { isUnreachableError } from "../daemonHealth";
import { isObject, messageOf } from "../guards";
import { noteRunsOn } from "../settings/runsOn";
import { activeChatKeyFor } from "../store/selectors";
import type { ChatStore } from "../store/state";
import type { AgentRecord } from "../store/types";
import { agentFromApi } from "./agents";
import type { ConnectionContext } from "./context";
import type { SupervisorView } from "./gate";
import { PacedTimer } from "./pacedTimer";

export const ROSTER_POLL_MS = 3_000;

function supervisorViewOf(s: AgentSummary): SupervisorView {
  return {
    status: typeof s.status === "string" ? s.status : "stopped",
    supervisorState: s.supervisor_state === "failed" ? "failed" : "ok",
    restartCount: typeof s.restart_count === "number" ? s.restart_count : 0,
  };
}

function sameViews(a: Record<string, SupervisorView>, b: Record<string, SupervisorView>): boolean {
  const keys = Object.keys(b);
  if (Object.keys(a).length !== keys.length) return false;
  return keys.every((slug) => {
    const x = a[slug];
    const y = b[slug];
    return !!x && x.status === y.status && x.supervisorState === y.supervisorState && x.restartCount === y.restartCount;
  });
}

/** The `enabled` setting read from a configuration: true, false, or unknown (null). */
function enabledOf(cfg: AgentConfig | undefined): boolean | null {
  if (!cfg) return null;
  const value: unknown = cfg.enabled;
  if (value === false || value === "false") return false;
  if (value === true || value === "true" || value === undefined) return true;
  return null;
}

export class Roster {
  private readonly removalSets = new Set<Set<string>>();
  private inFlight = false;
  /** A run was asked for while one was under way: it follows when that one ends. */
  private again = false;
  private readonly pace: PacedTimer;

  constructor(
    private readonly ctx: ConnectionContext,
    /** Forgets an agent that no longer exists (its chats, roster entry and marks). */
    private readonly removeAgent: (slug: string) => void,
  ) {
    this.pace = new PacedTimer(ctx.deps.clock, ctx.deps.activity, ROSTER_POLL_MS, () => this.tick());
  }

  private get state(): ChatStore {
    return this.ctx.deps.store.getState();
  }

  private get api() {
    return this.ctx.deps.api;
  }

  /** Polls now and then every three seconds, until `stop`. */
  start(): void {
    this.tick();
  }

  stop(): void {
    this.pace.cancel();
  }

  private tick(): void {
    void this.poll();
    this.pace.schedule();
  }

  /**
   * Reads the roster now instead of at the next tick (say when a chat's turn
   * just ended here, so the row stops saying Working with the chat's header);
   * a run under way is followed by one more.
   */
  pollSoon(): void {
    if (this.inFlight) this.again = true;
    else void this.poll();
  }

  /** A local removal: polls under way must not add the agent back. */
  noteRemoved(slug: string): void {
    for (const set of this.removalSets) set.add(slug);
  }

  async readConfig(slug: string): Promise<AgentConfig | undefined> {
    try {
      const cfg = await this.api.getAgentConfig(slug);
      return isObject(cfg) ? cfg : undefined;
    } catch (err) {
      this.ctx.deps.log.warn(`reading the configuration of ${slug} failed:`, messageOf(err));
      return undefined;
    }
  }

  /** Agent records of summaries, each with its configuration when it could be read. */
  async recordsOf(summaries: AgentSummary[]): Promise<AgentRecord[]> {
    return Promise.all(summaries.map(async (s) => agentFromApi(s, await this.readConfig(s.slug))));
  }

  /** Reads the whole roster; the agent order starts as the daemon lists them. */
  async fetch(): Promise<void> {
    try {
      const records = await this.recordsOf(await this.api.listAgents());
      this.ctx.deps.daemon.answered();
      if (!this.ctx.running) return;
      this.state.setFetchedAgents(records);
      this.state.setAgentOrder(records.map((r) => r.id));
    } catch (err) {
      this.ctx.deps.log.warn("roster fetch failed:", messageOf(err));
      if (isUnreachableError(err)) this.ctx.deps.daemon.suspect();
    }
  }

  /** One run of the poll; skipped while the previous run is still under way. */
  async poll(): Promise<void> {
    if (this.inFlight || !this.ctx.running) return;
    this.inFlight = true;
    const noted = new Set(this.state.fetchedAgents.map((a) => a.slug));
    const removed = new Set<string>();
    this.removalSets.add(removed);
    try {
      let list: AgentSummary[];
      let auth: AuthStateReply;
      try {
        [list, auth] = await Promise.all([this.api.listAgents(), this.api.getAuthState()]);
      } catch (err) {
        this.ctx.deps.log.warn("roster poll failed:", messageOf(err));
        if (isUnreachableError(err)) this.ctx.deps.daemon.suspect();
        return;
      }
      this.ctx.deps.daemon.answered();
      if (!this.ctx.running) return;
      const listed = new Map(list.map((s) => [s.slug, s]));
      for (const slug of noted) if (!listed.has(slug)) this.removeAgent(slug);
      await this.addNewcomers(list, noted, removed);
      this.removalSets.delete(removed);

      for (const s of list) if (typeof s.engine === "string" && s.engine !== "") this.state.setAgentEngine(s.slug, s.engine);
      this.passOn(list, auth);
      await this.readActiveEnabled(listed);
      this.revive();
    } finally {
      this.removalSets.delete(removed);
      this.inFlight = false;
      if (this.again) {
        this.again = false;
        void this.poll();
      }
    }
  }

  /** Agents listed now that were not known when the run began, and were not removed meanwhile. */
  private async addNewcomers(list: AgentSummary[], noted: Set<string>, removed: Set<string>): Promise<void> {
    const fetchedNow = new Set(this.state.fetchedAgents.map((a) => a.id));
    const newcomers = list.filter((s) => !fetchedNow.has(s.slug) && !noted.has(s.slug) && !removed.has(s.slug));
    if (newcomers.length === 0) return;
    const records = await this.recordsOf(newcomers);
    const present = new Set(this.state.fetchedAgents.map((a) => a.id));
    const add = records.filter((r) => !present.has(r.id) && !removed.has(r.id));
    if (add.length > 0) this.state.setFetchedAgents([...this.state.fetchedAgents, ...add]);
  }

  /** Supervisor views, notification and sign-in state, and changed status or hidden flags. */
  private passOn(list: AgentSummary[], auth: AuthStateReply): void {
    const view = this.ctx.view;
    const views: Record<string, SupervisorView> = {};
    for (const s of list) views[s.slug] = supervisorViewOf(s);
    if (!sameViews(view.get().supervisor, views)) view.set({ supervisor: views });
    noteRunsOn(list);

    this.state.syncAgentNotify(
      list.map((s) => ({
        slug: s.slug,
        hasPendingPermission: s.has_pending_permission === true,
        completionSeq: typeof s.completion_seq === "number" ? s.completion_seq : 0,
        busy: s.busy === true,
      })),
    );

    const authReply = isObject(auth) ? auth : {};
    this.ctx.deps.deployment.getState().update(authReply);
    const message = typeof authReply.message === "string" && authReply.message !== "" ? authReply.message : null;
    const signedOut = authReply.auth_state === "signed_out";
    const v = view.get();
    if (v.authSignedOut !== signedOut || v.authMessage !== message) view.set({ authSignedOut: signedOut, authMessage: message });

    for (const s of list) {
      const record = this.state.fetchedAgents.find((a) => a.id === s.slug);
      if (!record) continue;
      const patch: Partial<AgentRecord> = {};
      if (typeof s.status === "string" && s.status !== record.status) patch.status = s.status;
      if ((s.hidden === true) !== record.hidden) patch.hidden = s.hidden === true;
      if (Object.keys(patch).length > 0) this.state.patchFetchedAgent(s.slug, patch);
    }
  }

  /** The active agent's `enabled` setting, read while it is not running (the gate tells disabled from stopped by it). */
  private async readActiveEnabled(listed: Map<string, AgentSummary>): Promise<void> {
    const active = this.state.activeAgentId;
    const summary = listed.get(active);
    const enabled = summary && summary.status !== "running" ? enabledOf(await this.readConfig(active)) : null;
    if (this.ctx.view.get().enabled !== enabled) this.ctx.view.set({ enabled });
  }

  /**
   * An active agent marked not running that the supervisor reports running
   * again gets its sockets back: the main chat's, and the active desk chat's.
   */
  revive(): void {
    if (!this.ctx.running) return;
    const active = this.state.activeAgentId;
    if (!active) return;
    if (this.ctx.view.get().supervisor[active]?.status !== "running" || !this.ctx.view.hasFlag("notRunning", active)) return;
    const main = this.ctx.sessions.get(active);
    if (main?.socket && (main.socket.connected || main.socket.connecting)) return;
    main?.dropSocket();
    this.ctx.connectChat(active);
    for (const chat of this.ctx.sessions.ofAgent(active)) {
      const s = chat.socket;
      if (!chat.isMain && s && !s.connected && !s.connecting) chat.dropSocket();
    }
    const desk = activeChatKeyFor(this.state, active);
    if (!isMainChatKey(desk)) this.ctx.connectChat(desk);
  }
}
