import { beforeEach, describe, expect, it } from "vitest";
import { busyProviderName, noteRunsOn, readRunsOn, runsOnClaude, runsOnPill, useRunsOnStore } from "./runsOn";

beforeEach(() => useRunsOnStore.setState({ bySlug: {} }));

describe("where an agent runs", () => {
  it("keeps what the agent list says, skips what is not an entry, and writes only a change", () => {
    noteRunsOn([
      { slug: "ana", runs_on: { provider: "local_server", model: "qwen" } },
      { slug: "bo", runs_on: { provider: "demo", model: "demo" } },
      { slug: "cy" },
      { slug: "dee", runs_on: { provider: "" } },
      "junk",
    ]);
    const first = useRunsOnStore.getState().bySlug;
    expect(first).toEqual({ ana: { provider: "local_server", model: "qwen" }, bo: { provider: "demo", model: "demo" } });
    noteRunsOn([
      { slug: "bo", runs_on: { provider: "demo", model: "demo" } },
      { slug: "ana", runs_on: { provider: "local_server", model: "qwen" } },
    ]);
    expect(useRunsOnStore.getState().bySlug).toBe(first);
    noteRunsOn([{ slug: "ana", runs_on: { provider: "local_server", model: "llama" } }]);
    expect(useRunsOnStore.getState().bySlug).toEqual({ ana: { provider: "local_server", model: "llama" } });
  });

  it.each([
    [undefined, false, null, true],
    [{ provider: "claude_code", model: "opus" }, false, null, true],
    [{ provider: "openrouter", model: "x/y" }, true, null, false],
    [{ provider: "openrouter", model: "x/y" }, false, "x/y", false],
    [{ provider: "demo", model: "demo" }, false, "Demo", false],
    [{ provider: "local_server", model: "qwen" }, false, "qwen", false],
    [{ provider: "local_server", model: null }, false, "Local model", false],
    [{ provider: "openai", model: "mine" }, false, "mine", false],
  ])("%j (OpenRouter menu %s) reads %s; Claude effort applies: %s", (runsOn, menu, label, claude) => {
    const value = runsOn === undefined ? undefined : readRunsOn(runsOn);
    expect(runsOnPill(value, menu)?.label ?? null).toBe(label);
    expect(runsOnClaude(value)).toBe(claude);
  });

  it("sends the demo and the local server to AI providers, and only those", () => {
    expect(runsOnPill({ provider: "demo", model: null })?.opensProviders).toBe(true);
    expect(runsOnPill({ provider: "local_server", model: "q" })?.opensProviders).toBe(true);
    expect(runsOnPill({ provider: "openai", model: "q" })?.opensProviders).toBe(false);
  });

  it.each([
    ["gemini", "Gemini"],
    ["codex", "ChatGPT"],
    ["local", "The local model server"],
    ["openai", "The model server"],
    ["openrouter", "OpenRouter"],
    ["claude", "Claude"],
    [undefined, "Claude"],
  ])("a retry of engine %s names %s", (engine, name) => {
    expect(busyProviderName(engine)).toBe(name);
  });
});
