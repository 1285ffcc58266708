#!/usr/bin/env node
// The app benchmark's Chromium side (run by app_bench.py): the built interface (../out) in
// Debian's Chromium, headless through playwright-core, against the stand-in daemon started on
// 127.0.0.1:9410 with a data directory the driver seeded, and driven by the same page script
// (app_page.js) as the real window. The caller holds the port's lock.
//
//   node tests/bench/app_chromium.mjs '<json settings>'   → one JSON line of figures on stdout
//
// Figures: the streaming reply's long tasks and frame gaps, the renderer's CPU until it is back
// to idle after the turn's end, the opening of the long chat, and the renderer's idle CPU.

import { readFile, readdir } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const e2e = (file) => import(pathToFileURL(path.join(root, "ui", "e2e", file)).href);
const { chromium } = createRequire(path.join(root, "ui", "package.json"))("playwright-core");
const { startStaticServer } = await e2e("server.mjs");
const { startDaemon } = await e2e("daemon.mjs");
const { BRIDGE_INIT_SCRIPT, createBridge } = await e2e("bridge.mjs");
const { sleep } = await e2e("helpers.mjs");

const settings = JSON.parse(process.argv[2]);
const pageBody = await readFile(path.join(here, "app_page.js"), "utf8");
const CLK_TCK = 100;

// ---------------------------------------------------------------- CPU of Chromium's processes

async function stat(pid) {
  try {
    const fields = (await readFile(`/proc/${pid}/stat`, "utf8")).split(")").pop().trim().split(/\s+/);
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

async function tree(rootPid) {
  const parents = new Map();
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const s = await stat(name);
    if (s) parents.set(Number(name), s.ppid);
  }
  const found = [rootPid];
  for (let i = 0; i < found.length; i++) for (const [pid, ppid] of parents) if (ppid === found[i]) found.push(pid);
  return found;
}

/** A process's command line as one string (Chromium's children rewrite theirs in place, space-separated). */
async function commandLine(pid) {
  try {
    return (await readFile(`/proc/${pid}/cmdline`, "utf8")).replaceAll("\0", " ");
  } catch {
    return "";
  }
}

/**
 * Samples Chromium's renderer processes and all of its processes (those below this one that run
 * Chromium, the daemon left out) every 100 ms, as app_bench.py samples the app.
 */
function cpuSampler() {
  const samples = [];
  let members = { renderer: [], browser: [] };
  let stopped = false;
  const refresh = async () => {
    const renderer = [];
    const browser = [];
    for (const pid of await tree(process.pid)) {
      const line = await commandLine(pid);
      if (!line.startsWith("/usr/lib/chromium/")) continue;
      browser.push(pid);
      if (line.includes(" --type=renderer")) renderer.push(pid);
    }
    members = { renderer, browser };
  };
  const run = (async () => {
    let refreshed = 0;
    while (!stopped) {
      if (Date.now() - refreshed > 1000) {
        await refresh();
        refreshed = Date.now();
      }
      const sample = { at: Date.now() };
      for (const [group, pids] of Object.entries(members)) {
        sample[group] = {};
        for (const pid of pids) {
          const s = await stat(pid);
          if (s) sample[group][pid] = s.ticks;
        }
      }
      samples.push(sample);
      await sleep(100);
    }
  })();
  const nearest = (at) => samples.reduce((best, s) => (!best || Math.abs(s.at - at) < Math.abs(best.at - at) ? s : best), null);
  const percent = (group, start, end) => {
    const a = nearest(start);
    const b = nearest(end);
    if (!a || !b || b.at <= a.at) return null;
    let ticks = 0;
    for (const [pid, t] of Object.entries(b[group])) ticks += t - (a[group][pid] ?? 0);
    return (ticks / CLK_TCK / ((b.at - a.at) / 1000)) * 100;
  };
  const settledAfter = (group, start, limit, horizonMs) => {
    for (let t = start; t <= Math.min(start + horizonMs, samples.at(-1).at - 1000); t += 100) {
      const value = percent(group, t, t + 1000);
      if (value !== null && value < limit) return t - start;
    }
    return null;
  };
  const counts = () => ({ renderers: members.renderer.length, processes: members.browser.length });
  return { percent, settledAfter, members: counts, stop: async () => { stopped = true; await run; } };
}

// ---------------------------------------------------------------- the page script, as the shell runs it

/** Runs app_page.js in the page; when it fails, the page's errors and a screenshot say why. */
async function runPageScript(page, bench) {
  try {
    return await page.evaluate(`(async () => { const label = "main"; const BENCH = ${JSON.stringify(bench)};\n${pageBody}\n})()`);
  } catch (err) {
    const shot = path.join(settings.out, `chromium-${bench.scenario}-failed.png`);
    await page.screenshot({ path: shot }).catch(() => {});
    throw new Error(`${err.message}\npage errors: ${JSON.stringify(page.benchErrors ?? [])}\nscreenshot: ${shot}`);
  }
}

async function newPage(browser, daemon, origin) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 750 } });
  const bridge = createBridge({ dataDir: settings.dataDir });
  await context.exposeBinding("__tamselTestInvoke", (_source, command, args) => bridge.invoke(command, args ?? undefined));
  await context.addInitScript(BRIDGE_INIT_SCRIPT);
  const page = await context.newPage();
  page.benchErrors = [];
  page.on("pageerror", (err) => page.benchErrors.push(err.message));
  page.on("console", (msg) => {
    if (msg.type() === "error") page.benchErrors.push(msg.text());
  });
  await page.goto(`${origin}/home/`);
  return { context, page };
}

/** Opens the long chat once per load, as in the real window: the page script loads the page again between opens. */
async function history(browser, daemon, origin) {
  const { context, page } = await newPage(browser, daemon, origin);
  try {
    for (let load = 0; load < settings.opens * 2 + 4; load++) {
      const nextLoad = page.waitForEvent("load", { timeout: 60_000 });
      nextLoad.catch(() => {});
      const result = await runPageScript(page, {
        scenario: "history", origins: [origin], agent: settings.ledger, agentName: settings.ledgerName, other: settings.agent,
        session: settings.session, marker: settings.marker, opens: settings.opens, settleMs: 1500,
      });
      if (result.done) return { opens: result.runs.map((r) => r.visibleAt - r.clickedAt), runs: result.runs };
      await nextLoad;
    }
    throw new Error("the history scenario did not finish its opens");
  } finally {
    await context.close();
  }
}

async function idleAndStream(browser, daemon, origin, cpu) {
  const { context, page } = await newPage(browser, daemon, origin);
  try {
    const screen = await runPageScript(page, { scenario: "startup", origins: [origin], watchAfterMs: 0, reloadAfterMs: 0 });
    if (!screen.chatEmpty) throw new Error(`the first screen is not the empty chat of ${settings.agent}`);
    await sleep(settings.settleMs);
    const a = Date.now();
    await sleep(settings.idleMs);
    const idle = { renderer: cpu.percent("renderer", a, Date.now()), browser: cpu.percent("browser", a, Date.now()), ...cpu.members() };
    await page.screenshot({ path: path.join(settings.out, "chromium-idle.png") });

    let turnEnd = null;
    let watching = true;
    const watch = (async () => {
      while (watching && turnEnd === null) {
        const latest = await daemon.request("GET", `/agents/${settings.agent}/turns/latest`).catch(() => null);
        if (latest) turnEnd = Date.now();
        await sleep(50);
      }
    })();
    const stream = await runPageScript(page, {
      scenario: "stream", origins: [origin], agent: settings.agent, settleMs: 3000, tokens: settings.tokens, streamTimeoutMs: 180_000,
    });
    const deadline = Date.now() + 30_000;
    while (turnEnd === null && Date.now() < deadline) await sleep(50);
    watching = false;
    await watch;
    if (turnEnd === null) throw new Error("the daemon never reported the turn's end");
    let backToIdle = null;
    while (backToIdle === null && Date.now() < turnEnd + 60_000) {
      await sleep(1000);
      backToIdle = cpu.settledAfter("renderer", turnEnd, settings.backToIdle, 60_000);
    }
    return {
      idle,
      stream: {
        ...stream,
        turn: (turnEnd - stream.sentAt) / 1000,
        pageDoneAfterTurn: stream.doneAt === null ? null : (stream.doneAt - turnEnd) / 1000,
        backToIdle: backToIdle === null ? null : backToIdle / 1000,
        busy: backToIdle === null ? null : (turnEnd + backToIdle - stream.sentAt) / 1000,
      },
    };
  } finally {
    await context.close();
  }
}

const started = { server: null, daemon: null, browser: null, cpu: null };

async function cleanup() {
  await started.cpu?.stop();
  await started.browser?.close().catch(() => {});
  await started.daemon?.stop().catch(() => {});
  await started.server?.close().catch(() => {});
}

async function main() {
  started.server = await startStaticServer(settings.served ?? path.join(root, "out"));
  started.daemon = await startDaemon({
    daemonDir: path.join(root, "daemon"),
    dataDir: settings.dataDir,
    origin: started.server.origin,
    env: { QUORD_OPENAI_BASE_URL: "", QUORD_OPENAI_API_KEY: "" },
  });
  started.browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  started.cpu = cpuSampler();
  const { browser, daemon, server, cpu } = started;
  const longChat = await history(browser, daemon, server.origin);
  const rest = await idleAndStream(browser, daemon, server.origin, cpu);
  process.stdout.write(JSON.stringify({ history: longChat, ...rest }) + "\n");
}

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    void cleanup().finally(() => process.exit(130));
  });
}

main()
  .then(cleanup, async (err) => {
    console.error(err?.stack ?? String(err));
    await cleanup();
    process.exitCode = 1;
  });
