#!/usr/bin/env node
// Browser tests of the built interface against the stand-in daemon.
//
//   cd ui && npm run build && node e2e/run.mjs [test name or module file prefix]
//
// The interface talks to the daemon on the fixed port 127.0.0.1:9410, which
// other suites use too, so the whole run holds /tmp/tamsel-port-9410.lock
// (the script re-runs itself under flock). It starts its own daemon with a
// throw-away data directory, serves ../out on an ephemeral port, drives
// Debian's Chromium headless, and stops everything it started. Tests come
// from tests.mjs and from every other module here that exports TESTS; each
// module gets a daemon and a browser profile of its own (and, when it exports
// FAKE_TELEGRAM, a fake Telegram Bot API the daemon uses, as daemon.fakeTelegram).
//
// Environment: TAMSEL_E2E_SHOTS=<dir> keeps a screenshot of every test;
// TAMSEL_E2E_VERBOSE=1 echoes the daemon's error output.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readdir, rm } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const LOCK_FILE = "/tmp/tamsel-port-9410.lock";
const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "..");
const outDir = path.resolve(uiDir, "../out");
const daemonDir = path.resolve(uiDir, "../daemon");

if (!process.env.TAMSEL_E2E_LOCK_HELD) {
  const child = spawn("flock", [LOCK_FILE, process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: "inherit",
    env: { ...process.env, TAMSEL_E2E_LOCK_HELD: "1" },
  });
  const forward = (sig) => child.kill(sig);
  process.on("SIGINT", forward);
  process.on("SIGTERM", forward);
  child.on("exit", (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
  child.on("error", (err) => {
    console.error(`e2e: could not take ${LOCK_FILE} with flock: ${err.message}`);
    process.exit(1);
  });
} else {
  main().then(
    (code) => process.exit(code),
    (err) => {
      console.error(err?.stack ?? String(err));
      console.log("0 passed, 1 failed");
      process.exit(1);
    },
  );
}

function portTaken(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

async function main() {
  if (!existsSync(path.join(outDir, "index.html")) || !existsSync(path.join(outDir, "home", "index.html"))) {
    console.error(`e2e: no built interface in ${outDir}; run "cd ui && npm run build" first.`);
    console.log("0 passed, 1 failed");
    return 1;
  }
  if (!existsSync(path.join(daemonDir, "quord", "__main__.py"))) {
    console.error(`e2e: no stand-in daemon in ${daemonDir}`);
    console.log("0 passed, 1 failed");
    return 1;
  }
  if (await portTaken(9410)) {
    console.error("e2e: 127.0.0.1:9410 is already taken by another process; the suite needs it for its own daemon.");
    console.log("0 passed, 1 failed");
    return 1;
  }

  const { chromium } = await import("playwright-core");
  const { startStaticServer } = await import("./server.mjs");
  const { startDaemon } = await import("./daemon.mjs");
  const { BRIDGE_INIT_SCRIPT, createBridge } = await import("./bridge.mjs");
  const { installFakeClaude } = await import("./fakeClaude.mjs");
  const { closedPort } = await import("./modelServers.mjs");
  const { startFakeTelegram } = await import("./fakes.mjs");

  const filter = process.argv[2] ?? "";
  const scratch = await mkdtemp(path.join(os.tmpdir(), "tamsel-e2e-"));
  const shotsDir = process.env.TAMSEL_E2E_SHOTS ? path.resolve(process.env.TAMSEL_E2E_SHOTS) : null;
  if (shotsDir) await mkdir(shotsDir, { recursive: true });

  let server = null;
  let daemon = null;
  let context = null;
  let fakeClaude = null;
  let telegram = null;
  const closeSuite = async () => {
    await context?.close().catch(() => {});
    context = null;
    await daemon?.stop().catch(() => {});
    daemon = null;
    await fakeClaude?.stop().catch(() => {});
    fakeClaude = null;
    await telegram?.stop().catch(() => {});
    telegram = null;
  };
  const cleanup = async () => {
    await closeSuite();
    await server?.close().catch(() => {});
    await rm(scratch, { recursive: true, force: true }).catch(() => {});
  };
  const onSignal = async () => {
    await cleanup();
    process.exit(130);
  };
  process.once("SIGINT", onSignal);
  process.once("SIGTERM", onSignal);

  let passed = 0;
  let failed = 0;
  let ran = 0;
  try {
    server = await startStaticServer(outDir);
    const suites = await testModules();
    for (const [index, suite] of suites.entries()) {
      // The filter picks tests by name, or whole modules by the start of their file name ("settings-tools").
      const selected = suite.file.startsWith(filter) ? suite.tests : suite.tests.filter((t) => t.name.includes(filter));
      if (selected.length === 0) continue;
      // Each module starts from nothing: its own daemon data and browser profile.
      const dataDir = path.join(scratch, `data-${index}`);
      await mkdir(dataDir, { recursive: true });
      try {
        // A module that exports FAKE_CLAUDE ({ signedIn }) gets the daemon suite's fake claude on the daemon's PATH.
        fakeClaude = suite.fakeClaude
          ? await installFakeClaude({ daemonDir, folder: path.join(scratch, `claude-${index}`), signedIn: suite.fakeClaude.signedIn === true })
          : null;
        // A module that exports FAKE_TELEGRAM gets the daemon suite's fake Bot API; the others an address where
        // nothing listens, so no browser test ever reaches the real Telegram.
        telegram = suite.fakeTelegram ? await startFakeTelegram() : null;
        daemon = await startDaemon({
          daemonDir,
          dataDir,
          origin: server.origin,
          // The demo engine answers: never a model server from the caller's environment, and never the
          // real OpenRouter (nothing listens at its address here, as when the computer is offline).
          // A module that exports DAEMON_ENV starts its daemon with it too (QUORD_PLAY_ACCOUNTS for the played accounts).
          env: {
            QUORD_DEMO_DELAY: "0.03",
            QUORD_DEMO_SLOW_DELAY: "0.25",
            QUORD_OPENAI_BASE_URL: "",
            QUORD_OPENAI_API_KEY: "",
            QUORD_OPENROUTER_BASE_URL: "http://127.0.0.1:9/api/v1",
            QUORD_TELEGRAM_API_BASE: telegram?.baseUrl ?? "http://127.0.0.1:9",
            QUORD_PLAY_ACCOUNTS: "",
            // Onboarding and "AI providers" look for model servers: never this machine's own.
            QUORD_LOCAL_SERVER_PORTS: String(await closedPort()),
            ...suite.daemonEnv,
            ...fakeClaude?.env,
          },
        });
        daemon.fakeClaude = fakeClaude;
        daemon.fakeTelegram = telegram;
        const bridge = createBridge({ dataDir });
        context = await chromium.launchPersistentContext(path.join(scratch, `profile-${index}`), {
          executablePath: "/usr/bin/chromium",
          headless: true,
          viewport: { width: 1100, height: 750 },
          colorScheme: "dark",
          args: [
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
          ],
        });
        await context.exposeBinding("__tamselTestInvoke", (_source, command, args) => bridge.invoke(command, args ?? undefined));
        await context.addInitScript(BRIDGE_INIT_SCRIPT);
        for (const test of selected) {
          ran++;
          if (await runOne(test, { context, server, daemon, bridge, dataDir, shotsDir, scratch })) passed++;
          else failed++;
        }
      } catch (err) {
        failed++;
        console.error(`e2e: set-up of ${suite.file} failed: ${err?.stack ?? err}`);
      } finally {
        await closeSuite();
      }
    }
    if (ran === 0) {
      console.log(`no test matches "${filter}"`);
      failed++;
    }
  } catch (err) {
    failed++;
    console.error(`e2e: set-up failed: ${err?.stack ?? err}`);
  } finally {
    await cleanup();
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

const HARNESS = new Set(["run.mjs", "server.mjs", "daemon.mjs", "bridge.mjs", "helpers.mjs", "fakeClaude.mjs", "fakes.mjs", "axe.mjs", "modelServers.mjs"]);

/** tests.mjs first, then every other module of this folder that exports TESTS. */
async function testModules() {
  const files = (await readdir(here)).filter((f) => f.endsWith(".mjs") && !HARNESS.has(f)).sort();
  files.sort((a, b) => (a === "tests.mjs" ? -1 : b === "tests.mjs" ? 1 : a.localeCompare(b)));
  const suites = [];
  for (const file of files) {
    const mod = await import(pathToFileURL(path.join(here, file)).href);
    if (Array.isArray(mod.TESTS)) {
      suites.push({ file, tests: mod.TESTS, fakeClaude: mod.FAKE_CLAUDE ?? null, fakeTelegram: mod.FAKE_TELEGRAM === true, daemonEnv: mod.DAEMON_ENV ?? {} });
    }
  }
  return suites;
}

async function runOne(test, { context, server, daemon, bridge, dataDir, shotsDir, scratch }) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    const text = msg.text();
    if (/Content Security Policy|Refused to/i.test(text)) problems.push(`policy: ${text}`);
  });
  const started = Date.now();
  const t = {
    page,
    origin: server.origin,
    daemon,
    bridge,
    dataDir,
    async shot(name) {
      if (!shotsDir) return;
      await page.screenshot({ path: path.join(shotsDir, `${name}.png`) }).catch(() => {});
    },
  };
  try {
    bridge.reset();
    await withTimeLimit(test.run(t), test.timeoutMs ?? 60_000, test.name);
    if (problems.length > 0) throw new Error(problems.join("\n"));
    console.log(`ok   ${test.name} (${Date.now() - started} ms)`);
    await t.shot(slug(test.name));
    return true;
  } catch (err) {
    console.log(`FAIL ${test.name} (${Date.now() - started} ms)\n     ${String(err?.message ?? err).split("\n").join("\n     ")}`);
    await page.screenshot({ path: path.join(shotsDir ?? scratch, `FAILED-${slug(test.name)}.png`) }).catch(() => {});
    if (daemon.exited) console.log(`     the daemon has exited: ${JSON.stringify(daemon.exited)}\n     ${daemon.tail.slice(-10).join("\n     ")}`);
    return false;
  } finally {
    await page.close().catch(() => {});
  }
}

function slug(name) {
  return name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
}

function withTimeLimit(work, ms, name) {
  let timer;
  return Promise.race([
    work,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`"${name}" did not finish within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}
