import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { codexView, engineReport, readEngineRecord } from "./engineAccount";
import { createEngineSession, type EngineSnapshot } from "./engineSession";

type Answer = Record<string, unknown> | Error;

/** A daemon whose account answers come from a list, the last one repeating; each answer can be held back. */
function fakeAccount(answers: Answer[]) {
  const held: Array<() => void> = [];
  let hold = false;
  const load = vi.fn(async () => {
    const answer = answers.length > 1 ? answers.shift()! : answers[0];
    if (hold) await new Promise<void>((resolve) => held.push(resolve));
    if (answer instanceof Error) throw answer;
    return answer;
  });
  return {
    load,
    holdAnswers: (on: boolean) => (hold = on),
    release: () => held.splice(0).forEach((r) => r()),
  };
}

function session(kind: "codex" | "gemini", load: () => Promise<unknown>) {
  const seen: EngineSnapshot[] = [];
  const reports: unknown[] = [];
  const s = createEngineSession({ kind, load, report: (r) => reports.push(r), onChange: (snap) => seen.push(snap) });
  return { s, seen, reports, last: () => seen.at(-1)! };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("an engine account section's conversation with the daemon", () => {
  it.each([
    ["gemini", ["starting", "waiting", "verifying"]],
    ["codex", ["starting", "waiting", "verifying"]],
  ] as const)("%s asks every 1.5 s through %j and stops once nothing is in progress", async (kind, steps) => {
    const account = fakeAccount([...steps.map((state) => ({ available: true, state, attempt_id: "a".repeat(32) })), { available: true, connected: true, state: "idle" }]);
    const { s, last, reports } = session(kind, account.load);
    s.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(last().record?.state).toBe("starting");
    await vi.advanceTimersByTimeAsync(1_500 * steps.length);
    expect(last().record).toMatchObject({ state: "idle", connected: true });
    const asked = account.load.mock.calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(account.load).toHaveBeenCalledTimes(asked);
    expect(reports).toHaveLength(asked);
    s.close();
  });

  it("ChatGPT keeps asking while an earlier connection is being cleaned up", async () => {
    const account = fakeAccount([{ available: true, connected: true, state: "idle", cleanup_pending: true }, { available: true, connected: true, state: "idle" }]);
    const { s, last } = session("codex", account.load);
    s.open();
    await vi.advanceTimersByTimeAsync(1_500);
    expect(last().record?.cleanupPending).toBe(false);
    expect(account.load).toHaveBeenCalledTimes(2);
    s.close();
  });

  it("an action overtakes a poll in flight: the poll's late answer is dropped", async () => {
    const account = fakeAccount([{ available: true, state: "waiting", attempt_id: "a".repeat(32) }]);
    const { s, last } = session("gemini", account.load);
    s.open();
    await vi.advanceTimersByTimeAsync(0);
    account.holdAnswers(true);
    await vi.advanceTimersByTimeAsync(1_500); // the poll asks and waits
    await s.act(async () => ({ available: true, connected: false, state: "idle" }));
    expect(last()).toMatchObject({ busy: false, error: null, record: { state: "idle" } });
    account.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(last().record?.state).toBe("idle");
  });

  it("a closed section applies nothing that answers late and asks nothing more", async () => {
    const account = fakeAccount([{ available: true, state: "waiting", attempt_id: "a".repeat(32) }]);
    account.holdAnswers(true);
    const { s, seen } = session("codex", account.load);
    s.open();
    s.close();
    account.release();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(seen).toEqual([]);
    expect(account.load).toHaveBeenCalledTimes(1);
  });

  it("a failed action shows the section's text and then where the daemon stands; a failed first read says so", async () => {
    const account = fakeAccount([{ available: true, state: "idle" }, { available: true, state: "waiting", attempt_id: "b".repeat(32) }]);
    const { s, last } = session("codex", account.load);
    s.open();
    await vi.advanceTimersByTimeAsync(0);
    await s.act(async () => {
      throw new Error("409: There is no sign-in attempt with that id. Start again.");
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toMatchObject({ busy: false, error: "ChatGPT connection failed. Check the runtime installation and try again.", record: { state: "waiting" } });
    s.close();

    const broken = session("gemini", fakeAccount([new Error("down")]).load);
    broken.s.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(broken.last()).toMatchObject({ record: null, error: "Could not check Gemini. Reopen this panel to retry." });
  });

  it("a poll that fails stops asking and says so", async () => {
    const account = fakeAccount([{ available: true, state: "waiting", attempt_id: "a".repeat(32) }, new Error("gone")]);
    const { s, last } = session("gemini", account.load);
    s.open();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(last().error).toBe("Could not refresh Google sign-in. Reopen this panel to retry.");
    expect(account.load).toHaveBeenCalledTimes(2);
    s.close();
  });
});

describe("what a ChatGPT record offers", () => {
  const attempt = "c".repeat(32);
  const good = "https://auth.openai.com/oauth/authorize?state=x";
  it.each([
    ["tool missing without a message", { available: false, cli: { state: "missing" } }, { toolNote: "Install Codex CLI to connect ChatGPT.", toolButton: "Install Codex CLI", buttons: [] }],
    ["a configured tool", { available: true, cli: { state: "compatible", source: "configured", path: "/opt/codex" } }, { toolButton: "Check Codex compatibility", buttons: ["connect"] }],
    ["a bundled tool", { available: true, cli: { state: "compatible", source: "bundled", version: "0.46.0", path: "/d/codex" } }, { toolLine: "Codex CLI 0.46.0 · bundled · /d/codex", toolButton: "Check for Codex updates" }],
    ["waiting with a good address", { available: true, state: "waiting", attempt_id: attempt, auth_url: good }, { signIn: { kind: "open", url: good }, buttons: ["cancel"] }],
    ["waiting with an address on another host", { available: true, state: "waiting", attempt_id: attempt, auth_url: "https://evil.example/oauth/authorize" }, { signIn: { kind: "rejected" } }],
    ["waiting with a port", { available: true, state: "waiting", attempt_id: attempt, auth_url: "https://auth.openai.com:444/oauth/authorize" }, { signIn: { kind: "rejected" } }],
    ["waiting, played, without an address", { available: true, state: "waiting", attempt_id: attempt, simulated: true }, { signIn: { kind: "played" } }],
    ["waiting, not played, without an address", { available: true, state: "waiting", attempt_id: attempt }, { signIn: { kind: "rejected" } }],
    ["ready", { available: true, state: "ready", attempt_id: attempt }, { buttons: ["adopt", "cancel"] }],
    ["connected", { available: true, connected: true, state: "idle" }, { buttons: ["reconnect", "sign-out", "continue"] }],
    ["a jump to an unknown state", { available: true, connected: false, state: "exploded", attempt_id: attempt }, { inProgress: false, buttons: ["connect"] }],
    ["waiting without an attempt id", { available: true, state: "waiting" }, { inProgress: false, buttons: ["connect"] }],
  ])("%s", (_label, raw, want) => {
    expect(codexView(readEngineRecord(raw), true)).toMatchObject(want);
  });

  it("tells the deployment state whether each engine can be used", () => {
    const previous = { available: true, connected: false, auth_state: "signed_out", reason: null };
    expect(engineReport("codex", previous, readEngineRecord({ available: true, connected: true, error: "old" }))).toEqual({
      available: true,
      connected: true,
      auth_state: "ok",
      reason: null,
    });
    expect(engineReport("codex", undefined, readEngineRecord({ available: false, error: "Install Codex CLI to connect ChatGPT." }))).toEqual({
      available: false,
      connected: false,
      auth_state: "signed_out",
      reason: "Install Codex CLI to connect ChatGPT.",
    });
    expect(engineReport("gemini", previous, readEngineRecord({ available: true, connected: true, error: "Google sign-in expired." }))).toMatchObject({
      auth_state: "ok",
      reason: "Google sign-in expired.",
    });
  });
});
