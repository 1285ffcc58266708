import { describe, expect, it } from "vitest";
import { fakeActivity } from "../testing/fakeActivity";
import { TestBed, settle, useTestBeds } from "./testBed";

useTestBeds();
let bed: TestBed;
const make = (...args: ConstructorParameters<typeof TestBed>) => (bed = new TestBed(...args));
const boot = (...args: ConstructorParameters<typeof TestBed>) => make(...args).boot();

describe("roster poll", () => {
  it("skips a tick while the previous run is still under way", async () => {
    await boot();
    let release!: () => void;
    bed.api.listAgents.mockImplementation(() => new Promise((r) => (release = () => r([{ slug: "ana", status: "running" }]))));
    const calls = bed.api.listAgents.mock.calls.length;
    await settle(3000);
    await settle(3000);
    await settle(3000);
    expect(bed.api.listAgents.mock.calls.length).toBe(calls + 1);
    release();
    await settle(3000);
    expect(bed.api.listAgents.mock.calls.length).toBe(calls + 2);
  });

  it("reads the roster at once when the work of a chat here ends, once more after a run under way", async () => {
    const main = await boot();
    await settle();
    const calls = () => bed.api.listAgents.mock.calls.length;
    const turn = async (id: string) => {
      await bed.controller.handleSend("hello", "ana");
      main.frame({ event_type: "TextDelta", text: "Hi", turn_id: id });
      await settle(50);
    };
    const before = calls();
    await turn("t1");
    // Thinking gives way to a streaming reply: the agent is still at work.
    expect(calls()).toBe(before);
    main.frame({ type: "turn_result", turn_id: "t1", response: "Hi" });
    await settle();
    expect(calls()).toBe(before + 1);

    let release!: () => void;
    bed.api.listAgents.mockImplementationOnce(() => new Promise((r) => (release = () => r([{ slug: "ana", status: "running" }]))));
    await turn("t2");
    main.frame({ type: "turn_result", turn_id: "t2", response: "Hi" });
    await settle();
    await turn("t3");
    main.frame({ type: "turn_result", turn_id: "t3", response: "Hi" });
    await settle();
    expect(calls()).toBe(before + 2);
    release();
    await settle();
    expect(calls()).toBe(before + 3);
  });

  it("evicts an agent deleted elsewhere and reloads when none is left", async () => {
    make({ listAgents: async () => [{ slug: "ana", status: "running" }, { slug: "bo", status: "running" }] });
    await bed.controller.start();
    await settle();
    bed.S().addMessageToAgent("bo", { id: "m", role: "user", content: "x", timestamp: new Date() });
    bed.api.listAgents.mockImplementation(async () => [{ slug: "ana", status: "running" }]);
    await settle(3000);
    expect(bed.S().fetchedAgents.map((a) => a.id)).toEqual(["ana"]);
    expect(bed.S().agentMessages.bo).toBeUndefined();
    bed.api.listAgents.mockImplementation(async () => []);
    await settle(3000);
    expect(bed.h.reloads).toBe(1);
  });

  it("revives an agent the supervisor runs again, closing the old socket first", async () => {
    const main = await boot();
    main.stopRunning();
    bed.api.listAgents.mockImplementation(async () => [{ slug: "ana", status: "running" }]);
    await settle(3000);
    expect(main.closed).toBe(true);
    const revived = bed.h.socket("ana");
    expect(revived).not.toBe(main);
    expect(revived.connecting).toBe(true);
  });

  it("passes notification state and supervisor view on", async () => {
    await boot({
      listAgents: async () => [{ slug: "ana", status: "crashed", supervisor_state: "failed", restart_count: 3, has_pending_permission: true, completion_seq: 4, busy: "yes" }],
    });
    await settle(3000);
    expect(bed.S().agentNotify.ana).toEqual({ hasPendingPermission: true, completionSeq: 4, busy: false });
    expect(bed.controller.gateFor("ana")).toEqual({ kind: "failed", retryCount: 3 });
    expect(bed.S().fetchedAgents[0].status).toBe("crashed");
  });

  it("an answer equal to the last leaves the store untouched; a change still lands", async () => {
    const listed = [{ slug: "ana", status: "running", engine: "claude", completion_seq: 2, hidden: false }];
    await boot({ listAgents: async () => structuredClone(listed) });
    await settle(3000);
    const before = bed.S();
    const view = bed.controller.view.getState();
    let updates = 0;
    const unsubscribe = bed.store.subscribe(() => (updates += 1));
    await settle(3000);
    await settle(3000);
    expect(updates).toBe(0);
    expect(bed.S()).toBe(before);
    expect(bed.controller.view.getState()).toBe(view);

    bed.api.listAgents.mockImplementation(async () => [{ ...listed[0], completion_seq: 3 }]);
    await settle(3000);
    unsubscribe();
    expect(updates).toBe(1);
    expect(bed.S().agentNotify.ana.completionSeq).toBe(3);
    expect(bed.S().fetchedAgents).toBe(before.fetchedAgents);
  });

  it("polls a quarter as often while the window is in the background, and at once when it comes back", async () => {
    const activity = fakeActivity(true);
    make({}, { activity });
    await bed.controller.start();
    await settle();
    const polls = () => [bed.api.listAgents.mock.calls.length, bed.api.getAuthState.mock.calls.length];
    const [start, authStart] = polls();
    await settle(3000);
    expect(polls()[0]).toBe(start + 1);
    activity.set(false);
    await settle(11_000);
    expect(polls()[0]).toBe(start + 1);
    await settle(1000);
    expect(polls()[0]).toBe(start + 2);
    await settle(5000);
    activity.set(true);
    await settle(0);
    expect(polls()[0]).toBe(start + 3);
    await settle(3000);
    expect(polls()).toEqual([start + 4, authStart + 4]);
  });
});
