// Sending what the user typed, the hidden greeting of a new agent, stopping a
// turn and the Claude sign-in. The few slash commands carried out here are one
// table; every other slash command travels to the agent as ordinary text.

import { isMainChatKey, isValidChatKeyOf } from "../chatKeys";
import { messageOf } from "../guards";
import { agentDisplayName } from "../agentOrder";
import { activeChatKeyFor } from "../store/selectors";
import type { ChatStore } from "../store/state";
import type { Message, MessageAttachment } from "../store/types";
import type { ChatSession } from "./chatSession";
import type { ConnectionContext } from "./context";
import type { ChatSocket } from "./deps";
import { greetingText } from "./helpers";
import { messageId } from "./ids";
import { lastStreamingReply } from "./replies";

export type SendOutcome =
  | { status: "sent" }
  /** A command carried out here (sign-in, new chat, display toggles). */
  | { status: "handled" }
  /** Nothing was sent; the text and attachments were handed back. */
  | { status: "failed"; reason: string };

const HANDLED: SendOutcome = { status: "handled" };

/** One send, as the composer asked for it. */
interface SendRequest {
  text: string;
  agent: string;
  /** The chat it goes to. */
  target: string;
  files: MessageAttachment[] | undefined;
}

/**
 * A command carried out here. A `local` one runs before the chat's socket is
 * looked at, and may answer null to go on to the agent as text; the others
 * run only in a connected chat, so they leave no trace in a chat that could
 * not have taken a message either.
 */
type SlashCommand =
  | { local: true; run(sender: Sender, request: SendRequest): Promise<SendOutcome | null> | SendOutcome }
  | { local: false; run(sender: Sender, request: SendRequest, chat: ChatSession): SendOutcome };

const newChat: SlashCommand = {
  local: true,
  run(sender, { agent }) {
    sender.ctx.view.attentionScroll(sender.state.newChat(agent));
    return HANDLED;
  },
};

function displayToggle(setting: "verbose" | "streaming", onText: string, offText: string): SlashCommand {
  return {
    local: false,
    run(sender, { target }, chat) {
      const s = sender.state;
      const on = !s[setting];
      if (setting === "verbose") s.setVerbose(on);
      else s.setStreaming(on);
      sender.addUserMessage(chat, `/${setting}`);
      chat.addSystem(on ? onText : offText, setting === "verbose" ? "sys_verbose" : "sys_streaming");
      sender.ctx.view.attentionScroll(target);
      return HANDLED;
    },
  };
}

const SLASH_COMMANDS: Record<string, SlashCommand> = {
  "/login": { local: true, run: (sender, request) => sender.login(request) },
  "/new": newChat,
  "/reset": newChat,
  "/verbose": displayToggle("verbose", "Work groups on", "Work groups off"),
  "/streaming": displayToggle("streaming", "Live text on", "Live text off"),
};

export class Sender {
  constructor(readonly ctx: ConnectionContext) {}

  get state(): ChatStore {
    return this.ctx.deps.store.getState();
  }

  private get log() {
    return this.ctx.deps.log;
  }

  private agentName(agent: string): string {
    return agentDisplayName(this.state, agent) || agent;
  }

  addUserMessage(chat: ChatSession, content: string, attachments?: MessageAttachment[]): void {
    const message: Message = { id: messageId("user"), role: "user", content, timestamp: new Date(chat.now()) };
    if (attachments) message.attachments = attachments;
    chat.addMessage(message);
  }

  /** Sends what the user typed. Tells the caller when nothing was sent; the text then comes back. */
  async send(text: string, agent: string, attachments?: MessageAttachment[] | null, chatKey?: string | null): Promise<SendOutcome> {
    const trimmed = typeof text === "string" ? text.trim() : "";
    const files = attachments && attachments.length > 0 ? attachments : undefined;
    if (trimmed === "" && !files) return { status: "failed", reason: "nothing to send" };
    const target = chatKey && isValidChatKeyOf(chatKey, agent) ? chatKey : activeChatKeyFor(this.state, agent);
    const request: SendRequest = { text: trimmed, agent, target, files };
    const command = SLASH_COMMANDS[trimmed.toLowerCase()];

    if (command?.local) {
      const outcome = await command.run(this, request);
      if (outcome) return outcome;
    }

    const { sessions } = this.ctx;
    if (sessions.isDeleted(target)) return this.failed(request, "this chat was deleted");
    const chat = sessions.get(target);
    let socket: ChatSocket | null = chat?.socket ?? null;
    // A desk chat opens its socket for the message; a main chat's socket is the agent's own to open.
    if (!socket?.connected && !isMainChatKey(target)) socket = await this.ctx.ensureConnected(target);
    if (sessions.isDeleted(target)) return this.failed(request, "this chat was deleted");
    const live = sessions.get(target);
    if (!live || !socket?.connected) {
      this.log.warn("handleSend: agent not connected");
      return this.failed(request, `${this.agentName(agent)} is not connected`);
    }

    if (command && !command.local) return command.run(this, request, live);
    return this.sendMessage(request, live, socket);
  }

  private sendMessage(request: SendRequest, chat: ChatSession, socket: ChatSocket): SendOutcome {
    const { text, files } = request;
    const outgoing = files?.map((a) => ({ inbox: a.filepath, filename: a.filename, mime_type: a.type }));
    let sent: boolean | void;
    let failure = "";
    try {
      sent = socket.send(text, chat.isMain ? undefined : chat.sessionSlug, outgoing);
    } catch (err) {
      sent = false;
      failure = messageOf(err) || "unknown error";
    }
    if (sent === false) return this.failed(request, failure || `${this.agentName(request.agent)} is not connected`);

    chat.lastSent = text;
    this.addUserMessage(chat, text, files);
    this.ctx.view.attentionScroll(chat.key);
    chat.setThinking(true);
    // The answered turn still finishing no longer ends the thinking: this message has its own turn.
    if (chat.answered) chat.answered.superseded = true;
    chat.watchdog.start();
    return { status: "sent" };
  }

  /** Nothing was sent: the chat says why and the text goes back to the user. */
  private failed(request: SendRequest, reason: string): SendOutcome {
    const { target, text, files } = request;
    // A deleted chat cannot show the notice: its agent's current chat does.
    const shownIn = this.ctx.sessions.isDeleted(target) ? activeChatKeyFor(this.state, request.agent) : target;
    const chat = this.ctx.sessions.open(shownIn);
    chat?.removeRetryNotice();
    chat?.addSystem(`Failed to send: ${reason}`, "send_err", "warning");
    this.handBack(shownIn, text, files);
    return { status: "failed", reason };
  }

  /**
   * Offers text that never got an answer back: into the composer when the
   * chat is on screen and its box is empty, else in front of the chat's draft.
   * False when it could not go anywhere without covering what the user types.
   */
  offerAgain(key: string, text: string): boolean {
    if (this.ctx.view.isActiveChat(key)) {
      const boxEmpty = (this.state.agentDrafts[key] ?? "").trim() === "" && this.ctx.view.get().restoreText === "";
      if (!boxEmpty) return false;
    }
    this.handBack(key, text, undefined);
    return true;
  }

  /** Hands unsent text back: to the composer when the chat is on screen, else to the chat's draft. */
  private handBack(key: string, text: string, attachments: MessageAttachment[] | undefined): void {
    if (this.ctx.view.isActiveChat(key)) {
      this.ctx.view.set({ restoreText: text, restoreAttachments: attachments ?? [] });
    } else if (text !== "") {
      const draft = this.state.agentDrafts[key] ?? "";
      this.state.setDraft(key, draft.trim() === "" ? text : `${text}\n\n${draft}`);
    }
  }

  private usesCloudLogin(): boolean {
    const d = this.ctx.deps.deployment.getState();
    return d.authMode === "openrouter" || (d.deployment === "hosted" && d.cloudClaudeLogin === true);
  }

  private openProviderSettings(): void {
    this.state.setSettingsIntent({ tab: "providers" });
    this.state.setSettingsOpen(true);
  }

  /** "/login": the provider settings, or the Claude sign-in told in the chat; in a hosted workspace without it, text for the agent. */
  async login({ agent, target }: SendRequest): Promise<SendOutcome | null> {
    if (this.usesCloudLogin()) {
      this.openProviderSettings();
      return HANDLED;
    }
    if (this.ctx.deps.deployment.getState().deployment === "hosted") return null;
    const engine = this.state.agentEngine[agent];
    if (engine === "codex" || engine === "gemini") {
      this.openProviderSettings();
      return HANDLED;
    }
    const chat = this.ctx.sessions.open(target);
    if (!chat) return null;
    this.addUserMessage(chat, "/login");
    chat.addSystem("Opening your browser to sign in to Claude. Waiting for sign in (up to 2 min)…", "sys_login");
    this.ctx.view.attentionScroll(target);
    const ok = await this.claudeLogin();
    chat.addSystem(
      ok ? "Signed in to Claude. Your next message will go through." : "Claude sign in did not complete. Type /login to try again.",
      "sys_login_done",
    );
    this.ctx.view.attentionScroll(target);
    return HANDLED;
  }

  async claudeLogin(): Promise<boolean> {
    if (this.usesCloudLogin()) {
      this.openProviderSettings();
      return false;
    }
    const view = this.ctx.view;
    if (view.get().signingIn) return false;
    view.set({ signingIn: true });
    try {
      const outcome = await this.ctx.deps.api.claudeLogin();
      if (outcome.ok) {
        view.set({ authSignedOut: false, authMessage: null });
        return true;
      }
      view.set({ authMessage: outcome.error || "Sign in failed. Please try again." });
      return false;
    } catch (err) {
      view.set({ authMessage: messageOf(err) || "Sign in failed. Please try again." });
      return false;
    } finally {
      view.set({ signingIn: false });
    }
  }

  /** The first chat with a new agent: it greets the user without a message shown. */
  greet(chat: ChatSession, locale: string): void {
    const socket = chat.socket;
    if (!socket?.connected) {
      this.log.warn(`greeting for ${chat.agent} skipped: not connected`);
      return;
    }
    chat.setThinking(true);
    this.ctx.view.forceScroll(chat.key);
    chat.watchdog.start();
    let sent: boolean | void;
    try {
      sent = socket.send(greetingText(locale));
    } catch {
      sent = false;
    }
    if (sent === false) {
      chat.watchdog.stop();
      chat.setThinking(false);
    }
  }

  /** Stops the active chat's turn; the last sent text goes back to an empty composer. */
  stop(): void {
    const agent = this.state.activeAgentId;
    if (!agent) return;
    const key = activeChatKeyFor(this.state, agent);
    const chat = this.ctx.sessions.open(key);
    if (!chat) return;
    chat.setThinking(false);
    chat.watchdog.stop();
    chat.removeRetryNotice();
    const last = lastStreamingReply(chat.messages());
    this.ctx.deps.api
      .cancelTurn(agent, { turnId: last?.turnId, sessionSlug: chat.sessionSlug })
      .catch((err: unknown) => this.log.warn("cancelTurn failed:", messageOf(err)));
    chat.endAllStreaming();
    const text = chat.lastSent;
    chat.lastSent = null;
    const composerEmpty = (this.state.agentDrafts[key] ?? "").trim() === "" && this.ctx.view.get().restoreText === "";
    const restored = !!text && composerEmpty;
    if (restored) {
      this.state.setDraft(key, text);
      this.ctx.view.set({ restoreText: text, restoreAttachments: [] });
    }
    chat.addSystem(restored ? "Generation stopped — message restored to input." : "Generation stopped.", "stopped");
  }

  restoreConsumed(): void {
    const v = this.ctx.view.get();
    if (v.restoreText !== "" || v.restoreAttachments.length > 0) this.ctx.view.set({ restoreText: "", restoreAttachments: [] });
  }
}
