import { describe, expect, it } from "vitest";
import { resolveScope, resolveTab, tabDescription, tabSpec, tabTitle, visibleTabs } from "./tabs";

const desktop = { hosted: false, devMode: false };
const dev = { hosted: false, devMode: true };
const hosted = { hosted: true, devMode: false };

describe("settings tabs", () => {
  it.each([
    ["soul", desktop, "personality"],
    ["connection", desktop, "providers"],
    ["secrets", desktop, "keys"],
    ["updates", desktop, "system"],
    ["about", hosted, "system"],
    ["agents", desktop, "general"],
    ["connectors", desktop, "apps"],
    ["connectors", hosted, "general"],
    ["sections", dev, "prompt"],
    ["prompt", desktop, "general"],
    ["operator-bot", hosted, "providers"],
    ["no-such-tab", desktop, "providers"],
    ["", desktop, "providers"],
    [undefined, desktop, "providers"],
    ["model", desktop, "model"],
  ] as const)("%j (%j) opens %s", (requested, ctx, expected) => {
    expect(resolveTab(requested, ctx)).toBe(expected);
  });

  it("offers the tabs each deployment allows, in order", () => {
    expect(visibleTabs("app", hosted).map((t) => t.key)).toEqual(["providers", "keys", "system"]);
    expect(visibleTabs("agent", desktop).map((t) => t.key)).not.toContain("prompt");
    expect(visibleTabs("agent", dev).map((t) => t.key).slice(-1)).toEqual(["prompt"]);
    expect(visibleTabs("agent", hosted).map((t) => t.key)).not.toContain("apps");
  });

  it("names the system tab by what a hosted workspace offers", () => {
    const system = tabSpec("system")!;
    expect(tabTitle(system, desktop)).toBe("Appearance & updates");
    expect(tabTitle(system, hosted)).toBe("Appearance & about");
    expect(tabDescription(system, hosted, "Ana")).toBe("Choose light or dark, and see version and build information.");
    expect(tabDescription(tabSpec("model")!, desktop, "Ana")).toBe(
      "Which AI model Ana uses, how hard it thinks, what it may spend and what it remembers.",
    );
  });

  it.each([
    ["bo", "ana", ["ana", "bo"], "bo"],
    ["gone", "ana", ["ana", "bo"], "ana"],
    ["gone", "also-gone", ["ana", "bo"], "ana"],
    [undefined, "bo", ["ana", "bo"], "bo"],
    ["x", "", [], ""],
  ])("scope %j with active %j among %j is %j", (requested, active, ids, expected) => {
    expect(resolveScope(requested, active, ids)).toBe(expected);
  });
});
