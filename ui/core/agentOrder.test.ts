import { describe, expect, it } from "vitest";
import { agentDisplayName, orderAgents, orderedAgents, withAgentOverride } from "./agentOrder";
import type { AgentOverride, AgentRecord } from "./store/types";

const agent = (id: string, emoji = "🦊"): AgentRecord => ({
  id,
  slug: id,
  name: id.toUpperCase(),
  emoji,
  configLoaded: true,
  status: "running",
  directory: "",
  hidden: false,
  mainHumanOnTelegram: false,
});

describe("orderAgents", () => {
  it("lists ordered agents once, skips unknown ids, then the rest in the daemon's order", () => {
    const agents = [agent("a"), agent("b"), agent("c"), agent("d")];
    expect(orderAgents(agents, ["c", "gone", "a", "c"]).map((a) => a.id)).toEqual(["c", "a", "b", "d"]);
  });
});

describe("local names and emoji", () => {
  it.each<[string, AgentOverride | undefined, string, string]>([
    ["no override", undefined, "ANA", "🦊"],
    ["a name", { name: "Anabel" }, "Anabel", "🦊"],
    ["an emoji", { emoji: "🔥" }, "ANA", "🔥"],
    ["both", { name: "Anabel", emoji: "🔥" }, "Anabel", "🔥"],
    ["an empty name", { name: "", emoji: "🔥" }, "ANA", "🔥"],
    ["a blank name", { name: "   " }, "ANA", "🦊"],
    ["an empty emoji", { name: "Anabel", emoji: "" }, "Anabel", "🦊"],
    ["only a soul draft", { soulDraft: "draft" }, "ANA", "🦊"],
  ])("%s", (_label, override, name, emoji) => {
    const shown = withAgentOverride(agent("ana"), override);
    expect([shown.name, shown.emoji]).toEqual([name, emoji]);
    expect(agentDisplayName({ fetchedAgents: [agent("ana")], agentOverrides: override ? { ana: override } : {} }, "ana")).toBe(name);
  });

  it("an override that changes nothing keeps the record itself", () => {
    const a = agent("ana");
    expect(withAgentOverride(a, { name: "ANA" })).toBe(a);
  });

  it("the ordered list carries the overrides; an unknown agent has no name", () => {
    const state = { fetchedAgents: [agent("a"), agent("b")], agentOrder: ["b"], agentOverrides: { a: { name: "Alpha" } } };
    expect(orderedAgents(state).map((a) => a.name)).toEqual(["B", "Alpha"]);
    expect(agentDisplayName(state, "zz")).toBeUndefined();
  });
});
