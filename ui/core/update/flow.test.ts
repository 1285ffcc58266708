import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InstallResult, PrepareResult } from "../api/update";
import { createUpdateFlow, RESTART_LIMIT_MS, STAGING_LIMIT_MS, UPDATE_TEXT, type UpdateFlowDeps } from "./flow";
import type { UpdateState } from "./state";

const job = (state: string) => ({ id: "job-1", state, version: "0.5.0" });
const before: UpdateState = { state: "available", installed: "0.4.32", latest: "0.5.0", installable: true, last_result: null };

/** A daemon whose answers the test sets; every call is recorded. */
function fakeDaemon() {
  const calls: string[] = [];
  const daemon = {
    calls,
    prepareAnswers: [] as Array<PrepareResult | Promise<PrepareResult> | "throw">,
    state: { ...before, job: job("downloading") } as UpdateState | null,
    installAnswer: { kind: "handed_over", job: job("handing_over"), startedBy: "app" } as InstallResult,
    inShell: true,
    shellInstall: vi.fn(async (_version: string): Promise<unknown> => {
      throw new Error("not supported here");
    }),
  };
  const deps: UpdateFlowDeps = {
    prepare: async (version, anyway) => {
      calls.push(`prepare ${version}${anyway ? " anyway" : ""}`);
      const answer = daemon.prepareAnswers.shift() ?? { kind: "started", job: job("downloading") };
      if (answer === "throw") throw new Error("network down");
      return answer;
    },
    getState: async () => {
      calls.push("get");
      return daemon.state;
    },
    install: async (version) => {
      calls.push(`install ${version}`);
      return daemon.installAnswer;
    },
    cancelJob: async () => {
      calls.push("cancel");
      return { kind: "ok", job: job("cancelled") };
    },
    inShell: () => daemon.inShell,
    shellInstall: (version) => daemon.shellInstall(version),
    displayName: (slug) => ({ ana: "Ana the Owl", bo: "Bo" })[slug] ?? slug,
  };
  return { daemon, deps };
}

function setup() {
  const { daemon, deps } = fakeDaemon();
  const flow = createUpdateFlow(deps);
  const detach = flow.attach("banner");
  return { daemon, flow, detach, record: () => flow.store.getState() };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the update flow", () => {
  it("asks when agents are busy; Not now returns to idle and a later start asks again", async () => {
    const { daemon, flow, record } = setup();
    flow.postpone("0.4.40");
    daemon.prepareAnswers.push({ kind: "busy", busy: ["ana", "zed"] });
    await flow.start("banner", "0.5.0");
    expect(record()).toMatchObject({ phase: "confirming", owner: "banner", version: "0.5.0", busyNames: ["Ana the Owl", "zed"] });
    // A second start while the question is open changes nothing.
    await flow.start("settings", "0.5.0");
    expect(record().owner).toBe("banner");
    flow.notNow();
    expect(record()).toMatchObject({ phase: "idle", owner: null, version: null, busyNames: [], failure: null, later: "0.4.40" });
    await flow.restartAnyway();
    expect(daemon.calls).toEqual(["prepare 0.5.0"]);
  });

  it("Restart anyway prepares regardless, backs up, stages and hands over; a shell that refuses cancels the job", async () => {
    const { daemon, flow, record } = setup();
    daemon.prepareAnswers.push({ kind: "busy", busy: ["bo"] });
    await flow.start("banner", "0.5.0");
    const run = flow.restartAnyway();
    await vi.advanceTimersByTimeAsync(0);
    expect(record().phase).toBe("backing_up");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(record().phase).toBe("backing_up");
    daemon.state = { ...before, job: job("staged") };
    await vi.advanceTimersByTimeAsync(1_000);
    await run;
    expect(daemon.shellInstall).toHaveBeenCalledWith("0.5.0");
    expect(daemon.calls.filter((c) => !c.startsWith("get"))).toEqual(["prepare 0.5.0", "prepare 0.5.0 anyway", "install 0.5.0", "cancel"]);
    expect(record()).toMatchObject({ phase: "failed", failure: UPDATE_TEXT.notStarted, busyNames: [] });
  });

  it("outside the desktop shell an app hand-over is never attempted: the job is cancelled", async () => {
    const { daemon, flow, record } = setup();
    daemon.inShell = false;
    daemon.state = { ...before, job: job("staged") };
    await flow.start("banner", "0.5.0");
    expect(daemon.shellInstall).not.toHaveBeenCalled();
    expect(daemon.calls).toEqual(["prepare 0.5.0", "get", "install 0.5.0", "cancel"]);
    expect(record()).toMatchObject({ phase: "failed", failure: UPDATE_TEXT.notStarted });
  });

  it.each([
    ["busy again after anyway", [{ kind: "busy", busy: ["bo"] }, { kind: "busy", busy: ["bo"] }]],
    ["refused", [{ kind: "refused", reason: "not available" }]],
    ["error", [{ kind: "error" }]],
    ["a thrown error", ["throw"]],
  ])("preparation %s fails without changing anything", async (label, answers) => {
    const { daemon, flow, record } = setup();
    daemon.prepareAnswers.push(...(answers as Array<PrepareResult | "throw">));
    await flow.start("banner", "0.5.0");
    if (label.startsWith("busy")) await flow.restartAnyway();
    expect(record()).toMatchObject({ phase: "failed", failure: UPDATE_TEXT.notReady });
    expect(daemon.calls.some((c) => c.startsWith("install") || c === "cancel")).toBe(false);
  });

  it.each([
    ["failed", { ...before, job: job("failed") }],
    ["cancelled", { ...before, job: job("cancelled") }],
    ["gone (the daemon has no job)", { ...before, job: null }],
  ])("a job that is %s fails the flow", async (_label, state) => {
    const { daemon, flow, record } = setup();
    daemon.state = state;
    await flow.start("banner", "0.5.0");
    expect(record()).toMatchObject({ phase: "failed", failure: UPDATE_TEXT.notReady });
    expect(daemon.calls).not.toContain("cancel");
  });

  it("a job that never stages fails after fifteen minutes and is cancelled; no answers count as waiting", async () => {
    const { daemon, flow, record } = setup();
    daemon.state = { ...before, job: job("staging") };
    const run = flow.start("banner", "0.5.0");
    await vi.advanceTimersByTimeAsync(60_000);
    daemon.state = null; // the daemon does not answer for a while
    await vi.advanceTimersByTimeAsync(60_000);
    daemon.state = { ...before, job: job("staging") };
    await vi.advanceTimersByTimeAsync(STAGING_LIMIT_MS - 122_000);
    expect(record().phase).toBe("backing_up");
    expect(daemon.calls).not.toContain("cancel");
    await vi.advanceTimersByTimeAsync(3_000);
    await run;
    expect(daemon.calls.at(-1)).toBe("cancel");
    expect(record()).toMatchObject({ phase: "failed", failure: UPDATE_TEXT.notReady });
  });

  it("an install the daemon refuses fails as not ready", async () => {
    const { daemon, flow, record } = setup();
    daemon.state = { ...before, job: job("staged") };
    daemon.installAnswer = { kind: "refused", reason: "helper_start_failed" };
    await flow.start("banner", "0.5.0");
    expect(record()).toMatchObject({ phase: "failed", failure: UPDATE_TEXT.notReady });
    expect(daemon.calls).not.toContain("cancel");
  });

  it("handed over to the daemon, it waits through the restart (tolerating no answers) until the new version is installed", async () => {
    const { daemon, flow, record } = setup();
    daemon.state = { ...before, job: job("staged") };
    daemon.installAnswer = { kind: "handed_over", job: job("installing"), startedBy: "quord" };
    const run = flow.start("banner", "0.5.0");
    await vi.advanceTimersByTimeAsync(0);
    expect(record().phase).toBe("restarting");
    daemon.state = null;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(record().phase).toBe("restarting");
    const after = { ...before, state: "up_to_date", installed: "0.5.0", last_result: { state: "done", version: "0.5.0", from_version: "0.4.32", finished_at: "T" } };
    daemon.state = after;
    await vi.advanceTimersByTimeAsync(2_000);
    await run;
    expect(record()).toMatchObject({ phase: "idle", owner: null, version: null, failure: null, latest: after });
  });

  it("handed over to the shell, which takes it, it restarts; a failed result after the restart is shown", async () => {
    const { daemon, flow, record } = setup();
    daemon.state = { ...before, job: job("staged") };
    daemon.shellInstall.mockResolvedValue(null);
    const run = flow.start("banner", "0.5.0");
    await vi.advanceTimersByTimeAsync(0);
    expect(record().phase).toBe("restarting");
    daemon.state = { ...before, last_result: { state: "rolled_back", version: "0.5.0", from_version: "0.4.32", reason: "not_healthy", finished_at: "T" } };
    await vi.advanceTimersByTimeAsync(2_000);
    await run;
    expect(record()).toMatchObject({
      phase: "failed",
      failure: "The update to 0.5.0 didn't work, so Tamsel went back to 0.4.32. The new version didn't start properly.",
    });
  });

  it("a restart that never comes back ends after ten minutes with a text that says nothing was lost", async () => {
    const { daemon, flow, record } = setup();
    daemon.state = { ...before, job: job("staged") };
    daemon.installAnswer = { kind: "handed_over", job: job("installing"), startedBy: "quord" };
    const run = flow.start("banner", "0.5.0");
    await vi.advanceTimersByTimeAsync(RESTART_LIMIT_MS - 5_000);
    expect(record().phase).toBe("restarting");
    await vi.advanceTimersByTimeAsync(10_000);
    await run;
    expect(record()).toMatchObject({ phase: "failed", failure: UPDATE_TEXT.restartTooLong });
    expect(UPDATE_TEXT.restartTooLong).toContain("Nothing was lost");
    // From failed a new start begins again.
    daemon.state = { ...before, job: job("failed") };
    await flow.start("banner", "0.5.0");
    expect(daemon.calls.filter((c) => c.startsWith("prepare"))).toHaveLength(2);
  });

  it("a screen that leaves with its question open answers Not now; one that left before the question arrived never gets one", async () => {
    const { daemon, flow, record, detach } = setup();
    daemon.prepareAnswers.push({ kind: "busy", busy: ["ana"] });
    await flow.start("banner", "0.5.0");
    expect(record().phase).toBe("confirming");
    detach();
    expect(record()).toMatchObject({ phase: "idle", owner: null });

    let answer!: (r: PrepareResult) => void;
    daemon.prepareAnswers.push(new Promise<PrepareResult>((resolve) => (answer = resolve)));
    const detachSettings = flow.attach("settings");
    const run = flow.start("settings", "0.5.0");
    detachSettings();
    answer({ kind: "busy", busy: ["ana"] });
    await run;
    expect(record()).toMatchObject({ phase: "idle", owner: null, busyNames: [] });
  });
});
