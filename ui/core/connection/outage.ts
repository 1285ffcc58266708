// The daemon went away and came back. When it is found gone, every turn it was
// running ends in its chat at once with a line that says so, instead of
// waiting out the silent-turn watchdog behind a socket that keeps
// reconnecting; a message it never answered goes back to the user. When it is
// back, every open chat reconnects at once rather than after its socket's
// back-off, and the roster is read again. The turns that were lost are asked
// for once more when their chats reconnect (recovery.ts).

import { agentDisplayName } from "../agentOrder";
import type { ChatStore } from "../store/state";
import type { ChatSession } from "./chatSession";
import type { ConnectionContext } from "./context";
import { lastStreamingReply } from "./replies";
import type { Roster } from "./roster";

export const engineStoppedLine = (name: string) => `The engine stopped while ${name} was answering; the reply may be incomplete.`;
export const MESSAGE_BACK_LINE = "Your message is back in the message box, ready to send again.";
export const messageNotBackLine = (name: string) => `Your last message may not have reached ${name}. Send it again once the engine is back.`;

export class Outage {
  constructor(
    private readonly ctx: ConnectionContext,
    private readonly roster: Roster,
    /** Puts unsent text back where the user writes; false when it could not go there. */
    private readonly handBack: (key: string, text: string) => boolean,
  ) {}

  private get state(): ChatStore {
    return this.ctx.deps.store.getState();
  }

  /** The daemon is gone: the turns it was running will not finish. */
  lost(): void {
    if (!this.ctx.running) return;
    // Live text still waiting in the batcher belongs to the replies that end here.
    this.ctx.deps.store.flushStreamPreview();
    for (const chat of this.ctx.sessions.all()) {
      if (!chat.disposed && (chat.thinking || chat.hasStreaming())) this.loseTurn(chat);
    }
    // The last poll's busy marks would keep agents "Working" in the sidebar through the outage.
    const s = this.state;
    if (Object.values(s.agentNotify).some((n) => n.busy)) {
      s.syncAgentNotify(Object.entries(s.agentNotify).map(([slug, n]) => ({ slug, ...n, busy: false })));
    }
  }

  private loseTurn(chat: ChatSession): void {
    const messages = chat.messages();
    const lastUser = messages.findLastIndex((m) => m.role === "user");
    const reply = messages.slice(lastUser + 1).findLast((m) => m.role === "assistant");
    const turnId = lastStreamingReply(messages)?.turnId ?? reply?.turnId;
    // Nothing of an answer came: the daemon may never have taken the message.
    const unanswered = !reply ? chat.lastSent : null;

    chat.lostTurn = { turnId };
    chat.settle();
    chat.removeRetryNotice();
    chat.settleTools("cancelled");
    chat.endAllStreaming();
    // A question of a turn that no longer runs cannot be answered.
    this.state.clearPermissionRequests(chat.key);
    this.state.clearLimitFallbackRequests(chat.key);

    const name = agentDisplayName(this.state, chat.agent) || "the agent";
    chat.addSystem(engineStoppedLine(name), "engine_stopped", "warning");
    if (unanswered) {
      chat.addSystem(this.handBack(chat.key, unanswered) ? MESSAGE_BACK_LINE : messageNotBackLine(name), "engine_stopped");
    }
    this.ctx.view.attentionScroll(chat.key);
  }

  /** The daemon is back: every chat that is not connected connects now, and the roster is read again. */
  back(): void {
    if (!this.ctx.running) return;
    for (const chat of this.ctx.sessions.all()) {
      const socket = chat.socket;
      // A chat whose agent the daemon said is not running waits for its start (or the roster's revival).
      if (chat.disposed || !socket || socket.connected || socket.notRunning) continue;
      this.ctx.connectChat(chat.key, { now: true });
    }
    void this.roster.poll();
  }
}
