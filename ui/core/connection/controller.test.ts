import { describe, expect, it } from "vitest";
import { ApiError } from "../api/base";
import type { Message } from "../store/types";
import type { FakeSocket } from "./fakes";
import { pendingGreetings } from "./helpers";
import { TestBed, settle, useTestBeds } from "./testBed";

const DESK = "desk-0123456789ab";
const DESK_KEY = `ana::${DESK}`;

useTestBeds();
let bed: TestBed;
const make = (...args: ConstructorParameters<typeof TestBed>) => (bed = new TestBed(...args));
const boot = (...args: ConstructorParameters<typeof TestBed>) => make(...args).boot();

describe("start-up", () => {
  it("reads the roster, connects the active agent's main chat and says so", async () => {
    const main = await boot();
    expect(bed.S().fetchedAgents.map((a) => a.name)).toEqual(["Ana"]);
    expect(bed.S().activeAgentId).toBe("ana");
    expect(main.sessionSlug).toBe("main");
    expect(bed.controller.view.getState().connected).toEqual({ ana: true });
    expect(bed.systemTexts()).toEqual(["Connected"]);
  });

  it("keeps working when the daemon answers an error page, and recovers at the next poll", async () => {
    let broken = true;
    make({
      listAgents: async () => {
        if (broken) throw new ApiError(500, "<html><body>Internal Server Error</body></html>");
        return [{ slug: "ana", status: "running" }];
      },
    });
    await bed.controller.start();
    expect(bed.h.deps.log!.warn).toHaveBeenCalledWith("roster fetch failed:", expect.stringContaining("500"));
    expect(bed.S().fetchedAgents).toEqual([]);
    broken = false;
    await settle(3000);
    expect(bed.S().fetchedAgents.map((a) => a.id)).toEqual(["ana"]);
  });
});

describe("a turn", () => {
  it("streams a reply from the socket into the chat and finalizes it", async () => {
    const main = await boot();
    await expect(bed.controller.handleSend("  hello  ", "ana")).resolves.toEqual({ status: "sent" });
    expect(main.sent).toEqual([{ message: "hello", sessionSlug: undefined, attachments: undefined }]);
    expect(bed.thinking()).toBe(true);

    main.frame({ event_type: "TextDelta", text: "Hi", turn_id: "t1" });
    expect(bed.thinking()).toBe(false);
    main.frame({ event_type: "TextDelta", text: " there.", turn_id: "t1" });
    main.frame({ event_type: "TextDelta", text: "More", turn_id: "t1" });
    main.frame({ event_type: "TextDelta", text: "ignored", turn_id: "t1", sidechain: true });
    await settle(50);
    expect(bed.replies()).toHaveLength(1);
    expect(bed.replies()[0]).toMatchObject({ streaming: true, streamPreview: "Hi there.\n\nMore", turnId: "t1" });

    main.frame({ type: "turn_result", turn_id: "t1", response: "Hi there. More", answer: "More" });
    expect(bed.replies()[0]).toMatchObject({ streaming: false, content: "Hi there. More", answer: "More" });
    const before = bed.msgs();
    main.frame({ event_type: "TurnCompleted", turn_id: "t1", response: "Hi there. More, again" });
    expect(bed.msgs()).toBe(before);
  });

  it("a message sent while the answered turn finishes keeps thinking past the old completion", async () => {
    const main = await boot();
    await bed.controller.handleSend("first", "ana");
    main.frame({ event_type: "TurnAnswered", turn_id: "t1", response: "One" });
    await bed.controller.handleSend("second", "ana");
    main.frame({ event_type: "TurnCompleted", turn_id: "t1", response: "One" });
    expect(bed.thinking()).toBe(true);
  });

  it("asks and settles permission questions; they survive a disconnect", async () => {
    const main = await boot();
    await bed.controller.handleSend("q", "ana");
    main.frame({ event_type: "PermissionRequest", tool_use_id: "p1", turn_id: "t1" });
    expect(bed.S().agentPendingPermissions.ana.p1).toMatchObject({ tool_name: "tool", input_summary: "", tool_input: {} });
    main.drop("network");
    expect(bed.systemTexts()).toContain("Disconnected: network. Reconnecting…");
    expect(Object.keys(bed.S().agentPendingPermissions.ana)).toEqual(["p1"]);
    main.reopen();
    await settle();
    expect(bed.systemTexts().slice(-2)).toEqual(["Connected", "Reconnected"]);
    main.frame({ event_type: "PermissionResolved", tool_use_id: "p1" });
    expect(bed.S().agentPendingPermissions.ana).toEqual({});
  });
});

describe("the watchdog", () => {
  const stopped = "Ana stopped responding. It may still be working, so send another message to check in.";

  it("gives up after 60 seconds of silence", async () => {
    await boot();
    await bed.controller.handleSend("q", "ana");
    await settle(59_999);
    expect(bed.thinking()).toBe(true);
    await settle(1);
    expect(bed.thinking()).toBe(false);
    expect(bed.systemTexts()).toContain(stopped);
    expect(bed.msgs().find((m) => m.content === stopped)?.variant).toBe("warning");
  });

  it("notices a reply that stalls part-way and ends its streaming", async () => {
    const main = await boot();
    await bed.controller.handleSend("q", "ana");
    await settle(10_000);
    main.frame({ event_type: "TextDelta", text: "I was saying [[lo", turn_id: "t1" });
    await settle(59_999);
    expect(bed.systemTexts()).not.toContain(stopped);
    await settle(1);
    expect(bed.systemTexts()).toContain(stopped);
    expect(bed.replies()[0]).toMatchObject({ streaming: false, content: "I was saying " });
  });

  it("waits up to 300,000 ms after an answer for the turn to finish", async () => {
    const main = await boot();
    await bed.controller.handleSend("q", "ana");
    main.frame({ event_type: "TurnAnswered", turn_id: "t1", response: "A" });
    await settle(299_999);
    expect(bed.thinking()).toBe(true);
    expect(bed.systemTexts()).not.toContain(stopped);
    await settle(1);
    expect(bed.thinking()).toBe(false);
    expect(bed.systemTexts()).toContain(stopped);
  });

  it.each([
    ["a pending permission question", (s: FakeSocket) => s.frame({ event_type: "PermissionRequest", tool_use_id: "p" }), 1_000_000, false],
    ["a running tool, for 600,000 ms", (s: FakeSocket) => s.frame({ event_type: "ToolCall", tool_name: "Bash", tool_use_id: "x" }), 600_000 + 60_000, true],
  ])("is held off by %s", async (_label, step, wait, givesUp) => {
    const main = await boot();
    await bed.controller.handleSend("q", "ana");
    step(main);
    await settle(wait - 60_000);
    expect(bed.systemTexts()).not.toContain(stopped);
    await settle(60_000);
    expect(bed.systemTexts().includes(stopped)).toBe(givesUp);
  });

  it("stops, and clears thinking, when the agent turns out not to run", async () => {
    const main = await boot();
    await bed.controller.handleSend("q", "ana");
    main.frame({ event_type: "TextDelta", text: "so far", turn_id: "t1" });
    main.stopRunning();
    expect(bed.thinking()).toBe(false);
    expect(bed.replies()[0].streaming).toBe(false);
    await settle(120_000);
    expect(bed.systemTexts()).not.toContain(stopped);
    expect(bed.controller.view.getState().notRunning).toEqual({ ana: true });
  });
});

describe("sending through the sockets", () => {
  it("puts the text into the draft of a chat that is no longer on screen", async () => {
    await boot();
    const other = `ana::desk-ffffffffffff`;
    const sending = bed.controller.handleSend("for the other chat", "ana", null, other);
    await settle();
    bed.h.socket(other).close();
    await expect(sending).resolves.toMatchObject({ status: "failed" });
    expect(bed.S().agentDrafts[other]).toBe("for the other chat");
    expect(bed.systemTexts(other)).toEqual(["Failed to send: Ana is not connected"]);
  });

  it("sends desk chats with their session slug and attachments as inbox entries", async () => {
    await boot();
    bed.S().setActiveChat("ana", DESK_KEY);
    await settle();
    const desk = bed.h.socket(DESK_KEY);
    desk.open();
    await bed.controller.handleSend("hi", "ana", [{ filename: "a.txt", filepath: "inbox/a.txt", type: "text/plain" }]);
    expect(desk.sent).toEqual([{ message: "hi", sessionSlug: DESK, attachments: [{ inbox: "inbox/a.txt", filename: "a.txt", mime_type: "text/plain" }] }]);
    expect(bed.msgs(DESK_KEY).at(-1)?.attachments?.[0].filename).toBe("a.txt");
  });

  it("stops the turn on screen and hands its text back", async () => {
    const main = await boot();
    await bed.controller.handleSend("please write a poem", "ana");
    main.frame({ event_type: "TextDelta", text: "Roses", turn_id: "t1" });
    bed.controller.handleStop();
    expect(bed.api.cancelTurn).toHaveBeenCalledWith("ana", { turnId: "t1", sessionSlug: "main" });
    expect(bed.replies()[0]).toMatchObject({ streaming: false, content: "Roses" });
    expect(bed.controller.view.getState().restoreText).toBe("please write a poem");
    bed.controller.handleRestoreConsumed();
    expect(bed.controller.view.getState().restoreText).toBe("");
  });

  it("greets a new agent once its main chat connects", async () => {
    pendingGreetings.add("ana");
    const main = await boot();
    expect(main.sent).toHaveLength(1);
    expect(main.sent[0].message).toMatch(/^\(SYSTEM: This is the very first moment/);
    expect(main.sent[0].message).toContain("BCP-47 locale:");
    expect(bed.msgs().some((m) => m.role === "user")).toBe(false);
    expect(bed.thinking()).toBe(true);
    expect(pendingGreetings.has("ana")).toBe(false);
  });
});

describe("recovery after a reconnect", () => {
  it("finishes a turn that completed while the socket was away", async () => {
    const main = await boot();
    await bed.controller.handleSend("q", "ana");
    main.frame({ event_type: "TextDelta", text: "Hal", turn_id: "t1" });
    main.drop();
    bed.api.getLatestTurn.mockImplementation(async () => ({
      turn_id: "t1",
      result: { type: "turn_result", turn_id: "t1", response: "Hallo, complete." },
    }));
    main.reopen();
    await settle();
    expect(bed.replies()[0]).toMatchObject({ streaming: false, content: "Hallo, complete." });
    expect(bed.thinking()).toBe(false);
  });

  it("ends stale streaming bubbles the daemon no longer runs", async () => {
    const main = await boot();
    main.frame({ event_type: "TextDelta", text: "old", turn_id: "t0", channel: "telegram" });
    main.frame({ event_type: "TextDelta", text: "live", turn_id: "t2", channel: "telegram" });
    bed.api.listSessions.mockImplementation(async () => [{ slug: "main", running: { turn_id: "t2" } }]);
    main.drop();
    main.reopen();
    await settle();
    expect(bed.replies().map((m) => [m.turnId, m.streaming])).toEqual([["t0", false], ["t2", true]]);
  });

  it("ignores a recovered result that is not a frame", async () => {
    const main = await boot();
    await bed.controller.handleSend("q", "ana");
    bed.api.getLatestTurn.mockImplementation(async () => ({ turn_id: "t1", result: { type: "mystery" } }));
    main.drop();
    main.reopen();
    await settle();
    expect(bed.thinking()).toBe(true);
  });
});

describe("the main chat's history", () => {
  it("comes from the daemon once per page and is merged with what the page kept, nothing twice", async () => {
    make({
      listChats: async () => [
        { id: "c0", session_slug: "main", live: true, home: true, conversation_id: "conv-main" },
        { id: "c1", session_slug: DESK, live: true, conversation_id: "conv-1" },
      ],
      getHistory: async () => [
        { message_id: "h1", role: "user", content: "asked before", turn_id: "t0", created_at: "2024-05-01 10:00:00" },
        { message_id: "h2", role: "assistant", content: "answered while the app was closed", turn_id: "t0", created_at: "2024-05-01 10:00:05" },
      ],
    });
    // Saved from the last visit: the question, not yet its answer.
    bed.S().addMessageToAgent("ana", { id: "user_1_0", role: "user", content: "asked before", timestamp: new Date(0) });
    const main = await bed.boot();
    await settle();
    expect(bed.api.getHistory).toHaveBeenCalledWith("ana", "conv-main", { latest: true, limit: 100, includeTools: true });
    expect(bed.texts()).toEqual(["user:asked before", "assistant:answered while the app was closed", "system:Connected"]);
    main.drop();
    main.reopen();
    await settle();
    expect(bed.api.getHistory).toHaveBeenCalledTimes(1);
    expect(bed.texts().filter((t) => t.startsWith("assistant:"))).toHaveLength(1);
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
    bed.S().setActiveChat("ana", DESK_KEY);
    await settle();
    expect(bed.api.getHistory).toHaveBeenCalledWith("ana", "conv-1", { latest: true, limit: 100, includeTools: true });
    expect(bed.texts(DESK_KEY)).toEqual(["user:earlier", "assistant:reply"]);
  });

  it("deleting a chat while it streams closes it for good", async () => {
    await boot();
    bed.S().setActiveChat("ana", DESK_KEY);
    await settle();
    const desk = bed.h.socket(DESK_KEY);
    desk.open();
    await bed.controller.handleSend("q", "ana");
    desk.frame({ event_type: "TextDelta", text: "streaming…", turn_id: "t1" });
    await bed.controller.deleteChat("ana", { id: "c1", session_slug: DESK, live: true });
    expect(desk.closed).toBe(true);
    expect(bed.S().agentMessages[DESK_KEY]).toBeUndefined();
    const fresh = bed.S().activeChatByAgent.ana;
    expect(fresh).toMatch(/^ana::desk-[0-9a-f]{12}$/);
    expect(fresh).not.toBe(DESK_KEY);
    desk.frame({ event_type: "TextDelta", text: "late", turn_id: "t1" });
    desk.frame({ type: "turn_result", turn_id: "t1", response: "late" });
    await settle(120_000);
    expect(bed.S().agentMessages[DESK_KEY]).toBeUndefined();
    expect(bed.S().agentThinking[DESK_KEY]).toBeUndefined();
  });
});

describe("teardown", () => {
  it("removing an agent disposes all of its chats: a recovery answer that arrives later brings nothing back", async () => {
    await boot({ listAgents: async () => [{ slug: "ana", status: "running" }, { slug: "bo", status: "running" }] });
    bed.controller.handleSwitchAgent("bo");
    const bo = bed.h.socket("bo");
    bo.open();
    await settle();
    await bed.controller.handleSend("q", "bo");
    let answer!: (reply: unknown) => void;
    bed.api.getLatestTurn.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    bo.drop();
    bo.reopen();
    await settle();
    expect(bed.api.getLatestTurn).toHaveBeenCalledWith("bo", undefined, "main", undefined);

    bed.api.listAgents.mockImplementation(async () => [{ slug: "ana", status: "running" }]);
    await settle(3000);
    expect(bed.S().agentMessages.bo).toBeUndefined();
    expect(bed.controller.sessionOf("bo")).toBeUndefined();
    expect(bo.closed).toBe(true);

    answer({ turn_id: "t1", result: { type: "turn_result", turn_id: "t1", response: "late" } });
    await settle(120_000);
    expect(bed.S().agentMessages.bo).toBeUndefined();
    expect(bed.S().agentThinking.bo).toBeUndefined();
  });

  it("a turn's end forgets the live text of its own chat only", async () => {
    const main = await boot();
    bed.S().setActiveChat("ana", DESK_KEY);
    await settle();
    const desk = bed.h.socket(DESK_KEY);
    desk.open();
    main.frame({ event_type: "TextDelta", text: "main one", turn_id: "m1" });
    main.frame({ event_type: "TextDelta", text: " two", turn_id: "m1" });
    desk.frame({ event_type: "TextDelta", text: "desk one", turn_id: "d1" });
    desk.frame({ event_type: "TextDelta", text: " two", turn_id: "d1" });
    const deskReply = bed.replies(DESK_KEY)[0].id;
    expect(bed.controller.sessionOf(DESK_KEY)?.liveTexts.get(deskReply)?.text).toBe("desk one two");

    main.frame({ type: "turn_result", turn_id: "m1", response: "main one two" });
    expect(bed.controller.sessionOf("ana")?.liveTexts.size).toBe(0);
    expect(bed.controller.sessionOf(DESK_KEY)?.liveTexts.get(deskReply)?.text).toBe("desk one two");
  });

  it("stopping the controller disposes every chat", async () => {
    const main = await boot();
    await bed.controller.handleSend("q", "ana");
    bed.controller.stop();
    expect(main.closed).toBe(true);
    expect(bed.controller.sessionOf("ana")).toBeUndefined();
    await settle(120_000);
    expect(bed.systemTexts().some((t) => t.includes("stopped responding"))).toBe(false);
  });
});

describe("many messages", () => {
  it("streams into a long chat without touching older messages", async () => {
    const main = await boot();
    const old: Message[] = Array.from({ length: 300 }, (_, i) => ({ id: `old${i}`, role: "user", content: `m${i}`, timestamp: new Date(0) }));
    bed.store.setState({ agentMessages: { ...bed.S().agentMessages, ana: [...old, ...(bed.S().agentMessages.ana ?? [])] } });
    for (let i = 0; i < 200; i++) main.frame({ event_type: "TextDelta", text: `w${i} `, turn_id: "t1" });
    await settle(50);
    expect(bed.msgs()[0]).toBe(old[0]);
    expect(bed.replies()[0].streamPreview?.split(" ").filter(Boolean)).toHaveLength(200);
  });
});
