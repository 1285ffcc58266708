import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/base";
import type { Message } from "../store/types";
import { ChatController } from "./controller";
import type { ControllerDeps } from "./deps";
import { fakeApi, freshStore, harness, type FakeApi, type FakeSocket, type FreshStore, type Harness } from "./fakes";
import { pendingGreetings } from "./helpers";

const DESK = "desk-0123456789ab";
const DESK_KEY = `ana::${DESK}`;

let controller: ChatController;
let h: Harness;
let api: FakeApi;
let store: FreshStore;
const S = () => store.getState();

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

/** A controller over a fresh store with the given daemon; not started. */
function make(overrides: Parameters<typeof fakeApi>[0] = {}, extra: Partial<ControllerDeps> = {}): ChatController {
  api = fakeApi(overrides);
  store = freshStore();
  h = harness(api, { store, ...extra });
  controller = new ChatController(h.deps);
  return controller;
}

async function boot(overrides: Parameters<typeof fakeApi>[0] = {}, extra: Partial<ControllerDeps> = {}): Promise<FakeSocket> {
  make(overrides, extra);
  await controller.start();
  await settle();
  const main = h.socket("ana");
  main.open();
  await settle();
  return main;
}

const msgs = (key = "ana") => S().agentMessages[key] ?? [];
const texts = (key = "ana") => msgs(key).map((m) => `${m.role}:${m.content}`);
const replies = (key = "ana") => msgs(key).filter((m) => m.role === "assistant");
const systemTexts = (key = "ana") => msgs(key).filter((m) => m.role === "system").map((m) => m.content);
const thinking = (key = "ana") => S().agentThinking[key] === true;

beforeEach(() => {
  vi.useFakeTimers();
  pendingGreetings.clear();
});

afterEach(() => {
  controller?.stop();
  vi.useRealTimers();
});

describe("start-up", () => {
  it("reads the roster, connects the active agent's main chat and says so", async () => {
    const main = await boot();
    expect(S().fetchedAgents.map((a) => a.name)).toEqual(["Ana"]);
    expect(S().activeAgentId).toBe("ana");
    expect(main.sessionSlug).toBe("main");
    expect(controller.view.getState().connected).toEqual({ ana: true });
    expect(systemTexts()).toEqual(["Connected"]);
  });

  it("keeps working when the daemon answers an error page, and recovers at the next poll", async () => {
    let broken = true;
    make({
      listAgents: async () => {
        if (broken) throw new ApiError(500, "<html><body>Internal Server Error</body></html>");
        return [{ slug: "ana", status: "running" }];
      },
    });
    await controller.start();
    expect(h.deps.log!.warn).toHaveBeenCalledWith("roster fetch failed:", expect.stringContaining("500"));
    expect(S().fetchedAgents).toEqual([]);
    broken = false;
    await settle(3000);
    expect(S().fetchedAgents.map((a) => a.id)).toEqual(["ana"]);
  });
});

describe("a turn", () => {
  it("streams a reply from the socket into the chat and finalizes it", async () => {
    const main = await boot();
    await expect(controller.handleSend("  hello  ", "ana")).resolves.toEqual({ status: "sent" });
    expect(main.sent).toEqual([{ message: "hello", sessionSlug: undefined, attachments: undefined }]);
    expect(thinking()).toBe(true);

    main.frame({ event_type: "TextDelta", text: "Hi", turn_id: "t1" });
    expect(thinking()).toBe(false);
    main.frame({ event_type: "TextDelta", text: " there.", turn_id: "t1" });
    main.frame({ event_type: "TextDelta", text: "More", turn_id: "t1" });
    main.frame({ event_type: "TextDelta", text: "ignored", turn_id: "t1", sidechain: true });
    await settle(50);
    expect(replies()).toHaveLength(1);
    expect(replies()[0]).toMatchObject({ streaming: true, streamPreview: "Hi there.\n\nMore", turnId: "t1" });

    main.frame({ type: "turn_result", turn_id: "t1", response: "Hi there. More", answer: "More" });
    expect(replies()[0]).toMatchObject({ streaming: false, content: "Hi there. More", answer: "More" });
    const before = msgs();
    main.frame({ event_type: "TurnCompleted", turn_id: "t1", response: "Hi there. More, again" });
    expect(msgs()).toBe(before);
  });

  it("a message sent while the answered turn finishes keeps thinking past the old completion", async () => {
    const main = await boot();
    await controller.handleSend("first", "ana");
    main.frame({ event_type: "TurnAnswered", turn_id: "t1", response: "One" });
    await controller.handleSend("second", "ana");
    main.frame({ event_type: "TurnCompleted", turn_id: "t1", response: "One" });
    expect(thinking()).toBe(true);
  });

  it("asks and settles permission questions; they survive a disconnect", async () => {
    const main = await boot();
    await controller.handleSend("q", "ana");
    main.frame({ event_type: "PermissionRequest", tool_use_id: "p1", turn_id: "t1" });
    expect(S().agentPendingPermissions.ana.p1).toMatchObject({ tool_name: "tool", input_summary: "", tool_input: {} });
    main.drop("network");
    expect(systemTexts()).toContain("Disconnected: network. Reconnecting…");
    expect(Object.keys(S().agentPendingPermissions.ana)).toEqual(["p1"]);
    main.reopen();
    await settle();
    expect(systemTexts().slice(-2)).toEqual(["Connected", "Reconnected"]);
    main.frame({ event_type: "PermissionResolved", tool_use_id: "p1" });
    expect(S().agentPendingPermissions.ana).toEqual({});
  });
});

describe("the watchdog", () => {
  const stopped = "Ana stopped responding. It may still be working, so send another message to check in.";

  it("gives up after 60 seconds of silence", async () => {
    await boot();
    await controller.handleSend("q", "ana");
    await settle(59_999);
    expect(thinking()).toBe(true);
    await settle(1);
    expect(thinking()).toBe(false);
    expect(systemTexts()).toContain(stopped);
    expect(msgs().find((m) => m.content === stopped)?.variant).toBe("warning");
  });

  it("notices a reply that stalls part-way and ends its streaming", async () => {
    const main = await boot();
    await controller.handleSend("q", "ana");
    await settle(10_000);
    main.frame({ event_type: "TextDelta", text: "I was saying [[lo", turn_id: "t1" });
    await settle(59_999);
    expect(systemTexts()).not.toContain(stopped);
    await settle(1);
    expect(systemTexts()).toContain(stopped);
    expect(replies()[0]).toMatchObject({ streaming: false, content: "I was saying " });
  });

  it("waits up to 300,000 ms after an answer for the turn to finish", async () => {
    const main = await boot();
    await controller.handleSend("q", "ana");
    main.frame({ event_type: "TurnAnswered", turn_id: "t1", response: "A" });
    await settle(299_999);
    expect(thinking()).toBe(true);
    expect(systemTexts()).not.toContain(stopped);
    await settle(1);
    expect(thinking()).toBe(false);
    expect(systemTexts()).toContain(stopped);
  });

  it.each([
    ["a pending permission question", (s: FakeSocket) => s.frame({ event_type: "PermissionRequest", tool_use_id: "p" }), 1_000_000, false],
    ["a running tool, for 600,000 ms", (s: FakeSocket) => s.frame({ event_type: "ToolCall", tool_name: "Bash", tool_use_id: "x" }), 600_000 + 60_000, true],
  ])("is held off by %s", async (_label, step, wait, givesUp) => {
    const main = await boot();
    await controller.handleSend("q", "ana");
    step(main);
    await settle(wait - 60_000);
    expect(systemTexts()).not.toContain(stopped);
    await settle(60_000);
    expect(systemTexts().includes(stopped)).toBe(givesUp);
  });

  it("stops, and clears thinking, when the agent turns out not to run", async () => {
    const main = await boot();
    await controller.handleSend("q", "ana");
    main.frame({ event_type: "TextDelta", text: "so far", turn_id: "t1" });
    main.stopRunning();
    expect(thinking()).toBe(false);
    expect(replies()[0].streaming).toBe(false);
    await settle(120_000);
    expect(systemTexts()).not.toContain(stopped);
    expect(controller.view.getState().notRunning).toEqual({ ana: true });
  });
});

describe("sending and stopping", () => {
  it("hands the text back and says why when the agent is not connected", async () => {
    const main = await boot();
    main.drop();
    const files = [{ filename: "a.png", filepath: "inbox-a.png", type: "image/png" }];
    await expect(controller.handleSend("my long message", "ana", files)).resolves.toEqual({ status: "failed", reason: "Ana is not connected" });
    expect(texts().filter((t) => t.startsWith("user:"))).toEqual([]);
    expect(systemTexts()).toContain("Failed to send: Ana is not connected");
    expect(controller.view.getState()).toMatchObject({ restoreText: "my long message", restoreAttachments: files });
    expect(h.deps.log!.warn).toHaveBeenCalledWith("handleSend: agent not connected");
    controller.handleRestoreConsumed();
    expect(controller.view.getState().restoreText).toBe("");
  });

  it("hands the text back when the socket refuses it", async () => {
    const main = await boot();
    main.sendError = new Error("boom");
    await expect(controller.handleSend("x", "ana")).resolves.toEqual({ status: "failed", reason: "boom" });
    expect(systemTexts()).toContain("Failed to send: boom");
    expect(controller.view.getState().restoreText).toBe("x");
    expect(thinking()).toBe(false);
  });

  it("puts the text into the draft of a chat that is no longer on screen", async () => {
    await boot();
    const other = `ana::desk-ffffffffffff`;
    const sending = controller.handleSend("for the other chat", "ana", null, other);
    await settle();
    h.socket(other).close();
    await expect(sending).resolves.toMatchObject({ status: "failed" });
    expect(S().agentDrafts[other]).toBe("for the other chat");
    expect(systemTexts(other)).toEqual(["Failed to send: Ana is not connected"]);
  });

  it("sends desk chats with their session slug and attachments as inbox entries", async () => {
    await boot();
    S().setActiveChat("ana", DESK_KEY);
    await settle();
    const desk = h.socket(DESK_KEY);
    desk.open();
    await controller.handleSend("hi", "ana", [{ filename: "a.txt", filepath: "inbox/a.txt", type: "text/plain" }]);
    expect(desk.sent).toEqual([{ message: "hi", sessionSlug: DESK, attachments: [{ inbox: "inbox/a.txt", filename: "a.txt", mime_type: "text/plain" }] }]);
    expect(msgs(DESK_KEY).at(-1)?.attachments?.[0].filename).toBe("a.txt");
  });

  it.each([
    ["/verbose", "Work groups off", () => S().verbose],
    ["/STREAMING", "Live text off", () => S().streaming],
  ])("%s flips its setting locally", async (cmd, notice, read) => {
    const main = await boot();
    await expect(controller.handleSend(cmd, "ana")).resolves.toEqual({ status: "handled" });
    expect(read()).toBe(false);
    expect(systemTexts().at(-1)).toBe(notice);
    expect(main.sent).toEqual([]);
  });

  it("/verbose with the agent disconnected changes nothing and hands the text back", async () => {
    const main = await boot();
    main.drop();
    await expect(controller.handleSend("/verbose", "ana")).resolves.toMatchObject({ status: "failed" });
    expect(S().verbose).toBe(true);
    expect(controller.view.getState().restoreText).toBe("/verbose");
  });

  it("/LOGIN in a hosted deployment without cloud sign-in goes to the agent as text", async () => {
    const main = await boot({}, {
      deployment: { getState: () => ({ deployment: "hosted", authMode: "subscription", cloudClaudeLogin: false, update: () => {} }) },
    });
    await controller.handleSend("/LOGIN", "ana");
    expect(main.sent.map((s) => s.message)).toEqual(["/LOGIN"]);
  });

  it("/login on OpenRouter opens the provider settings instead", async () => {
    const main = await boot({}, {
      deployment: { getState: () => ({ deployment: null, authMode: "openrouter", cloudClaudeLogin: false, update: () => {} }) },
    });
    await expect(controller.handleSend("/login", "ana")).resolves.toEqual({ status: "handled" });
    expect(S().settingsOpen).toBe(true);
    expect(S().settingsIntent).toEqual({ tab: "providers" });
    expect(main.sent).toEqual([]);
  });

  it("restores the last sent text on stop only into an empty composer", async () => {
    const main = await boot();
    await controller.handleSend("please write a poem", "ana");
    main.frame({ event_type: "TextDelta", text: "Roses", turn_id: "t1" });
    controller.handleStop();
    expect(api.cancelTurn).toHaveBeenCalledWith("ana", { turnId: "t1", sessionSlug: "main" });
    expect(replies()[0]).toMatchObject({ streaming: false, content: "Roses" });
    expect(controller.view.getState().restoreText).toBe("please write a poem");
    expect(S().agentDrafts.ana).toBe("please write a poem");
    expect(systemTexts().at(-1)).toBe("Generation stopped — message restored to input.");

    controller.handleRestoreConsumed();
    S().setDraft("ana", "something new I typed");
    await controller.handleSend("second", "ana");
    controller.handleStop();
    expect(S().agentDrafts.ana).toBe("something new I typed");
    expect(controller.view.getState().restoreText).toBe("");
  });

  it("does not restore a text whose turn has already ended", async () => {
    const main = await boot();
    await controller.handleSend("done already", "ana");
    main.frame({ type: "turn_result", turn_id: "t1", response: "Yes" });
    controller.handleStop();
    expect(controller.view.getState().restoreText).toBe("");
    expect(systemTexts().at(-1)).toBe("Generation stopped.");
  });

  it("greets a new agent once its main chat connects", async () => {
    pendingGreetings.add("ana");
    const main = await boot();
    expect(main.sent).toHaveLength(1);
    expect(main.sent[0].message).toMatch(/^\(SYSTEM: This is the very first moment/);
    expect(main.sent[0].message).toContain("BCP-47 locale:");
    expect(msgs().some((m) => m.role === "user")).toBe(false);
    expect(thinking()).toBe(true);
    expect(pendingGreetings.has("ana")).toBe(false);
  });
});

describe("recovery after a reconnect", () => {
  it("finishes a turn that completed while the socket was away", async () => {
    const main = await boot();
    await controller.handleSend("q", "ana");
    main.frame({ event_type: "TextDelta", text: "Hal", turn_id: "t1" });
    main.drop();
    api.getLatestTurn.mockImplementation(async () => ({
      turn_id: "t1",
      result: { type: "turn_result", turn_id: "t1", response: "Hallo, complete." },
    }));
    main.reopen();
    await settle();
    expect(replies()[0]).toMatchObject({ streaming: false, content: "Hallo, complete." });
    expect(thinking()).toBe(false);
  });

  it("ends stale streaming bubbles the daemon no longer runs", async () => {
    const main = await boot();
    main.frame({ event_type: "TextDelta", text: "old", turn_id: "t0", channel: "telegram" });
    main.frame({ event_type: "TextDelta", text: "live", turn_id: "t2", channel: "telegram" });
    api.listSessions.mockImplementation(async () => [{ slug: "main", running: { turn_id: "t2" } }]);
    main.drop();
    main.reopen();
    await settle();
    expect(replies().map((m) => [m.turnId, m.streaming])).toEqual([["t0", false], ["t2", true]]);
  });

  it("ignores a recovered result that is not a frame", async () => {
    const main = await boot();
    await controller.handleSend("q", "ana");
    api.getLatestTurn.mockImplementation(async () => ({ turn_id: "t1", result: { type: "mystery" } }));
    main.drop();
    main.reopen();
    await settle();
    expect(thinking()).toBe(true);
  });
});

describe("desk chats", () => {
  it("loads the history of a desk chat when it becomes active", async () => {
    await boot({
      listChats: async () => [{ id: "c1", session_slug: DESK, live: true, conversation_id: "conv-1" }],
      getHistory: async () => [
        { message_id: "h1", role: "user", content: "earlier", created_at: "2024-05-01 10:00:00" },
        { message_id: "h2", role: "assistant", content: "reply", created_at: "2024-05-01 10:00:05" },
      ],
    });
    S().setActiveChat("ana", DESK_KEY);
    await settle();
    expect(api.getHistory).toHaveBeenCalledWith("ana", "conv-1", { latest: true, limit: 100, includeTools: true });
    expect(texts(DESK_KEY)).toEqual(["user:earlier", "assistant:reply"]);
  });

  it("deleting a chat while it streams closes it for good", async () => {
    await boot();
    S().setActiveChat("ana", DESK_KEY);
    await settle();
    const desk = h.socket(DESK_KEY);
    desk.open();
    await controller.handleSend("q", "ana");
    desk.frame({ event_type: "TextDelta", text: "streaming…", turn_id: "t1" });
    await controller.deleteChat("ana", { id: "c1", session_slug: DESK, live: true });
    expect(desk.closed).toBe(true);
    expect(S().agentMessages[DESK_KEY]).toBeUndefined();
    const fresh = S().activeChatByAgent.ana;
    expect(fresh).toMatch(/^ana::desk-[0-9a-f]{12}$/);
    expect(fresh).not.toBe(DESK_KEY);
    desk.frame({ event_type: "TextDelta", text: "late", turn_id: "t1" });
    desk.frame({ type: "turn_result", turn_id: "t1", response: "late" });
    await settle(120_000);
    expect(S().agentMessages[DESK_KEY]).toBeUndefined();
    expect(S().agentThinking[DESK_KEY]).toBeUndefined();
  });
});

describe("roster poll", () => {
  it("skips a tick while the previous run is still under way", async () => {
    await boot();
    let release!: () => void;
    api.listAgents.mockImplementation(() => new Promise((r) => (release = () => r([{ slug: "ana", status: "running" }]))));
    const calls = api.listAgents.mock.calls.length;
    await settle(3000);
    await settle(3000);
    await settle(3000);
    expect(api.listAgents.mock.calls.length).toBe(calls + 1);
    release();
    await settle(3000);
    expect(api.listAgents.mock.calls.length).toBe(calls + 2);
  });

  it("evicts an agent deleted elsewhere and reloads when none is left", async () => {
    make({ listAgents: async () => [{ slug: "ana", status: "running" }, { slug: "bo", status: "running" }] });
    await controller.start();
    await settle();
    S().addMessageToAgent("bo", { id: "m", role: "user", content: "x", timestamp: new Date() });
    api.listAgents.mockImplementation(async () => [{ slug: "ana", status: "running" }]);
    await settle(3000);
    expect(S().fetchedAgents.map((a) => a.id)).toEqual(["ana"]);
    expect(S().agentMessages.bo).toBeUndefined();
    api.listAgents.mockImplementation(async () => []);
    await settle(3000);
    expect(h.reloads).toBe(1);
  });

  it("revives an agent the supervisor runs again, closing the old socket first", async () => {
    const main = await boot();
    main.stopRunning();
    api.listAgents.mockImplementation(async () => [{ slug: "ana", status: "running" }]);
    await settle(3000);
    expect(main.closed).toBe(true);
    const revived = h.socket("ana");
    expect(revived).not.toBe(main);
    expect(revived.connecting).toBe(true);
  });

  it("passes notification state and supervisor view on", async () => {
    await boot({
      listAgents: async () => [{ slug: "ana", status: "crashed", supervisor_state: "failed", restart_count: 3, has_pending_permission: true, completion_seq: 4, busy: "yes" }],
    });
    await settle(3000);
    expect(S().agentNotify.ana).toEqual({ hasPendingPermission: true, completionSeq: 4, busy: false });
    expect(controller.gateFor("ana")).toEqual({ kind: "failed", retryCount: 3 });
    expect(S().fetchedAgents[0].status).toBe("crashed");
  });
});

describe("agent actions", () => {
  it("deleting an agent that is already gone still forgets it", async () => {
    await boot({ listAgents: async () => [{ slug: "ana", status: "running" }, { slug: "bo", status: "running" }] });
    api.deleteAgent.mockImplementation(async () => {
      throw new ApiError(404, '{"detail":"no such agent"}');
    });
    await expect(controller.handleDeleteAgent("ana")).resolves.toBeNull();
    expect(S().fetchedAgents.map((a) => a.id)).toEqual(["bo"]);
    expect(S().activeAgentId).toBe("bo");
    api.deleteAgent.mockImplementation(async () => {
      throw new ApiError(500, "boom");
    });
    await expect(controller.handleDeleteAgent("bo")).rejects.toThrow("500: boom");
  });

  it("says Connected once when a restart reopens a chat with nothing new in it", async () => {
    const main = await boot();
    await controller.handleStartAgent("ana");
    const restarted = h.socket("ana");
    expect(restarted).not.toBe(main);
    restarted.open();
    await settle();
    expect(systemTexts()).toEqual(["Connected"]);

    await controller.handleSend("hi", "ana");
    await controller.handleStartAgent("ana");
    h.socket("ana").open();
    await settle();
    expect(texts()).toEqual(["system:Connected", "user:hi", "system:Connected"]);
  });

  it("emergency stop marks the agent disabled and stopped", async () => {
    const main = await boot();
    await controller.handleEmergencyStop("ana");
    expect(main.closed).toBe(true);
    expect(controller.gateFor("ana")).toEqual({ kind: "disabled", retryCount: 0 });
    expect(S().fetchedAgents[0].status).toBe("stopped");
    await controller.handleReEnable("ana");
    expect(api.enableAgent).toHaveBeenCalledWith("ana");
    expect(h.socket("ana")).not.toBe(main);
  });

  it("creates an agent, selects it and greets it once connected", async () => {
    await boot();
    const result = await controller.handleCreateAgent({ name: "New Bot", emoji: "⚡" });
    expect(result).toEqual({ slug: "new-bot", directory: "/w/new", started: true });
    expect(api.createAgent).toHaveBeenCalledWith("new-bot", expect.objectContaining({ name: "New Bot", emoji: "⚡" }));
    expect(S().agentOverrides["new-bot"]).toEqual({ name: "New Bot", emoji: "⚡" });
    expect(S().activeAgentId).toBe("new-bot");
    expect(pendingGreetings.has("new-bot")).toBe(true);
    h.socket("new-bot").open();
    await settle();
    expect(h.socket("new-bot").sent).toHaveLength(1);
  });

  it("writes a Gemini agent's context limit before starting it", async () => {
    await boot();
    const result = await controller.handleCreateAgent({ name: "Gem", engine: "gemini", gemini: { context_window: 500000 } });
    expect(result.started).toBe(true);
    expect(S().agentEngine.gem).toBe("gemini");
    expect(api.putAgentConfig).toHaveBeenCalledWith("gem", expect.objectContaining({ gemini: { context_window: 500000 } }), "Set Gemini context limit");
    expect(api.putAgentConfig.mock.invocationCallOrder[0]).toBeLessThan(api.startAgent.mock.invocationCallOrder[0]);
  });

  it("keeps a new agent whose limit could not be written, stopped and with the reason", async () => {
    const listed = [{ slug: "ana", status: "running", directory: "/w/ana" }];
    await boot({
      listAgents: async () => listed,
      createAgent: async () => {
        listed.push({ slug: "gem", status: "stopped", directory: "/w/new" });
        return { directory: "/w/new" };
      },
      putAgentConfig: async () => {
        throw new ApiError(500, JSON.stringify({ detail: "config is read-only" }));
      },
    });
    const result = await controller.handleCreateAgent({ name: "Gem", engine: "gemini" });
    expect(result).toEqual({ slug: "gem", directory: "/w/new", started: false, startError: "config is read-only" });
    expect(api.startAgent).not.toHaveBeenCalledWith("gem");
    expect(S().fetchedAgents.find((a) => a.id === "gem")?.status).toBe("stopped");
    expect(S().activeAgentId).toBe("gem");
    expect(pendingGreetings.has("gem")).toBe(false);
  });

  it("fails as a whole when the daemon refuses the creation", async () => {
    await boot({
      createAgent: async () => {
        throw new ApiError(409, JSON.stringify({ detail: "agent 'ana' already exists" }));
      },
    });
    await expect(controller.handleCreateAgent({ name: "Ana" })).rejects.toBeInstanceOf(ApiError);
    expect(S().fetchedAgents.map((a) => a.id)).toEqual(["ana"]);
    expect(api.startAgent).not.toHaveBeenCalled();
  });
});

describe("teardown", () => {
  it("removing an agent disposes all of its chats: a recovery answer that arrives later brings nothing back", async () => {
    await boot({ listAgents: async () => [{ slug: "ana", status: "running" }, { slug: "bo", status: "running" }] });
    controller.handleSwitchAgent("bo");
    const bo = h.socket("bo");
    bo.open();
    await settle();
    await controller.handleSend("q", "bo");
    let answer!: (reply: unknown) => void;
    api.getLatestTurn.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    bo.drop();
    bo.reopen();
    await settle();
    expect(api.getLatestTurn).toHaveBeenCalledWith("bo", undefined, "main", undefined);

    api.listAgents.mockImplementation(async () => [{ slug: "ana", status: "running" }]);
    await settle(3000);
    expect(S().agentMessages.bo).toBeUndefined();
    expect(controller.sessionOf("bo")).toBeUndefined();
    expect(bo.closed).toBe(true);

    answer({ turn_id: "t1", result: { type: "turn_result", turn_id: "t1", response: "late" } });
    await settle(120_000);
    expect(S().agentMessages.bo).toBeUndefined();
    expect(S().agentThinking.bo).toBeUndefined();
  });

  it("a turn's end forgets the live text of its own chat only", async () => {
    const main = await boot();
    S().setActiveChat("ana", DESK_KEY);
    await settle();
    const desk = h.socket(DESK_KEY);
    desk.open();
    main.frame({ event_type: "TextDelta", text: "main one", turn_id: "m1" });
    main.frame({ event_type: "TextDelta", text: " two", turn_id: "m1" });
    desk.frame({ event_type: "TextDelta", text: "desk one", turn_id: "d1" });
    desk.frame({ event_type: "TextDelta", text: " two", turn_id: "d1" });
    const deskReply = replies(DESK_KEY)[0].id;
    expect(controller.sessionOf(DESK_KEY)?.liveTexts.get(deskReply)?.text).toBe("desk one two");

    main.frame({ type: "turn_result", turn_id: "m1", response: "main one two" });
    expect(controller.sessionOf("ana")?.liveTexts.size).toBe(0);
    expect(controller.sessionOf(DESK_KEY)?.liveTexts.get(deskReply)?.text).toBe("desk one two");
  });

  it("stopping the controller disposes every chat", async () => {
    const main = await boot();
    await controller.handleSend("q", "ana");
    controller.stop();
    expect(main.closed).toBe(true);
    expect(controller.sessionOf("ana")).toBeUndefined();
    await settle(120_000);
    expect(systemTexts().some((t) => t.includes("stopped responding"))).toBe(false);
  });
});

describe("many messages", () => {
  it("streams into a long chat without touching older messages", async () => {
    const main = await boot();
    const old: Message[] = Array.from({ length: 300 }, (_, i) => ({ id: `old${i}`, role: "user", content: `m${i}`, timestamp: new Date(0) }));
    store.setState({ agentMessages: { ...S().agentMessages, ana: [...old, ...(S().agentMessages.ana ?? [])] } });
    for (let i = 0; i < 200; i++) main.frame({ event_type: "TextDelta", text: `w${i} `, turn_id: "t1" });
    await settle(50);
    expect(msgs()[0]).toBe(old[0]);
    expect(replies()[0].streamPreview?.split(" ").filter(Boolean)).toHaveLength(200);
  });
});
