// The desktop bridge the shell would inject, for the browser tests: the page
// gets `window.__TAMSEL__.invoke`, which forwards to this Node side. The token
// comes from the daemon's token file and the health from a real probe of the
// daemon; the health can be forced (for the recovery screen). A test may also
// have the bridge watch the suite's daemon as the shell watches the one it
// owns (`supervise`): it then notices the daemon ending, and restarts it when
// the test says (`restartDaemon`) or on Retry (`restart_backend`). Every call
// is recorded so tests can check what the interface asked of the shell.

import { readFileSync } from "node:fs";
import { constants } from "node:os";
import { probeIdentity, readToken } from "./daemon.mjs";

/** The version the shell reports: the repository's VERSION, as the real shell's build takes it. */
export const APP_VERSION = readFileSync(new URL("../../VERSION", import.meta.url), "utf8").trim();

const STARTING = Object.freeze({ status: "starting", error: null, log_tail: [] });

/** How the shell words a daemon's end: "signal: 9 (SIGKILL)", "exit status: 0". */
function describeExit({ code, signal }) {
  return signal ? `signal: ${constants.signals[signal] ?? "?"} (${signal})` : `exit status: ${code}`;
}

export const BRIDGE_INIT_SCRIPT = `(() => {
  const call = (command, args) => window.__tamselTestInvoke(command, args === undefined ? null : args);
  Object.defineProperty(window, "__TAMSEL__", {
    value: Object.freeze({ invoke: (command, args) => call(command, args) }),
    configurable: false,
  });
})();`;

export function createBridge({ dataDir }) {
  const calls = [];
  let forcedHealth = null;
  let restarts = 0;
  /** The daemon this bridge watches: { daemon, giveUp, restarting }, or null. */
  let supervised = null;
  /** Where the save dialog "saves" (the path it answers), or null for a cancelled dialog. */
  let savePath = null;

  const restartSupervised = async () => {
    const s = supervised;
    s.restarting = true;
    try {
      await s.daemon.restart();
    } finally {
      s.restarting = false;
    }
  };

  const health = async () => {
    if (forcedHealth) return forcedHealth;
    if (supervised && (supervised.restarting || supervised.daemon.exited)) {
      const { daemon, giveUp, restarting } = supervised;
      // An ended daemon the shell restarts is "starting" from the moment it is noticed.
      if (restarting || !giveUp) return STARTING;
      return {
        status: "failed",
        error: `Tamsel's engine stopped unexpectedly (quord exited: ${describeExit(daemon.exited)}). Click Retry to start it again.`,
        log_tail: daemon.tail.slice(-50),
      };
    }
    const token = await readToken(dataDir);
    return (await probeIdentity(token))
      ? { status: "running", error: null, log_tail: [] }
      : { status: "starting", error: null, log_tail: [] };
  };

  async function invoke(command, args) {
    calls.push({ command, args, at: Date.now() });
    switch (command) {
      case "quord_token": {
        const token = await readToken(dataDir);
        if (!token) throw new Error("quord token not available yet");
        return token;
      }
      case "backend_health":
        return health();
      case "restart_backend":
        restarts++;
        if (supervised) await restartSupervised();
        return health();
      case "backend_is_local":
        return true;
      case "app:version":
        return APP_VERSION;
      case "app:name":
        return "Tamsel";
      case "app:identifier":
        return "com.orvo.quor.next";
      case "dialog:choose_folder":
        return null;
      case "dialog:save_file":
        return savePath;
      case "install_update":
        // As this platform's shell: it never installs an update itself.
        throw new Error("not supported here");
      default:
        return null;
    }
  }

  return {
    invoke,
    calls,
    get restarts() {
      return restarts;
    },
    /** The save dialog answers `path` from now on (null: the user cancels). */
    answerSaveDialog(path) {
      savePath = path;
    },
    forceHealth(record) {
      forcedHealth = record;
    },
    /**
     * Watches `daemon` (the suite's handle) as the shell watches the daemon it owns: once it has
     * ended, the health says a restart is under way until `restartDaemon`, or with `giveUp` says
     * it failed until Retry.
     */
    supervise(daemon, { giveUp = false } = {}) {
      supervised = { daemon, giveUp, restarting: false };
    },
    /** The restart the shell runs after its pause: a new daemon, the health "starting" meanwhile. */
    restartDaemon() {
      if (!supervised) throw new Error("the bridge supervises no daemon");
      return restartSupervised();
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command);
    },
    reset() {
      calls.length = 0;
      forcedHealth = null;
      restarts = 0;
      savePath = null;
      supervised = null;
    },
  };
}
