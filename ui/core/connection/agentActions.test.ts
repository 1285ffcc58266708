import { describe, expect, it } from "vitest";
import { ApiError } from "../api/base";
import { pendingGreetings } from "./helpers";
import { TestBed, settle, useTestBeds } from "./testBed";

useTestBeds();
let bed: TestBed;
const make = (...args: ConstructorParameters<typeof TestBed>) => (bed = new TestBed(...args));
const boot = (...args: ConstructorParameters<typeof TestBed>) => make(...args).boot();

describe("agent actions", () => {
  it("deleting an agent that is already gone still forgets it", async () => {
    await boot({ listAgents: async () => [{ slug: "ana", status: "running" }, { slug: "bo", status: "running" }] });
    bed.api.deleteAgent.mockImplementation(async () => {
      throw new ApiError(404, '{"detail":"no such agent"}');
    });
    await expect(bed.controller.handleDeleteAgent("ana")).resolves.toBeNull();
    expect(bed.S().fetchedAgents.map((a) => a.id)).toEqual(["bo"]);
    expect(bed.S().activeAgentId).toBe("bo");
    bed.api.deleteAgent.mockImplementation(async () => {
      throw new ApiError(500, "boom");
    });
    await expect(bed.controller.handleDeleteAgent("bo")).rejects.toThrow("500: boom");
  });

  it("says Connected once when a restart reopens a chat with nothing new in it", async () => {
    const main = await boot();
    await bed.controller.handleStartAgent("ana");
    const restarted = bed.h.socket("ana");
    expect(restarted).not.toBe(main);
    restarted.open();
    await settle();
    expect(bed.systemTexts()).toEqual(["Connected"]);

    await bed.controller.handleSend("hi", "ana");
    await bed.controller.handleStartAgent("ana");
    bed.h.socket("ana").open();
    await settle();
    expect(bed.texts()).toEqual(["system:Connected", "user:hi", "system:Connected"]);
  });

  it("emergency stop marks the agent disabled and stopped", async () => {
    const main = await boot();
    await bed.controller.handleEmergencyStop("ana");
    expect(main.closed).toBe(true);
    expect(bed.controller.gateFor("ana")).toEqual({ kind: "disabled", retryCount: 0 });
    expect(bed.S().fetchedAgents[0].status).toBe("stopped");
    await bed.controller.handleReEnable("ana");
    expect(bed.api.enableAgent).toHaveBeenCalledWith("ana");
    expect(bed.h.socket("ana")).not.toBe(main);
  });

  it("creates an agent, selects it and greets it once connected", async () => {
    await boot();
    const result = await bed.controller.handleCreateAgent({ name: "New Bot", emoji: "⚡" });
    expect(result).toEqual({ slug: "new-bot", directory: "/w/new", started: true });
    expect(bed.api.createAgent).toHaveBeenCalledWith("new-bot", expect.objectContaining({ name: "New Bot", emoji: "⚡" }));
    expect(bed.S().agentOverrides["new-bot"]).toEqual({ name: "New Bot", emoji: "⚡" });
    expect(bed.S().activeAgentId).toBe("new-bot");
    expect(pendingGreetings.has("new-bot")).toBe(true);
    bed.h.socket("new-bot").open();
    await settle();
    expect(bed.h.socket("new-bot").sent).toHaveLength(1);
  });

  it("writes a Gemini agent's context limit before starting it", async () => {
    await boot();
    const result = await bed.controller.handleCreateAgent({ name: "Gem", engine: "gemini", gemini: { context_window: 500000 } });
    expect(result.started).toBe(true);
    expect(bed.S().agentEngine.gem).toBe("gemini");
    expect(bed.api.putAgentConfig).toHaveBeenCalledWith("gem", expect.objectContaining({ gemini: { context_window: 500000 } }), "Set Gemini context limit");
    expect(bed.api.putAgentConfig.mock.invocationCallOrder[0]).toBeLessThan(bed.api.startAgent.mock.invocationCallOrder[0]);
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
    const result = await bed.controller.handleCreateAgent({ name: "Gem", engine: "gemini" });
    expect(result).toEqual({ slug: "gem", directory: "/w/new", started: false, startError: "config is read-only" });
    expect(bed.api.startAgent).not.toHaveBeenCalledWith("gem");
    expect(bed.S().fetchedAgents.find((a) => a.id === "gem")?.status).toBe("stopped");
    expect(bed.S().activeAgentId).toBe("gem");
    expect(pendingGreetings.has("gem")).toBe(false);
  });

  it("fails as a whole when the daemon refuses the creation", async () => {
    await boot({
      createAgent: async () => {
        throw new ApiError(409, JSON.stringify({ detail: "agent 'ana' already exists" }));
      },
    });
    await expect(bed.controller.handleCreateAgent({ name: "Ana" })).rejects.toBeInstanceOf(ApiError);
    expect(bed.S().fetchedAgents.map((a) => a.id)).toEqual(["ana"]);
    expect(bed.api.startAgent).not.toHaveBeenCalled();
  });
});
