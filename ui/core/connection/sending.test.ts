import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DeploymentView } from "./deps";
import type { MessageAttachment } from "../store/types";
import { manualClock, type ManualClock } from "../testing/manualClock";
import { ChatSessions } from "./chatSession";
import type { ConnectionContext } from "./context";
import { FakeDaemon, FakeSocket, checkedFrame, fakeApi, freshStore, type FakeApi, type FreshStore } from "./fakes";
import { handleFrame } from "./frameHandlers";
import { greetingText } from "./helpers";
import { Sender } from "./sending";
import { ConnectionViewModel } from "./view";
import { WATCHDOG_WINDOW_MS } from "./watchdog";
import { windowActivity } from "../windowActivity";

const DESK_KEY = "ana::desk-0123456789ab";

let clock: ManualClock;
let store: FreshStore;
let api: FakeApi;
let sessions: ChatSessions;
let view: ConnectionViewModel;
let deployment: DeploymentView;
type LogFn = (...args: unknown[]) => void;
let log: { info: ReturnType<typeof vi.fn<LogFn>>; warn: ReturnType<typeof vi.fn<LogFn>>; error: ReturnType<typeof vi.fn<LogFn>> };
let ensured: string[];
let sender: Sender;

beforeEach(() => {
  clock = manualClock();
  store = freshStore();
  store.setState({
    fetchedAgents: [{ id: "ana", slug: "ana", name: "Ana", emoji: "", configLoaded: true, status: "running", directory: "", hidden: false, mainHumanOnTelegram: false }],
    activeAgentId: "ana",
  });
  api = fakeApi();
  sessions = new ChatSessions({ store, clock });
  view = new ConnectionViewModel(store);
  deployment = { deployment: null, authMode: null, cloudClaudeLogin: false, update: () => {} };
  log = { info: vi.fn<LogFn>(), warn: vi.fn<LogFn>(), error: vi.fn<LogFn>() };
  ensured = [];
  const ctx: ConnectionContext = {
    deps: { api, store, clock, log, deployment: { getState: () => deployment }, createSocket: (a, s) => new FakeSocket(a, s), reloadPage: () => {}, daemon: new FakeDaemon().watch, activity: windowActivity },
    sessions,
    view,
    frames: { store, forceScroll: (k) => view.forceScroll(k), attentionScroll: (k) => view.attentionScroll(k) },
    running: true,
    connectChat: () => {},
    ensureConnected: async (key) => {
      ensured.push(key);
      const socket = sessions.get(key)?.socket;
      return socket?.connected ? socket : null;
    },
  };
  sender = new Sender(ctx);
});

/** A chat whose socket is open (or, with `open` false, one that dropped). */
function socketOf(key = "ana", open = true): FakeSocket {
  const chat = sessions.open(key)!;
  const socket = new FakeSocket(chat.agent, chat.sessionSlug);
  void socket.connect().catch(() => {});
  if (open) socket.open();
  else socket.drop();
  chat.socket = socket;
  return socket;
}

const S = () => store.getState();
const msgs = (key = "ana") => S().agentMessages[key] ?? [];
const texts = (key = "ana") => msgs(key).map((m) => `${m.role}:${m.content}`);
const systemTexts = (key = "ana") => msgs(key).filter((m) => m.role === "system").map((m) => m.content);
const thinking = (key = "ana") => S().agentThinking[key] === true;
const files: MessageAttachment[] = [{ filename: "a.png", filepath: "inbox-a.png", type: "image/png" }];

describe("sending a message", () => {
  it("sends the trimmed text, shows it, thinks, and watches the turn with the clock", async () => {
    const socket = socketOf();
    await expect(sender.send("  hello  ", "ana")).resolves.toEqual({ status: "sent" });
    expect(socket.sent).toEqual([{ message: "hello", sessionSlug: undefined, attachments: undefined }]);
    expect(texts()).toEqual(["user:hello"]);
    expect(thinking()).toBe(true);
    expect(sessions.get("ana")!.lastSent).toBe("hello");
    clock.advance(WATCHDOG_WINDOW_MS);
    expect(systemTexts()).toEqual(["Ana stopped responding. It may still be working, so send another message to check in."]);
    expect(thinking()).toBe(false);
  });

  it("sends a desk chat's message with its session slug and the files as inbox entries", async () => {
    const socket = socketOf(DESK_KEY);
    await sender.send("hi", "ana", files, DESK_KEY);
    expect(socket.sent).toEqual([{ message: "hi", sessionSlug: "desk-0123456789ab", attachments: [{ inbox: "inbox-a.png", filename: "a.png", mime_type: "image/png" }] }]);
    expect(msgs(DESK_KEY).at(-1)?.attachments).toEqual(files);
  });

  it("opens a desk chat's socket for the message, but never the main chat's", async () => {
    await sender.send("x", "ana", null, DESK_KEY);
    await sender.send("y", "ana");
    expect(ensured).toEqual([DESK_KEY]);
  });

  it("marks a turn still finishing after its answer as superseded", async () => {
    socketOf();
    const chat = sessions.get("ana")!;
    chat.answered = { turnId: "t1", at: clock.now(), superseded: false };
    await sender.send("next", "ana");
    expect(chat.answered.superseded).toBe(true);
  });

  it("refuses an empty message without a trace", async () => {
    socketOf();
    await expect(sender.send("   ", "ana")).resolves.toEqual({ status: "failed", reason: "nothing to send" });
    expect(msgs()).toEqual([]);
  });
});

describe("a message that cannot be sent", () => {
  it.each([
    ["the agent is not connected", () => socketOf("ana", false), "Ana is not connected"],
    ["the socket refuses it", () => (socketOf().sendError = new Error("boom")), "boom"],
    ["the socket throws without a message", () => (socketOf().sendError = Object.assign(new Error(""), { message: "" })), "unknown error"],
  ])("when %s: says why and hands the text and files back to the composer", async (_label, arrange, reason) => {
    arrange();
    await expect(sender.send("my long message", "ana", files)).resolves.toEqual({ status: "failed", reason });
    expect(texts().filter((t) => t.startsWith("user:"))).toEqual([]);
    expect(msgs().at(-1)).toMatchObject({ content: `Failed to send: ${reason}`, variant: "warning" });
    expect(view.get()).toMatchObject({ restoreText: "my long message", restoreAttachments: files });
    expect(thinking()).toBe(false);
    sender.restoreConsumed();
    expect(view.get()).toMatchObject({ restoreText: "", restoreAttachments: [] });
  });

  it("logs the missing connection", async () => {
    await sender.send("x", "ana");
    expect(log.warn).toHaveBeenCalledWith("handleSend: agent not connected");
  });

  it("puts the text in front of the draft of a chat that is not on screen", async () => {
    S().setDraft(DESK_KEY, "half a thought");
    await sender.send("for the other chat", "ana", null, DESK_KEY);
    expect(S().agentDrafts[DESK_KEY]).toBe("for the other chat\n\nhalf a thought");
    expect(view.get().restoreText).toBe("");
  });

  it("a deleted chat says so in its agent's current chat", async () => {
    socketOf(DESK_KEY);
    sessions.markDeleted(DESK_KEY);
    await expect(sender.send("late", "ana", null, DESK_KEY)).resolves.toEqual({ status: "failed", reason: "this chat was deleted" });
    expect(msgs(DESK_KEY)).toEqual([]);
    expect(systemTexts()).toEqual(["Failed to send: this chat was deleted"]);
    expect(view.get().restoreText).toBe("late");
  });
});

describe("slash commands", () => {
  it.each([
    ["/verbose", "Work groups off", () => S().verbose],
    ["/STREAMING", "Live text off", () => S().streaming],
  ])("%s flips its setting here and sends nothing", async (cmd, notice, read) => {
    const socket = socketOf();
    await expect(sender.send(cmd, "ana")).resolves.toEqual({ status: "handled" });
    expect(read()).toBe(false);
    expect(texts()).toEqual([`user:${cmd.toLowerCase()}`, `system:${notice}`]);
    expect(socket.sent).toEqual([]);
  });

  it("/verbose in a chat that is not connected changes nothing and hands the text back", async () => {
    socketOf("ana", false);
    await expect(sender.send("/verbose", "ana")).resolves.toMatchObject({ status: "failed" });
    expect(S().verbose).toBe(true);
    expect(view.get().restoreText).toBe("/verbose");
  });

  it.each(["/new", "/RESET"])("%s opens a fresh chat even without a connection", async (cmd) => {
    S().addMessageToAgent("ana", { id: "u", role: "user", content: "earlier", timestamp: new Date() });
    await expect(sender.send(cmd, "ana")).resolves.toEqual({ status: "handled" });
    expect(S().activeChatByAgent.ana).toMatch(/^ana::desk-[0-9a-f]{12}$/);
    expect(view.get().attentionScrollCounter).toBe(1);
  });

  it("other slash commands go to the agent as text", async () => {
    const socket = socketOf();
    await sender.send("/compact", "ana");
    expect(socket.sent.map((s) => s.message)).toEqual(["/compact"]);
  });

  it.each<[string, Partial<DeploymentView>, string | null]>([
    ["on OpenRouter", { authMode: "openrouter" }, null],
    ["hosted with cloud sign-in", { deployment: "hosted", cloudClaudeLogin: true }, null],
    ["for a Codex agent", {}, "codex"],
    ["for a Gemini agent", {}, "gemini"],
  ])("/login %s opens the provider settings", async (_label, patch, engine) => {
    const socket = socketOf();
    deployment = { ...deployment, ...patch };
    if (engine) S().setAgentEngine("ana", engine);
    await expect(sender.send("/login", "ana")).resolves.toEqual({ status: "handled" });
    expect(S().settingsOpen).toBe(true);
    expect(S().settingsIntent).toEqual({ tab: "providers" });
    expect(socket.sent).toEqual([]);
    expect(api.claudeLogin).not.toHaveBeenCalled();
  });

  it("/LOGIN in a hosted workspace without cloud sign-in goes to the agent as text", async () => {
    const socket = socketOf();
    deployment = { ...deployment, deployment: "hosted", authMode: "subscription" };
    await sender.send("/LOGIN", "ana");
    expect(socket.sent.map((s) => s.message)).toEqual(["/LOGIN"]);
  });

  it.each([
    ["succeeds", { ok: true }, "Signed in to Claude. Your next message will go through.", null],
    ["fails", { ok: false, error: "browser closed" }, "Claude sign in did not complete. Type /login to try again.", "browser closed"],
  ])("/login runs the Claude sign-in in the chat, which %s", async (_label, outcome, said, message) => {
    api.claudeLogin.mockImplementation(async () => outcome);
    view.set({ authSignedOut: true });
    await expect(sender.send("/login", "ana")).resolves.toEqual({ status: "handled" });
    expect(texts()).toEqual(["user:/login", "system:Opening your browser to sign in to Claude. Waiting for sign in (up to 2 min)…", `system:${said}`]);
    expect(view.get()).toMatchObject({ signingIn: false, authMessage: message, authSignedOut: message !== null });
  });

  it("a second sign-in while one runs does nothing", async () => {
    let finish!: (v: unknown) => void;
    api.claudeLogin.mockImplementation(() => new Promise((r) => (finish = r)));
    const first = sender.claudeLogin();
    await expect(sender.claudeLogin()).resolves.toBe(false);
    finish({ ok: false });
    await expect(first).resolves.toBe(false);
    expect(view.get().authMessage).toBe("Sign in failed. Please try again.");
    expect(api.claudeLogin).toHaveBeenCalledTimes(1);
  });
});

describe("stopping a turn", () => {
  it("cancels the turn, ends the streaming reply and restores the text into an empty composer only", async () => {
    socketOf();
    await sender.send("please write a poem", "ana");
    handleFrame(sessions.get("ana")!, checkedFrame({ event_type: "TextDelta", text: "Roses", turn_id: "t1" })!, { store, forceScroll: () => {}, attentionScroll: () => {} });
    store.flushStreamed();
    sender.stop();
    expect(api.cancelTurn).toHaveBeenCalledWith("ana", { turnId: "t1", sessionSlug: "main" });
    expect(msgs().find((m) => m.role === "assistant")).toMatchObject({ streaming: false, content: "Roses" });
    expect(view.get().restoreText).toBe("please write a poem");
    expect(S().agentDrafts.ana).toBe("please write a poem");
    expect(systemTexts().at(-1)).toBe("Generation stopped — message restored to input.");
    expect(thinking()).toBe(false);
    clock.advance(2 * WATCHDOG_WINDOW_MS);
    expect(systemTexts().some((t) => t.includes("stopped responding"))).toBe(false);

    sender.restoreConsumed();
    S().setDraft("ana", "something new I typed");
    await sender.send("second", "ana");
    sender.stop();
    expect(S().agentDrafts.ana).toBe("something new I typed");
    expect(view.get().restoreText).toBe("");
    expect(systemTexts().at(-1)).toBe("Generation stopped.");
  });

  it("a failed cancel is only logged", async () => {
    api.cancelTurn.mockImplementation(async () => {
      throw new Error("gone");
    });
    sender.stop();
    await Promise.resolve();
    await Promise.resolve();
    expect(log.warn).toHaveBeenCalledWith("cancelTurn failed:", "gone");
  });
});

describe("the greeting of a new agent", () => {
  it("goes out hidden, with the user's locale, and the chat thinks", () => {
    const socket = socketOf();
    sender.greet(sessions.get("ana")!, "de-CH");
    expect(socket.sent).toEqual([{ message: greetingText("de-CH") }]);
    expect(socket.sent[0].message).toContain("(BCP-47 locale: de-CH)");
    expect(msgs()).toEqual([]);
    expect(thinking()).toBe(true);
  });

  it("is skipped, with a log line, when the chat is not connected", () => {
    const socket = socketOf("ana", false);
    sender.greet(sessions.get("ana")!, "en-US");
    expect(socket.sent).toEqual([]);
    expect(thinking()).toBe(false);
    expect(log.warn).toHaveBeenCalledWith("greeting for ana skipped: not connected");
  });
});
