// The stand-in daemon for the browser tests: started by the suite on the
// interface's fixed port with a throw-away data directory, and stopped again
// (only the process the suite started).

import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { sleep } from "./helpers.mjs";

export const DAEMON_BASE = "http://127.0.0.1:9410";
const PYTHON = "/usr/bin/python3";


export async function readToken(dataDir) {
  try {
    const doc = JSON.parse(await readFile(path.join(dataDir, "auth", "quord_token.json"), "utf8"));
    return typeof doc.token === "string" && doc.token !== "" ? doc.token : null;
  } catch {
    return null;
  }
}

/** GET /identity with the token; true when a daemon of this system answers. */
export async function probeIdentity(token) {
  try {
    const res = await fetch(`${DAEMON_BASE}/identity`, {
      headers: token ? { authorization: `Bearer ${token}` } : {},
      signal: AbortSignal.timeout(2000),
    });
    if (!res.ok) return false;
    const body = await res.json();
    return body?.service === "quord" && body?.protocol === "tamsel.quord/1";
  } catch {
    return false;
  }
}

async function launchDaemon({ daemonDir, dataDir, origin, env = {} }) {
  const tail = [];
  const child = spawn(PYTHON, ["-m", "quord", "--port", "9410"], {
    cwd: daemonDir,
    env: {
      ...process.env,
      PYTHONPATH: daemonDir,
      TAMSEL_DATA_DIR: dataDir,
      QUORD_DEV_ORIGINS: origin,
      ...env,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let exited = null;
  child.on("exit", (code, signal) => {
    exited = { code, signal };
  });
  child.stderr.setEncoding("utf8");
  let partial = "";
  child.stderr.on("data", (chunk) => {
    const lines = (partial + chunk).split("\n");
    partial = lines.pop() ?? "";
    for (const line of lines) {
      tail.push(line);
      if (tail.length > 50) tail.shift();
      if (process.env.TAMSEL_E2E_VERBOSE) console.error(`[quord] ${line}`);
    }
  });

  const deadline = Date.now() + 20_000;
  let token = null;
  while (Date.now() < deadline) {
    if (exited) throw new Error(`the daemon exited (${JSON.stringify(exited)}):\n${tail.join("\n")}`);
    // Read again on every round: a data folder used before holds the last run's token until
    // the daemon writes its fresh one, and only the fresh one opens the door.
    token = await readToken(dataDir);
    if (token && (await probeIdentity(token))) break;
    await sleep(150);
  }
  if (!token || !(await probeIdentity(token))) {
    child.kill("SIGTERM");
    throw new Error(`the daemon did not come up within 20 s:\n${tail.join("\n")}`);
  }

  const request = async (method, urlPath, body) => {
    const res = await fetch(`${DAEMON_BASE}${urlPath}`, {
      method,
      headers: { authorization: `Bearer ${token}`, ...(body !== undefined ? { "content-type": "application/json" } : {}) },
      body: body !== undefined ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    let json;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      json = text;
    }
    if (!res.ok) throw new Error(`${method} ${urlPath} → ${res.status}: ${text}`);
    return json;
  };

  const stop = async () => {
    if (exited) return;
    child.kill("SIGTERM");
    for (let i = 0; i < 80 && !exited; i++) await sleep(100);
    if (!exited) child.kill("SIGKILL");
    for (let i = 0; i < 20 && !exited; i++) await sleep(50);
  };

  return { token, tail, request, stop, pid: child.pid, signal: (name) => child.kill(name), get exited() { return exited; } };
}

/**
 * The suite's daemon as one handle. A test may kill it and start it again with the same settings
 * (as the shell restarts the daemon it owns); the handle then speaks for the new process, which
 * the suite stops at the end like the first. Only processes started here are ever signalled.
 */
export async function startDaemon(options) {
  let current = await launchDaemon(options);
  // A restart still under way when the suite stops (a test that ended as soon as the app saw Retry)
  // would start a daemon nobody stops: stopping waits for it first.
  let restarting = Promise.resolve();
  return {
    get token() { return current.token; },
    get tail() { return current.tail; },
    get pid() { return current.pid; },
    get exited() { return current.exited; },
    request: (...args) => current.request(...args),
    stop: async () => {
      await restarting.catch(() => {});
      await current.stop();
    },
    /** Sends the daemon `signal` and waits until it has ended. */
    async kill(signal = "SIGKILL") {
      const ending = current;
      if (!ending.exited) ending.signal(signal);
      for (let i = 0; i < 200 && !ending.exited; i++) await sleep(25);
      if (!ending.exited) throw new Error(`the daemon did not end on ${signal}`);
      return ending.exited;
    },
    /**
     * A new daemon with the same settings, plus `env` for this run (the hosted setting, an installer
     * helper); the running one is stopped first. Resolves once it answers.
     */
    restart(env = {}) {
      const run = async () => {
        await current.stop();
        current = await launchDaemon({ ...options, env: { ...options.env, ...env } });
      };
      restarting = restarting.catch(() => {}).then(run);
      return restarting;
    },
  };
}
