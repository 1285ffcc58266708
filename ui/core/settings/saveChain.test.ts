import { describe, expect, it } from "vitest";
import type { AgentConfig } from "../api/types";
import { ConfigShapeError, removedKeyPaths, setPath } from "./configDoc";
import { createSaveChain, saveOutcome, savedText } from "./saveChain";

/** A daemon that keeps one document per agent and answers after a tick, as the real one does. */
function fakeDaemon(initial: Record<string, AgentConfig>, reply: unknown = { reloaded: { changes: [] } }) {
  const docs: Record<string, AgentConfig> = structuredClone(initial);
  const puts: Array<{ agent: string; doc: AgentConfig; description?: string | null; remove?: string[] }> = [];
  const tick = () => new Promise((r) => setTimeout(r, 1));
  return {
    docs,
    puts,
    deps: {
      async getAgentConfig(agent: string) {
        await tick();
        if (!docs[agent]) throw new Error(`404: no agent ${agent}`);
        return structuredClone(docs[agent]);
      },
      async putAgentConfig(agent: string, doc: AgentConfig, description?: string | null, _c?: string | null, remove?: string[]) {
        await tick();
        puts.push({ agent, doc, description, remove });
        docs[agent] = structuredClone(doc);
        return reply as never;
      },
    },
  };
}

describe("the per-agent save chain", () => {
  it("runs two quick changes from different screens one after another, each on the other's result", async () => {
    const d = fakeDaemon({ ana: { name: "Ana", claude: { model: "opus" }, mystery: { kept: [1, 2] } } });
    const chain = createSaveChain(d.deps);
    const seen: AgentConfig[] = [];
    chain.onChange("ana", (doc) => doc && seen.push(doc));
    const fromModelTab = chain.save("ana", { transform: (c) => setPath(c, "claude.model", "haiku"), description: "Switch Claude model" });
    const fromHeader = chain.save("ana", { transform: (c) => setPath(c, "claude.effort", "high"), description: "Switch Claude effort" });
    await Promise.all([fromModelTab, fromHeader]);
    expect(d.docs.ana).toEqual({ name: "Ana", claude: { model: "haiku", effort: "high" }, mystery: { kept: [1, 2] } });
    expect(d.puts.map((p) => p.description)).toEqual(["Switch Claude model", "Switch Claude effort"]);
    expect(seen.map((doc) => (doc.claude as Record<string, unknown>).effort)).toEqual([undefined, "high"]);
  });

  it("goes on after a failed save, keeps agents apart, and reports removed key paths", async () => {
    const d = fakeDaemon({
      ana: { claude: { max_budget_usd: 2, model: "opus" }, lcm: { evidence_enabled: false } },
      bo: { name: "Bo" },
    });
    const chain = createSaveChain(d.deps);
    const refused = chain.save("ana", {
      transform: () => {
        throw new Error("no");
      },
      description: "x",
    });
    const removed = chain.save("ana", {
      transform: (c) => setPath(setPath(c, "claude.max_budget_usd", undefined), "lcm", undefined),
      description: "Remove spending cap per reply",
    });
    const other = chain.save("bo", { transform: (c) => setPath(c, "name", "Bob"), description: "Rename" });
    await expect(refused).rejects.toThrow("no");
    const result = await removed;
    await other;
    expect(result.removed).toEqual(["claude.max_budget_usd", "lcm"]);
    expect(d.puts.find((p) => p.agent === "ana")?.remove).toEqual(["claude.max_budget_usd", "lcm"]);
    expect(d.docs.ana).toEqual({ claude: { model: "opus" } });
    expect(d.docs.bo).toEqual({ name: "Bob" });
  });

  it("serialises other writes of the same file with the saves", async () => {
    const d = fakeDaemon({ ana: { permission_mode: "default" } });
    const chain = createSaveChain(d.deps);
    const order: string[] = [];
    const save = chain.save("ana", {
      transform: (c) => {
        order.push("save read");
        return setPath(c, "claude.model", "opus");
      },
      description: "Switch Claude model",
    });
    const posture = chain.run("ana", async () => {
      order.push("posture");
      d.docs.ana = { ...d.docs.ana, permission_mode: "plan" };
    });
    await Promise.all([save, posture]);
    expect(order).toEqual(["save read", "posture"]);
    expect(d.docs.ana).toEqual({ permission_mode: "plan", claude: { model: "opus" } });
  });
});

describe("removedKeyPaths", () => {
  it.each([
    ["a nested key", { a: { b: 1, c: 2 } }, { a: { b: 1 } }, ["a.c"]],
    ["a whole block", { a: { b: 1 }, z: 1 }, { z: 1 }, ["a"]],
    ["a block replaced by a value is a change", { a: { b: 1 } }, { a: 3 }, []],
    ["nothing removed", { a: 1 }, { a: 2, b: 3 }, []],
    ["deep", { a: { b: { c: 1, d: 2 } } }, { a: { b: { d: 2 } } }, ["a.b.c"]],
  ])("%s", (_name, before, after, expected) => {
    expect(removedKeyPaths(before, after)).toEqual(expected);
  });
});

describe("setPath", () => {
  it("creates missing blocks, removes keys and never touches its input", () => {
    const doc = { claude: { model: "opus" }, odd: [1] };
    expect(setPath(doc, "workspace.autocommit", true)).toEqual({ claude: { model: "opus" }, odd: [1], workspace: { autocommit: true } });
    expect(setPath(doc, "claude.model", undefined)).toEqual({ claude: {}, odd: [1] });
    expect(setPath(doc, "nothing.here", undefined)).toEqual(doc);
    expect(doc).toEqual({ claude: { model: "opus" }, odd: [1] });
  });

  it("refuses to replace a hand-written value that is not a block", () => {
    expect(() => setPath({ claude: "opus" }, "claude.model", "haiku")).toThrow(ConfigShapeError);
    expect(() => setPath({ claude: "opus" }, "claude.model", "haiku")).toThrow(/claude in this agent's quor.yaml is not a block/);
  });
});

describe("save outcomes", () => {
  it.each([
    ["applied", { reloaded: { changes: ["claude.model"] }, reload_failed: false, reload_blocked_by: [] }, { applied: true, restartRequired: false, reloadFailed: false, blockedBy: [] }],
    ["applied but needs a restart", { reloaded: { changes: ["engine (requires restart)"] } }, { applied: true, restartRequired: true, reloadFailed: false, blockedBy: [] }],
    ["agent not running", { reloaded: null, reload_failed: false }, { applied: false, restartRequired: false, reloadFailed: false, blockedBy: [] }],
    ["reload failed with fields", { reloaded: null, reload_failed: true, reload_blocked_by: ["engine", "claude.effort", 3] }, { applied: false, restartRequired: true, reloadFailed: true, blockedBy: ["engine", "claude.effort"] }],
    ["reload failed without fields", { reload_failed: "timeout" }, { applied: false, restartRequired: true, reloadFailed: true, blockedBy: [] }],
    ["a boolean reload (permission mode)", { reloaded: true }, { applied: true, restartRequired: false, reloadFailed: false, blockedBy: [] }],
  ])("%s", (_name, reply, expected) => {
    expect(saveOutcome(reply)).toEqual(expected);
  });

  it("says whether the running agent took a whole-block save", () => {
    expect(savedText({ reloaded: { changes: [] } })).toBe("Saved. The running agent was updated.");
    expect(savedText({ reloaded: null })).toBe("Saved.");
  });
});
