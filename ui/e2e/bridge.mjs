// The desktop bridge the shell would inject, for the browser tests: the page
// gets `window.__TAMSEL__.invoke`, which forwards to this Node side. The token
// comes from the daemon's token file and the health from a real probe of the
// daemon; the health can be forced (for the recovery screen). Every call is
// recorded so tests can check what the interface asked of the shell.

import { probeIdentity, readToken } from "./daemon.mjs";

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

  const health = async () => {
    if (forcedHealth) return forcedHealth;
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
        return health();
      case "backend_is_local":
        return true;
      case "app:version":
        return "0.4.32";
      case "app:name":
        return "Tamsel";
      case "app:identifier":
        return "com.orvo.quor.next";
      case "dialog:choose_folder":
        return null;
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
    forceHealth(record) {
      forcedHealth = record;
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command);
    },
    reset() {
      calls.length = 0;
      forcedHealth = null;
      restarts = 0;
    },
  };
}
