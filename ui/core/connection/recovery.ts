// Catching up with the daemon: after a chat's socket (re)opens, the turn that
// finished while it was away, a turn given up when the daemon went away that
// it finished after all, and the streaming replies the daemon no longer runs;
// the history the daemon holds of the main chat (once per page) and of a desk
// chat opened empty, merged into what the page shows; and the desk chats the
// daemon reports running when the agent's main chat connects.
//
// Each run is guarded (one recovery per chat, one history attempt per chat,
// one reopen per agent), and each checks after every wait that its chat
// still exists, so a late answer never brings a deleted chat back. Failures are
// only logged: the next connect, poll or opening tries again.

import { liveConversationOf } from "../chatList";
import { chatKeyOf, isDeskSlug } from "../chatKeys";
import { frameFromObject } from "../frames";
import { isObject, messageOf } from "../guards";
import { mapMessages, stopStreaming } from "../store/messages";
import { isChatEmpty } from "../store/selectors";
import type { Message } from "../store/types";
import type { ChatSession } from "./chatSession";
import type { ConnectionContext } from "./context";
import { handleFrame } from "./frameHandlers";
import { historyToMessages, mergeHistory } from "./history";
import { lastStreamingReply, streamingReplies } from "./replies";

/** How many of a chat's latest messages are loaded from the daemon. */
export const HISTORY_PAGE = 100;

type LatestTurn = Awaited<ReturnType<ConnectionContext["deps"]["api"]["getLatestTurn"]>>;

/** The turn id of a latest-turn reply: its own, else its result's. */
function turnIdOf(reply: NonNullable<LatestTurn>, result: Record<string, unknown>): string | undefined {
  return reply.turn_id || (typeof result.turn_id === "string" ? result.turn_id : undefined);
}

export class Recovery {
  /** Agents whose running desk chats are being reopened. */
  private readonly reopening = new Set<string>();

  constructor(private readonly ctx: ConnectionContext) {}

  private get api() {
    return this.ctx.deps.api;
  }

  private get log() {
    return this.ctx.deps.log;
  }

  /** After a (re)connect: the turn that may have finished meanwhile, then the sweep of stale streaming replies. */
  async recover(chat: ChatSession): Promise<void> {
    if (chat.recoveryRunning) return;
    chat.recoveryRunning = true;
    try {
      if (chat.lostTurn) await this.recoverLostTurn(chat);
      if (chat.thinking) await this.recoverTurn(chat);
      if (!chat.disposed) await this.sweepStreaming(chat);
    } finally {
      chat.recoveryRunning = false;
    }
  }

  private async recoverTurn(chat: ChatSession): Promise<void> {
    const last = lastStreamingReply(chat.messages());
    try {
      const reply = await this.api.getLatestTurn(chat.agent, chat.conversationId, chat.sessionSlug, last?.turnId);
      if (!reply || chat.disposed) return;
      const result = isObject(reply.result) ? reply.result : {};
      if (!chat.turnSeen(turnIdOf(reply, result)) && chat.thinking) this.handleRecovered(chat, result);
    } catch (err) {
      this.log.warn(`turn recovery for ${chat.key} failed:`, messageOf(err));
    }
  }

  /**
   * The daemon went away while this chat's turn ran, and the chat said so. If
   * the turn finished after all (its end was all that was lost), its reply
   * takes its place now; a turn the daemon does not know any more stays
   * given up. Only the lost turn itself counts, and never while a newer one runs.
   */
  private async recoverLostTurn(chat: ChatSession): Promise<void> {
    const lost = chat.lostTurn;
    if (!lost) return;
    try {
      const reply = await this.api.getLatestTurn(chat.agent, chat.conversationId, chat.sessionSlug, lost.turnId);
      if (chat.disposed || chat.lostTurn !== lost) return;
      chat.lostTurn = null;
      if (!reply) return;
      const result = isObject(reply.result) ? reply.result : {};
      const turnId = turnIdOf(reply, result);
      if (chat.thinking || chat.turnSeen(turnId) || (lost.turnId && turnId !== lost.turnId)) return;
      this.handleRecovered(chat, result);
    } catch (err) {
      // Kept: the next connect asks again.
      this.log.warn(`recovering the lost turn of ${chat.key} failed:`, messageOf(err));
    }
  }

  private async sweepStreaming(chat: ChatSession): Promise<void> {
    const streaming = streamingReplies(chat.messages());
    if (streaming.length === 0) return;
    const remaining: Message[] = [];
    for (const m of streaming) {
      if (!m.turnId) {
        remaining.push(m);
        continue;
      }
      try {
        const reply = await this.api.getLatestTurn(chat.agent, null, chat.sessionSlug, m.turnId);
        if (chat.disposed) return;
        const result = isObject(reply?.result) ? reply.result : {};
        if (reply && turnIdOf(reply, result) === m.turnId) this.handleRecovered(chat, result);
        else remaining.push(m);
      } catch (err) {
        this.log.warn(`checking turn ${m.turnId} failed:`, messageOf(err));
      }
    }
    if (remaining.length === 0) return;
    let runningTurn: string | null;
    try {
      const sessions = await this.api.listSessions(chat.agent);
      const row = (Array.isArray(sessions) ? sessions : []).find((s) => isObject(s) && s.slug === chat.sessionSlug);
      const running = row && isObject(row.running) ? row.running.turn_id : undefined;
      runningTurn = typeof running === "string" && running !== "" ? running : null;
    } catch (err) {
      this.log.warn(`listing sessions of ${chat.agent} failed:`, messageOf(err));
      return;
    }
    if (chat.disposed) return;
    const ids = new Set(remaining.map((m) => m.id));
    const now = new Date(chat.now());
    chat.update((list) =>
      mapMessages(list, (m) => {
        if (!ids.has(m.id) || !m.streaming) return m;
        const stale = m.turnId ? m.turnId !== runningTurn : runningTurn === null;
        return stale ? stopStreaming(m, now) : m;
      }),
    );
  }

  private handleRecovered(chat: ChatSession, result: Record<string, unknown>): void {
    // The parser writes its own "[useQuorConnection]" tag: handing it our
    // already-tagged log would print the tag twice.
    const frame = frameFromObject(result, "useQuorConnection");
    if (frame) handleFrame(chat, frame, this.ctx.frames);
  }

  /**
   * Loads the latest messages the daemon holds of a chat and merges them into
   * what the page shows (`mergeHistory`): once per page for the main chat
   * (saved copies miss what happened while the app was closed, and a new
   * profile has none), and for a desk chat that is open but empty.
   */
  async loadHistory(key: string): Promise<void> {
    const chat = this.ctx.sessions.open(key);
    if (!chat || chat.historyAttempted) return;
    if (!chat.isMain && !isChatEmpty(this.ctx.deps.store.getState(), key)) return;
    chat.historyAttempted = true;
    try {
      const conversationId = liveConversationOf(await this.api.listChats(chat.agent), key);
      if (conversationId === null) return;
      const history = await this.api.getHistory(chat.agent, conversationId, {
        latest: true,
        limit: HISTORY_PAGE,
        includeTools: true,
      });
      if (chat.disposed) return;
      const loaded = historyToMessages(history, chat.now());
      chat.update((list) => mergeHistory(list, loaded));
    } catch (err) {
      chat.historyAttempted = false;
      this.log.warn(`loading history of ${key} failed:`, messageOf(err));
    }
  }

  /** Connects the agent's desk chats that the daemon reports live and running. */
  async reopenRunningDeskChats(agent: string): Promise<void> {
    if (this.reopening.has(agent)) return;
    this.reopening.add(agent);
    try {
      const rows = await this.api.listChats(agent);
      // The main chat was closed meanwhile (agent stopped or removed): nothing to reopen for.
      if (!this.ctx.sessions.get(agent)?.socket) return;
      for (const row of Array.isArray(rows) ? rows : []) {
        if (!isObject(row) || !row.live || !row.running || !isDeskSlug(row.session_slug)) continue;
        this.ctx.connectChat(chatKeyOf(agent, row.session_slug));
      }
    } catch (err) {
      this.log.warn(`reopening running chats of ${agent} failed:`, messageOf(err));
    } finally {
      this.reopening.delete(agent);
    }
  }

  reset(): void {
    this.reopening.clear();
  }
}
