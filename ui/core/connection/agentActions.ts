// The agent lifecycle actions of the chat screen: switch, start, emergency
// stop, re-enable, create, delete an agent, delete a chat, and forgetting an
// agent that no longer exists.

import { isNotFoundError } from "../api/base";
import type { ChatRow } from "../api/types";
import { createAndStartAgent, type CreationInput, type CreationResult } from "../agentCreation";
import { orderedAgents } from "../agentOrder";
import { chatKeyOf, isDeskSlug, isMainChatKey } from "../chatKeys";
import { messageOf } from "../guards";
import { activeChatKeyFor } from "../store/selectors";
import type { ChatStore } from "../store/state";
import { agentFromApi } from "./agents";
import type { ConnectionContext } from "./context";
import { pendingGreetings } from "./helpers";
import type { Roster } from "./roster";

export interface DeleteAgentOptions {
  deleteWorkspace?: boolean;
  copyTo?: string | null;
}

export class AgentActions {
  constructor(
    private readonly ctx: ConnectionContext,
    private readonly roster: Roster,
  ) {}

  private get state(): ChatStore {
    return this.ctx.deps.store.getState();
  }

  private get api() {
    return this.ctx.deps.api;
  }

  switchAgent(slug: string): void {
    this.state.setActiveAgent(slug);
    this.ctx.connectChat(slug);
  }

  /** Runs the start (or another operation that starts the agent), then opens its chats on fresh sockets. */
  async start(slug: string, operation: (slug: string) => Promise<unknown> = (s) => this.api.startAgent(s)): Promise<void> {
    try {
      await operation(slug);
    } catch (err) {
      this.ctx.deps.log.warn("startAgent failed:", messageOf(err));
      return;
    }
    this.state.patchFetchedAgent(slug, { status: "running" });
    this.ctx.view.setFlag("notRunning", slug, false);
    for (const chat of this.ctx.sessions.ofAgent(slug)) chat.dropSocket();
    this.connectAgent(slug);
  }

  /** The main chat, then the active desk chat when there is one. */
  private connectAgent(slug: string): void {
    this.ctx.connectChat(slug);
    const desk = activeChatKeyFor(this.state, slug);
    if (!isMainChatKey(desk)) this.ctx.connectChat(desk);
  }

  /** Disables the agent on the daemon (a refusal goes to the caller), then closes its chats here. */
  async emergencyStop(slug: string): Promise<void> {
    await this.api.disableAgent(slug);
    const view = this.ctx.view;
    view.setFlag("disabled", slug, true);
    for (const chat of this.ctx.sessions.ofAgent(slug)) {
      chat.watchdog.stop();
      chat.setThinking(false);
      chat.dropSocket();
    }
    view.setFlag("connected", slug, false);
    view.setFlag("connecting", slug, false);
    view.setFlag("notRunning", slug, true);
    view.set((v) => ({ supervisor: { ...v.supervisor, [slug]: { status: "stopped", supervisorState: "ok", restartCount: 0 } } }));
    this.state.patchFetchedAgent(slug, { status: "stopped" });
  }

  async reEnable(slug: string): Promise<void> {
    this.ctx.view.setFlag("disabled", slug, false);
    if (this.ctx.view.get().enabled === false) this.ctx.view.set({ enabled: null });
    await this.start(slug, (s) => this.api.enableAgent(s));
  }

  /**
   * The whole creation sequence (runtime, Gemini limit and the local name and
   * emoji before the start), then the new agent joins the roster and is opened.
   */
  async create(input: CreationInput): Promise<CreationResult> {
    const result = await createAndStartAgent(input, {
      api: this.api,
      setAgentEngine: (slug, engine) => this.state.setAgentEngine(slug, engine),
      setAgentOverride: (slug, patch) => this.state.setAgentOverride(slug, patch),
    });
    const log = this.ctx.deps.log;
    if (!result.started) log.warn("the new agent did not start:", result.startError ?? "");
    const cfg = await this.roster.readConfig(result.slug);
    const record = agentFromApi({ slug: result.slug, status: result.started ? "running" : "stopped", directory: result.directory }, cfg);
    this.state.setFetchedAgents([...this.state.fetchedAgents.filter((a) => a.id !== record.id), record]);
    this.state.setActiveAgent(record.id);
    if (result.started) {
      pendingGreetings.add(record.id);
      this.ctx.connectChat(record.id);
    } else {
      try {
        this.state.setFetchedAgents(await this.roster.recordsOf(await this.api.listAgents()));
      } catch (err) {
        log.warn("roster refetch after partial create failed:", messageOf(err));
      }
    }
    return result;
  }

  /** Deletes the agent on the daemon (one already gone counts as deleted), then forgets it here. */
  async deleteAgent(slug: string, options: DeleteAgentOptions = {}): Promise<unknown> {
    let reply: unknown = null;
    try {
      reply = await this.api.deleteAgent(slug, options);
    } catch (err) {
      if (!isNotFoundError(err)) throw err;
    }
    this.removeLocally(slug);
    return reply;
  }

  /** Deletes a chat on the daemon; a live desk chat is also closed and forgotten here for good. */
  async deleteChat(slug: string, row: Pick<ChatRow, "id" | "session_slug" | "live">): Promise<void> {
    await this.api.deleteChat(slug, row.id);
    if (!row.live || !isDeskSlug(row.session_slug)) return;
    const key = chatKeyOf(slug, row.session_slug);
    this.ctx.sessions.markDeleted(key);
    this.state.forgetChat(key);
  }

  /** Forgets an agent that no longer exists: its chats, roster entry and marks. With none left, the page starts over. */
  removeLocally(slug: string): void {
    this.roster.noteRemoved(slug);
    this.ctx.sessions.disposeAgent(slug);
    const wasActive = this.state.activeAgentId === slug;
    this.state.removeFetchedAgent(slug);
    this.state.evictAgent(slug);
    this.ctx.view.clearFlags(slug);
    const remaining = orderedAgents(this.state);
    if (remaining.length === 0) {
      this.ctx.deps.reloadPage();
      return;
    }
    if (wasActive) this.switchAgent(remaining[0].id);
  }
}
