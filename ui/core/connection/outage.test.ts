import { describe, expect, it } from "vitest";
import { ApiError } from "../api/base";
import { FakeDaemon } from "./fakes";
import { MESSAGE_BACK_LINE, engineStoppedLine, messageNotBackLine } from "./outage";
import { TestBed, settle, useTestBeds } from "./testBed";

useTestBeds();

const STOPPED = engineStoppedLine("Ana");

/** A test bed whose daemon can go away: then its roster requests fail as fetch does. */
function bedWithDaemon(overrides: ConstructorParameters<typeof TestBed>[0] = {}) {
  const daemon = new FakeDaemon();
  const listed = overrides.listAgents ?? (async () => [{ slug: "ana", status: "running" }]);
  const whileUp =
    <A extends unknown[], R>(call: (...args: A) => R) =>
    (...args: A): R => {
      if (!daemon.up) throw new TypeError("Failed to fetch");
      return call(...args);
    };
  const bed = new TestBed(
    { ...overrides, listAgents: whileUp(listed), getAuthState: whileUp(async () => ({ auth_state: "ok" })) },
    { daemon: daemon.watch },
  );
  return { bed, daemon };
}

describe("the daemon dies while a reply streams", () => {
  it("ends the turn at once, keeps the chat reconnecting, and catches the reply up when the daemon is back", async () => {
    const { bed, daemon } = bedWithDaemon();
    const main = await bed.boot();
    await bed.controller.handleSend("summarise the notes", "ana");
    main.frame({ event_type: "TextDelta", text: "The notes say", turn_id: "t1" });
    main.frame({ event_type: "ToolCall", tool_name: "Read", tool_use_id: "u1", turn_id: "t1" });
    main.frame({ event_type: "PermissionRequest", tool_use_id: "p1", turn_id: "t1" });

    daemon.up = false;
    daemon.health = { status: "starting", error: null, log_tail: [] };
    main.drop("code 1006");
    await settle();

    expect(daemon.watch.state.kind).toBe("restarting");
    expect(bed.thinking()).toBe(false);
    expect(bed.replies()[0]).toMatchObject({ streaming: false, content: "The notes say" });
    expect(bed.replies()[0].toolCalls?.[0].status).toBe("cancelled");
    expect(bed.S().agentPendingPermissions.ana ?? {}).toEqual({});
    expect(bed.systemTexts().slice(-2)).toEqual(["Disconnected: code 1006. Reconnecting…", STOPPED]);
    // An answer had started: the message reached the agent and is not handed back.
    expect(bed.controller.view.getState().restoreText).toBe("");
    // No "not running" for a daemon that is away: the chat says it is reconnecting.
    const view = bed.controller.view.getState();
    expect(view.notRunning).toEqual({});
    expect(view.connecting).toEqual({ ana: true });

    // The watchdog has nothing left to wait for.
    await settle(120_000);
    expect(bed.systemTexts().filter((t) => t.includes("stopped responding"))).toEqual([]);

    // The daemon is back; the turn had finished just before it died.
    bed.api.getLatestTurn.mockImplementation(async () => ({
      turn_id: "t1",
      result: { type: "turn_result", turn_id: "t1", response: "The notes say three things." },
    }));
    const polls = bed.api.listAgents.mock.calls.length;
    main.connecting = false;
    daemon.up = true;
    daemon.health = { status: "running", error: null, log_tail: [] };
    await settle(10_000);
    expect(daemon.watch.state.kind).toBe("ok");
    // Reconnected at once, not after the socket's back-off; the roster read again.
    expect(main.connecting).toBe(true);
    expect(bed.api.listAgents.mock.calls.length).toBeGreaterThan(polls);
    main.open();
    await settle();
    expect(bed.replies()).toHaveLength(1);
    expect(bed.replies()[0]).toMatchObject({ content: "The notes say three things." });
    expect(bed.controller.view.getState().connected).toEqual({ ana: true });
  });

  it("a lost turn the new daemon does not know stays given up, and a new message goes through", async () => {
    const { bed, daemon } = bedWithDaemon();
    const main = await bed.boot();
    await bed.controller.handleSend("first", "ana");
    main.frame({ event_type: "TextDelta", text: "Half", turn_id: "t1" });
    daemon.up = false;
    main.drop();
    await settle();
    daemon.up = true;
    main.unreachable(); // a reconnect attempt found nothing listening, then the daemon answered
    await settle();
    main.open();
    await settle();
    expect(bed.api.getLatestTurn).toHaveBeenCalledWith("ana", undefined, "main", "t1");
    expect(bed.replies()[0]).toMatchObject({ content: "Half", streaming: false });
    await expect(bed.controller.handleSend("second", "ana")).resolves.toEqual({ status: "sent" });
    expect(main.sent.map((s) => s.message)).toEqual(["first", "second"]);
  });
});

describe("a message the daemon never answered", () => {
  it.each([
    ["its chat on screen, the box empty", () => {}, { restore: "hello", draft: "", line: MESSAGE_BACK_LINE }],
    [
      "its chat on screen, the user typing",
      (bed: TestBed) => bed.S().setDraft("ana", "half a thought"),
      { restore: "", draft: "half a thought", line: messageNotBackLine("Ana") },
    ],
    [
      "another chat on screen",
      (bed: TestBed) => {
        bed.S().setDraft("ana", "typed meanwhile");
        bed.S().newChat("ana");
      },
      { restore: "", draft: "hello\n\ntyped meanwhile", line: MESSAGE_BACK_LINE },
    ],
  ])("with %s, is kept and offered again", async (_where, arrange, want) => {
    const { bed, daemon } = bedWithDaemon();
    const main = await bed.boot();
    await bed.controller.handleSend("hello", "ana");
    arrange(bed);
    daemon.up = false;
    main.drop();
    await settle();
    expect(bed.texts().slice(-4)).toEqual(["user:hello", "system:Disconnected: code 1006. Reconnecting…", `system:${STOPPED}`, `system:${want.line}`]);
    expect(bed.controller.view.getState().restoreText).toBe(want.restore);
    expect(bed.S().agentDrafts.ana ?? "").toBe(want.draft);
  });
});

describe("what counts as the daemon being away", () => {
  it("a drop the daemon answers for changes nothing in the chat", async () => {
    const { bed, daemon } = bedWithDaemon();
    const main = await bed.boot();
    await bed.controller.handleSend("hello", "ana");
    main.drop();
    await settle();
    expect(daemon.watch.state.kind).toBe("ok");
    expect(bed.thinking()).toBe(true);
    expect(bed.systemTexts()).not.toContain(STOPPED);
  });

  it.each([
    ["no answer", new TypeError("Failed to fetch"), true],
    ["a server error", new ApiError(502, "bad gateway"), true],
    ["a refused token", new ApiError(401, "missing or invalid token"), false],
    ["a refusal", new ApiError(404, "not found"), false],
  ])("a roster poll that gets %s asks the watch to look: %s", async (_what, error, asked) => {
    const { bed, daemon } = bedWithDaemon();
    await bed.boot();
    const pings = daemon.pings;
    bed.api.listAgents.mockImplementation(async () => {
      throw error;
    });
    await settle(3_000);
    expect(daemon.pings > pings).toBe(asked);
    // It answers: nothing else follows.
    expect(daemon.watch.state.kind).toBe("ok");
  });

  it("a daemon gone between start-up and the first roster read: the watch is asked, and the roster is read once it is back", async () => {
    const { bed, daemon } = bedWithDaemon();
    daemon.up = false;
    daemon.health = { status: "starting", error: null, log_tail: [] };
    await bed.controller.start();
    await settle();
    expect(bed.S().fetchedAgents).toEqual([]);
    expect(daemon.watch.state.kind).toBe("restarting");
    daemon.up = true;
    await settle(500);
    expect(daemon.watch.state.kind).toBe("ok");
    expect(bed.S().fetchedAgents.map((a) => a.id)).toEqual(["ana"]);
  });

  it("a socket whose status probe finds no daemon asks the watch; a chat of an agent that is not running waits for its start", async () => {
    const { bed, daemon } = bedWithDaemon({
      listAgents: async () => [
        { slug: "ana", status: "running" },
        { slug: "bo", status: "stopped" },
      ],
    });
    const main = await bed.boot();
    bed.controller.handleSwitchAgent("bo");
    await settle();
    const bo = bed.h.socket("bo");
    bo.stopRunning();
    daemon.up = false;
    daemon.health = null;
    main.unreachable();
    await settle();
    expect(daemon.watch.state.kind).toBe("unreachable");
    daemon.up = true;
    await settle(500);
    expect(main.connecting).toBe(true);
    expect(bo.connecting).toBe(false);
  });
});
