// The one update flow of the page: from "Restart to update" through
// preparation, the question about agents still working, the backup and the
// hand-over, to the restart. The banner and the "Updates" block share it; a
// second start while one runs is ignored, and only the screen that started it
// asks the question.
//
// Every asynchronous step remembers the attempt it belongs to. Only a start
// and "Not now" begin a new attempt, so the answers of an abandoned attempt
// arrive to find the counter moved on and change nothing.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { CancelJobResult, InstallResult, PrepareResult } from "../api/update";
import { isObject } from "../guards";
import { tagged } from "../log";
import { installedOf, lastResultOf, outcomeKey, outcomeText, type UpdateState } from "./state";

const log = tagged("updateFlow");

export type UpdatePhase = "idle" | "preparing" | "confirming" | "backing_up" | "installing" | "restarting" | "failed";

export const RUNNING_PHASES: ReadonlySet<UpdatePhase> = new Set(["preparing", "confirming", "backing_up", "installing", "restarting"]);

export const PHASE_LABELS: Partial<Record<UpdatePhase, string>> = {
  preparing: "Getting ready…",
  backing_up: "Backing up your agents…",
  installing: "Starting the update…",
  restarting: "Restarting to update…",
};

export const UPDATE_TEXT = {
  notReady: "Couldn't get the update ready. Nothing was changed.",
  notStarted: "Couldn't start the update. Nothing was changed.",
  notInstalled: "The update couldn't be installed, so nothing changed.",
  restartTooLong:
    "Tamsel didn't come back from the update in time. Nothing was lost: your agents and chats are as they were. Quit Tamsel and open it again to finish.",
} as const;

/** How long the staging of a prepared update may take. */
export const STAGING_LIMIT_MS = 900_000;
export const STAGING_POLL_MS = 1_000;
/** How long the restart after the hand-over may take before the flow gives up waiting. */
export const RESTART_LIMIT_MS = 600_000;
export const RESTART_POLL_MS = 2_000;

export interface UpdateFlowRecord {
  phase: UpdatePhase;
  /** The screen instance that started the flow. */
  owner: string | null;
  version: string | null;
  busyNames: string[];
  /** Only while the phase is "failed". */
  failure: string | null;
  /** The version postponed with "Later". */
  later: string | null;
  /** The newest update state anything on the page received. */
  latest: UpdateState | null;
}

export interface UpdateFlowDeps {
  prepare(version: string, anyway: boolean): Promise<PrepareResult>;
  getState(): Promise<UpdateState | null>;
  install(version: string): Promise<InstallResult>;
  cancelJob(): Promise<CancelJobResult>;
  /** The page runs inside the desktop shell. */
  inShell(): boolean;
  /** The shell's own installation of a staged release; rejects when it cannot. */
  shellInstall(version: string): Promise<unknown>;
  /** The name an agent is shown by. */
  displayName(slug: string): string;
}

export interface UpdateFlow {
  store: StoreApi<UpdateFlowRecord>;
  /** A screen that offers the update is shown; the returned function says it went away. */
  attach(owner: string): () => void;
  start(owner: string, version: string): Promise<void>;
  postpone(version: string): void;
  restartAnyway(): Promise<void>;
  notNow(): void;
  /** Shares an update state a screen received. */
  publish(state: UpdateState | null): void;
}

const INITIAL: UpdateFlowRecord = { phase: "idle", owner: null, version: null, busyNames: [], failure: null, later: null, latest: null };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** What the restart is measured against: the installed version and the last result before the hand-over. */
interface Baseline {
  installed: string | null;
  resultKey: string | null;
}

function baselineOf(state: UpdateState | null): Baseline {
  const last = lastResultOf(state);
  return { installed: installedOf(state), resultKey: last ? outcomeKey(last) : null };
}

export function createUpdateFlow(deps: UpdateFlowDeps): UpdateFlow {
  const store = createStore<UpdateFlowRecord>(() => ({ ...INITIAL }));
  let attempt = 0;
  const shown = new Map<string, number>();
  const current = (mine: number) => mine === attempt;
  const set = (mine: number, patch: Partial<UpdateFlowRecord>) => {
    if (current(mine)) store.setState(patch);
  };
  const fail = (mine: number, failure: string) => set(mine, { phase: "failed", failure, busyNames: [] });

  const publish = (state: UpdateState | null) => {
    if (isObject(state)) store.setState({ latest: state });
  };

  const readState = async (): Promise<UpdateState | null> => {
    try {
      const state = await deps.getState();
      publish(state);
      return isObject(state) ? state : null;
    } catch {
      return null;
    }
  };

  async function cancelQuietly(): Promise<void> {
    try {
      await deps.cancelJob();
    } catch (err) {
      log.warn("cancelling the update job failed:", err);
    }
  }

  async function prepare(mine: number, version: string, anyway: boolean): Promise<void> {
    let result: PrepareResult;
    try {
      result = await deps.prepare(version, anyway);
    } catch {
      result = { kind: "error" };
    }
    if (!current(mine)) return;
    if (result.kind === "busy" && !anyway) {
      // The screen that asked is gone: nobody could answer the question, so
      // it is answered "Not now" rather than left open and blocking.
      const owner = store.getState().owner;
      if (owner === null || !shown.has(owner)) abandon();
      else set(mine, { phase: "confirming", busyNames: result.busy.map((slug) => deps.displayName(slug)) });
      return;
    }
    if (result.kind !== "started") {
      if (result.kind === "refused") log.warn("the daemon refused to prepare the update:", result.reason);
      fail(mine, UPDATE_TEXT.notReady);
      return;
    }
    set(mine, { phase: "backing_up" });
    const staged = await waitForStaging(mine);
    if (staged === null || !current(mine)) return;
    await install(mine, version, baselineOf(staged));
  }

  /** The state in which the job is staged, or null once the attempt failed or moved on. */
  async function waitForStaging(mine: number): Promise<UpdateState | null> {
    const deadline = Date.now() + STAGING_LIMIT_MS;
    for (;;) {
      const state = await readState();
      if (!current(mine)) return null;
      const job = state?.job;
      const jobState = isObject(job) && typeof job.state === "string" ? job.state : undefined;
      if (jobState === "staged") return state;
      // A state that says there is no job at all: the preparation is gone (the
      // daemon restarted) and will never be staged.
      if (jobState === "failed" || jobState === "cancelled" || (state !== null && job === null)) {
        fail(mine, UPDATE_TEXT.notReady);
        return null;
      }
      if (Date.now() >= deadline) {
        // Nothing half-staged is left behind for the next attempt to trip over.
        await cancelQuietly();
        fail(mine, UPDATE_TEXT.notReady);
        return null;
      }
      await sleep(STAGING_POLL_MS);
      if (!current(mine)) return null;
    }
  }

  async function install(mine: number, version: string, baseline: Baseline): Promise<void> {
    set(mine, { phase: "installing" });
    let result: InstallResult;
    try {
      result = await deps.install(version);
    } catch {
      result = { kind: "error" };
    }
    if (!current(mine)) return;
    if (result.kind !== "handed_over") {
      fail(mine, UPDATE_TEXT.notReady);
      return;
    }
    if (result.startedBy === "app") {
      let handedOver = deps.inShell();
      if (handedOver) {
        try {
          await deps.shellInstall(version);
        } catch (err) {
          log.warn("the shell did not take the update:", err);
          handedOver = false;
        }
      }
      if (!handedOver) {
        await cancelQuietly();
        fail(mine, UPDATE_TEXT.notStarted);
        return;
      }
    }
    if (!current(mine)) return;
    set(mine, { phase: "restarting" });
    await waitForRestart(mine, baseline);
  }

  /**
   * The daemon, and with it the app, restarts now. Until the new state is seen
   * the flow keeps asking (an answerless daemon is one restarting); a changed
   * installed version or a newer result ends the wait.
   */
  async function waitForRestart(mine: number, baseline: Baseline): Promise<void> {
    const deadline = Date.now() + RESTART_LIMIT_MS;
    for (;;) {
      await sleep(RESTART_POLL_MS);
      if (!current(mine)) return;
      const state = await readState();
      if (!current(mine)) return;
      if (state !== null) {
        const now = baselineOf(state);
        const newResult = now.resultKey !== null && now.resultKey !== baseline.resultKey;
        const reinstalled = baseline.installed !== null && now.installed !== null && now.installed !== baseline.installed;
        if (newResult || reinstalled) {
          const last = newResult ? lastResultOf(state) : null;
          if (last && last.state !== "done") fail(mine, outcomeText(state) ?? UPDATE_TEXT.notInstalled);
          else set(mine, { phase: "idle", owner: null, version: null, busyNames: [], failure: null });
          return;
        }
      }
      if (Date.now() >= deadline) {
        fail(mine, UPDATE_TEXT.restartTooLong);
        return;
      }
    }
  }

  function abandon() {
    attempt++;
    store.setState({ phase: "idle", owner: null, version: null, busyNames: [], failure: null });
  }

  return {
    store,
    publish,
    attach(owner) {
      shown.set(owner, (shown.get(owner) ?? 0) + 1);
      return () => {
        const left = (shown.get(owner) ?? 1) - 1;
        if (left > 0) shown.set(owner, left);
        else shown.delete(owner);
        const s = store.getState();
        if (left <= 0 && s.phase === "confirming" && s.owner === owner) abandon();
      };
    },
    async start(owner, version) {
      if (RUNNING_PHASES.has(store.getState().phase)) return;
      const mine = ++attempt;
      store.setState({ phase: "preparing", owner, version, busyNames: [], failure: null });
      await prepare(mine, version, false);
    },
    postpone(version) {
      store.setState({ later: version });
    },
    async restartAnyway() {
      const { phase, version } = store.getState();
      if (phase !== "confirming" || !version) return;
      const mine = attempt;
      store.setState({ phase: "preparing", busyNames: [] });
      await prepare(mine, version, true);
    },
    notNow() {
      if (store.getState().phase === "confirming") abandon();
    },
  };
}
