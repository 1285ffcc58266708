// The daemon suite's fakes of outside services (daemon/tests/fake_*.py), run as
// programs for the browser tests: each prints its address and serves on an
// ephemeral loopback port until it is stopped (only the process started here).

import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const daemonDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../daemon");

/** Starts `daemon/tests/<script>` with `args`; resolves with the address it printed and a stop. */
export async function startFake(script, args = []) {
  const child = spawn("/usr/bin/python3", [path.join(daemonDir, "tests", script), ...args], {
    cwd: daemonDir,
    env: { ...process.env, PYTHONPATH: daemonDir },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const baseUrl = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`${script} printed no address within 10 s`)), 10_000);
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.split("\n").find((l) => l.startsWith("http://"));
      if (line) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.once("exit", (code) => reject(new Error(`${script} exited (${code})`)));
  });
  const stop = async () => {
    if (child.exitCode !== null) return;
    const gone = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await Promise.race([gone, new Promise((resolve) => setTimeout(resolve, 5000))]);
  };
  return { baseUrl, stop };
}

/**
 * The fake Telegram Bot API, with the calls a test needs: a bot it knows, a
 * message from a phone, and the calls the daemon made.
 */
export async function startFakeTelegram() {
  const fake = await startFake("fake_botapi.py");
  const control = async (method, route, body) => {
    const res = await fetch(`${fake.baseUrl}${route}`, {
      method,
      headers: body !== undefined ? { "content-type": "application/json" } : {},
      body: body !== undefined ? JSON.stringify(body) : undefined,
    });
    if (!res.ok) throw new Error(`fake Telegram ${route} → ${res.status}`);
    return res.json();
  };
  return {
    ...fake,
    addBot: (token, username = "tamsel_test_bot") => control("POST", "/_fake/bots", { token, username }),
    /** A private message to the bot from `sender` (default Lu Chen, user 4242). */
    message: (token, text, sender) => control("POST", "/_fake/updates", { token, text, sender }),
    calls: (token, method) => control("GET", `/_fake/calls?${new URLSearchParams({ token, method })}`),
  };
}
