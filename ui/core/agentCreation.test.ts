import { describe, expect, it, vi } from "vitest";
import { ApiError } from "./api/base";
import {
  agentNameProblem,
  boundedWork,
  createAndStartAgent,
  createFailureMessage,
  DEFAULT_PERSONA_AXES,
  deleteRequestFor,
  deleteToastText,
  ForgeCancelled,
  ForgeTimeout,
  isNeutralAxes,
  matchingPreset,
  nameToSlug,
  parseGeminiLimit,
  personaPatch,
  PERSONA_PRESETS,
  workspaceFolderPath,
  type CreationDeps,
} from "./agentCreation";

describe("names and slugs", () => {
  it.each([
    ["My Assistant!", "my-assistant"],
    ["  Über Bot ", "ber-bot"],
    ["!!!", ""],
    ["🤖🔥", ""],
    ["<b></b>", "b-b"],
    ["**", ""],
    ["R2-D2", "r2-d2"],
    ["a__b  c", "a-b-c"],
  ])("%j becomes %j", (name, slug) => {
    expect(nameToSlug(name)).toBe(slug);
  });

  it.each([
    ["", "A name is required."],
    ["   ", "A name is required."],
    ["🤖✨", "Use at least one letter or digit (a–z, 0–9) in the name."],
    ["<>", "Use at least one letter or digit (a–z, 0–9) in the name."],
    ["x".repeat(65), "Keep the name to 64 characters or fewer."],
    ["Ana", 'An agent named "ana" already exists. Choose a different name.'],
    ["Bo", null],
    ["x".repeat(64), null],
  ])("%j: %j", (name, problem) => {
    expect(agentNameProblem(name, ["ana"])).toBe(problem);
  });
});

describe("persona", () => {
  it("knows neutral axes and presets", () => {
    expect(isNeutralAxes({ ...DEFAULT_PERSONA_AXES })).toBe(true);
    expect(isNeutralAxes({ ...DEFAULT_PERSONA_AXES, drive: 4 })).toBe(false);
    expect(matchingPreset({ warmth: 1, edge: 2, register: 1, verbosity: 1, deference: 3, drive: 3 })?.id).toBe("cold-precise");
    expect(matchingPreset({ ...DEFAULT_PERSONA_AXES })).toBeUndefined();
    expect(PERSONA_PRESETS.map((p) => matchingPreset(p.axes)?.id)).toEqual(PERSONA_PRESETS.map((p) => p.id));
  });

  it("copies only persona members", () => {
    expect(personaPatch({ name: "x" })).toBeUndefined();
    expect(personaPatch({ voiceSamples: "hey", name: "x" })).toEqual({ voiceSamples: "hey" });
  });

  it.each([
    ["1048576", 1048576],
    [" 200000 ", 200000],
    ["0", null],
    ["12a", null],
    ["1e6", null],
    ["-5", null],
    ["", null],
    ["99999999999999999999", null],
  ])("Gemini limit %j is %j", (text, value) => {
    expect(parseGeminiLimit(text)).toBe(value);
  });
});

function deps(overrides: Partial<CreationDeps["api"]> = {}) {
  const api = {
    createAgent: vi.fn(async () => ({ directory: "/data/agents/ana" })),
    getAgentConfig: vi.fn(async () => ({ name: "Ana", engine: "gemini" })),
    putAgentConfig: vi.fn(async () => ({})),
    startAgent: vi.fn(async () => ({})),
    ...overrides,
  };
  return { api, setAgentEngine: vi.fn(), setAgentOverride: vi.fn() } satisfies CreationDeps;
}

describe("create and start", () => {
  it("sends only what was given and starts the agent", async () => {
    const d = deps();
    const out = await createAndStartAgent({ name: " Ana ", emoji: "🤖", identity: "  ", personaAxes: { ...DEFAULT_PERSONA_AXES } }, d);
    expect(out).toEqual({ slug: "ana", directory: "/data/agents/ana", started: true });
    expect(d.api.createAgent).toHaveBeenCalledWith("ana", {
      name: "Ana",
      emoji: "🤖",
      identity: undefined,
      persona_axes: undefined,
      voice_samples: undefined,
      register_anchor: undefined,
      engine: undefined,
    });
    expect(d.api.startAgent).toHaveBeenCalledWith("ana");
    expect(d.setAgentOverride).toHaveBeenCalledWith("ana", { name: "Ana" });
    expect(d.setAgentEngine).not.toHaveBeenCalled();
  });

  it("sends all six axes when one moved, and keeps a non-default emoji locally", async () => {
    const d = deps();
    await createAndStartAgent({ name: "Ana", emoji: "🔥", personaAxes: { ...DEFAULT_PERSONA_AXES, edge: 5 } }, d);
    expect(vi.mocked(d.api.createAgent).mock.calls[0][1]).toMatchObject({
      persona_axes: { warmth: 3, edge: 5, register: 3, verbosity: 3, deference: 3, drive: 3 },
    });
    expect(d.setAgentOverride).toHaveBeenCalledWith("ana", { name: "Ana", emoji: "🔥" });
  });

  it.each([
    ["a given limit", { context_window: 500000 }, 500000],
    ["no settings", undefined, 1048576],
    ["settings without a limit", { context_window: undefined }, 1048576],
  ])("records the engine and writes the Gemini limit before starting (%s)", async (_what, gemini, written) => {
    const d = deps();
    await createAndStartAgent({ name: "Gem", engine: "gemini", gemini }, d);
    expect(d.setAgentEngine).toHaveBeenCalledWith("gem", "gemini");
    expect(d.api.putAgentConfig).toHaveBeenCalledWith(
      "gem",
      { name: "Ana", engine: "gemini", gemini: { context_window: written } },
      "Set Gemini context limit",
    );
    expect(vi.mocked(d.api.putAgentConfig).mock.invocationCallOrder[0]).toBeLessThan(vi.mocked(d.api.startAgent).mock.invocationCallOrder[0]);
  });

  it("reports a created agent that would not start instead of failing", async () => {
    const d = deps({ startAgent: vi.fn(async () => { throw new ApiError(500, JSON.stringify({ detail: "engine missing" })); }) });
    expect(await createAndStartAgent({ name: "Ana" }, d)).toEqual({
      slug: "ana",
      directory: "/data/agents/ana",
      started: false,
      startError: "engine missing",
    });
    expect(d.setAgentOverride).toHaveBeenCalledWith("ana", { name: "Ana" });
  });

  it("does not start a Gemini agent whose limit could not be written", async () => {
    const d = deps({ putAgentConfig: vi.fn(async () => { throw new ApiError(500, JSON.stringify({ detail: "config is read-only" })); }) });
    expect(await createAndStartAgent({ name: "Gem", engine: "gemini", gemini: { context_window: 500000 } }, d)).toEqual({
      slug: "gem",
      directory: "/data/agents/ana",
      started: false,
      startError: "config is read-only",
    });
    expect(d.api.startAgent).not.toHaveBeenCalled();
    expect(d.setAgentEngine).toHaveBeenCalledWith("gem", "gemini");
  });

  it("fails when the creation is refused, and for a name without a slug", async () => {
    const d = deps({ createAgent: vi.fn(async () => { throw new ApiError(409, "{}"); }) });
    await expect(createAndStartAgent({ name: "Ana" }, d)).rejects.toBeInstanceOf(ApiError);
    expect(d.api.startAgent).not.toHaveBeenCalled();
    await expect(createAndStartAgent({ name: "!!!" }, d)).rejects.toThrow("A name is required.");
  });
});

describe("creation failures", () => {
  it.each([
    [new ApiError(409, JSON.stringify({ detail: "agent 'x' already exists" })), 'An agent named "x" already exists. Choose a different name.'],
    [new ApiError(409, "conflict"), 'An agent named "x" already exists. Choose a different name.'],
    [new ApiError(409, JSON.stringify({ detail: "the agents folder is locked" })), "the agents folder is locked"],
    [new ApiError(422, JSON.stringify({ detail: "invalid agent slug" })), "invalid agent slug"],
    [new TypeError("Failed to fetch"), "Failed to fetch"],
  ])("%s reads %j", (err, text) => {
    expect(createFailureMessage(err, "x")).toBe(text);
  });
});

describe("the forge's bounded wait", () => {
  it("fails with a time-out when the work never settles", async () => {
    vi.useFakeTimers();
    try {
      const bounded = boundedWork(new Promise<never>(() => {}), 1000);
      const seen = bounded.promise.catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(1000);
      expect(await seen).toBeInstanceOf(ForgeTimeout);
    } finally {
      vi.useRealTimers();
    }
  });

  it("fails at once when cancelled, and passes a result through", async () => {
    const never = boundedWork(new Promise<never>(() => {}), 60_000);
    never.cancel();
    await expect(never.promise).rejects.toBeInstanceOf(ForgeCancelled);
    await expect(boundedWork(Promise.resolve(7)).promise).resolves.toBe(7);
  });
});

describe("workspace and removal", () => {
  it.each([
    ["/home/u/.local/share/tamsel/agents/ana", "/home/u/.local/share/tamsel/agents/ana/workspace"],
    ["/x/ana/", "/x/ana/workspace"],
    ["C:\\Users\\u\\ana", "C:\\Users\\u\\ana\\workspace"],
  ])("%j opens %j", (dir, path) => {
    expect(workspaceFolderPath(dir)).toBe(path);
  });

  it.each([
    ["keep", null, { deleteWorkspace: false, copyTo: null }],
    ["copy", "/backups", { deleteWorkspace: true, copyTo: "/backups" }],
    ["delete", null, { deleteWorkspace: true, copyTo: null }],
  ] as const)("%s asks for %j", (choice, folder, request) => {
    expect(deleteRequestFor(choice, folder)).toEqual(request);
  });

  it.each([
    ["copy", "/backups", {}, "Ana was deleted. Its files were moved to /backups."],
    ["delete", null, {}, "Ana and its files were deleted."],
    ["keep", null, { archived_to: "/a" }, "Ana was removed. Its files were archived and can be recovered."],
    [
      "delete",
      null,
      { left_behind: "/data/agents/ana" },
      "Ana was deleted, but its folder is still on disk at /data/agents/ana because a program has a file in it open. Tamsel tries again to remove it the next time it starts, or you can delete it yourself.",
    ],
    [
      "delete",
      null,
      { left_behind: true },
      "Ana was deleted, but its folder is still on disk because a program has a file in it open. Tamsel tries again to remove it the next time it starts, or you can delete it yourself.",
    ],
  ] as const)("%s toast", (choice, folder, reply, text) => {
    expect(deleteToastText(choice, "Ana", folder, reply)).toBe(text);
  });
});
