import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/base";
import { cloudErrorText, createCloudSession, type CloudApi, type CloudSnapshot } from "./cloudClaude";

const ID = "d".repeat(32);

function fakeWorkspace() {
  let account: Record<string, unknown> = { auth_mode: "subscription", connected: false, api_key_set: false, attempt: null, simulated: true };
  let heldGet: ((value: unknown) => void) | null = null;
  let holdGet = false;
  const api = {
    getCloudClaudeAccount: vi.fn<CloudApi["getCloudClaudeAccount"]>(() => (holdGet ? new Promise((resolve) => (heldGet = resolve)) : Promise.resolve(account))),
    startCloudClaudeLogin: vi.fn<CloudApi["startCloudClaudeLogin"]>(async () => ({ attempt_id: ID, state: "starting", url: null })),
    submitCloudClaudeCode: vi.fn<CloudApi["submitCloudClaudeCode"]>(async () => ({ attempt_id: ID, state: "verifying", url: null })),
    cancelCloudClaudeLogin: vi.fn<CloudApi["cancelCloudClaudeLogin"]>(async () => ({ attempt_id: ID, state: "cancelled", url: null })),
    selectCloudBilling: vi.fn<CloudApi["selectCloudBilling"]>(async () => ({ reload: { failed: [] } })),
    logoutCloudClaude: vi.fn<CloudApi["logoutCloudClaude"]>(async () => ({ reload: { failed: [] } })),
    reloadCloudAuth: vi.fn<CloudApi["reloadCloudAuth"]>(async () => ({ reload: { failed: [] } })),
  };
  return {
    api,
    set: (next: Record<string, unknown>) => (account = { ...account, ...next }),
    hold: (on: boolean) => (holdGet = on),
    answerHeld: (value: unknown) => heldGet?.(value),
  };
}

function open(workspace: ReturnType<typeof fakeWorkspace>) {
  const seen: CloudSnapshot[] = [];
  const modes: string[] = [];
  const onReady = vi.fn();
  const s = createCloudSession({ api: workspace.api, setAuthMode: (m) => modes.push(m), onReady, onChange: (snap) => seen.push(snap) });
  s.open();
  return { s, seen, modes, onReady, last: () => seen.at(-1)! };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the workspace's Claude Code section", () => {
  it("asks every 1.5 s after each answer and takes the billing mode from it until closed", async () => {
    const w = fakeWorkspace();
    const { s, modes, last } = open(w);
    await vi.advanceTimersByTimeAsync(0);
    expect(last().record).toMatchObject({ authMode: "subscription", connected: false, simulated: true });
    w.set({ auth_mode: "openrouter" });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(modes).toEqual(["subscription", "openrouter"]);
    s.close();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(w.api.getCloudClaudeAccount).toHaveBeenCalledTimes(2);
  });

  it("pauses while an action runs, and an answer asked for before the action is dropped", async () => {
    const w = fakeWorkspace();
    const { s, last } = open(w);
    await vi.advanceTimersByTimeAsync(0);
    w.hold(true);
    await vi.advanceTimersByTimeAsync(1_500); // a poll is out
    await s.start();
    expect(last().record?.attempt).toMatchObject({ attemptId: ID, state: "starting" });
    w.answerHeld({ auth_mode: "subscription", connected: false, attempt: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(last().record?.attempt?.state).toBe("starting");
    s.close();
  });

  it("one action at a time: a second is ignored while the first runs", async () => {
    const w = fakeWorkspace();
    let finish!: (v: unknown) => void;
    w.api.startCloudClaudeLogin.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    const { s } = open(w);
    await vi.advanceTimersByTimeAsync(0);
    const first = s.start();
    await s.logout();
    expect(w.api.logoutCloudClaude).not.toHaveBeenCalled();
    finish({ attempt_id: ID, state: "starting" });
    await first;
    s.close();
  });

  it("a pasted code is sent trimmed; only an accepted code counts as taken", async () => {
    const w = fakeWorkspace();
    w.set({ attempt: { attempt_id: ID, state: "waiting", url: null } });
    const { s, last } = open(w);
    await vi.advanceTimersByTimeAsync(0);
    w.api.submitCloudClaudeCode.mockRejectedValueOnce(new ApiError(422, '{"detail": "the code must be one word without spaces"}'));
    expect(await s.submitCode("  two words ")).toBe(false);
    expect(last().error).toBe("the code must be one word without spaces");
    expect(await s.submitCode("  code#1  ")).toBe(true);
    expect(w.api.submitCloudClaudeCode).toHaveBeenLastCalledWith(ID, "code#1");
    expect(last()).toMatchObject({ error: null, record: { attempt: { state: "verifying" } } });
    s.close();
  });

  it.each([
    ["subscription with a ready attempt", { attempt: { attempt_id: ID, state: "ready" } }, "subscription", ID, { connected: true, attempt: { state: "connected" } }],
    ["subscription while connected on a key", { connected: true, auth_mode: "api_key" }, "subscription", null, { connected: true, authMode: "subscription" }],
    ["the API key", { connected: true, api_key_set: true }, "api_key", null, { connected: true, authMode: "api_key" }],
  ] as const)("choosing %s", async (_label, account, mode, sentId, want) => {
    const w = fakeWorkspace();
    w.set(account);
    const { s, last, modes, onReady } = open(w);
    await vi.advanceTimersByTimeAsync(0);
    await s.choose(mode);
    expect(w.api.selectCloudBilling).toHaveBeenCalledWith(mode, sentId);
    expect(last().record).toMatchObject(want);
    expect(modes.at(-1)).toBe(mode);
    expect(onReady).toHaveBeenCalledTimes(1);
    s.close();
  });

  it("agents that could not be switched hold back on-ready until a retry reaches them all", async () => {
    const w = fakeWorkspace();
    w.set({ connected: true, auth_mode: "api_key" });
    w.api.selectCloudBilling.mockResolvedValue({ reload: { failed: ["Ana", "Bo"] } });
    w.api.reloadCloudAuth.mockResolvedValueOnce({ reload: { failed: ["Bo"] } });
    const { s, last, onReady } = open(w);
    await vi.advanceTimersByTimeAsync(0);
    await s.choose("subscription");
    expect(last().failed).toEqual(["Ana", "Bo"]);
    await s.reload();
    expect(last().failed).toEqual(["Bo"]);
    expect(onReady).not.toHaveBeenCalled();
    await s.reload();
    expect(last().failed).toEqual([]);
    expect(onReady).toHaveBeenCalledTimes(1);
    s.close();
  });

  it.each([
    [new ApiError(409, '{"detail": "Finish signing in to Claude before choosing the subscription."}'), "Finish signing in to Claude before choosing the subscription."],
    [new ApiError(502, "<html>bad gateway</html>"), "The workspace could not complete this action. Try again."],
    [new TypeError("Failed to fetch"), "Could not reach your workspace. Try again."],
    [new Error("Agent runtime changed."), "Agent runtime changed."],
    ["a string", "Could not reach your workspace. Try again."],
  ])("error text for %s", (err, text) => {
    expect(cloudErrorText(err)).toBe(text);
  });
});
