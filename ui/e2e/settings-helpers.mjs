// What the settings-tab browser modules share: opening a tab on an agent,
// reading its quor.yaml, and measuring how often an open tab asks the daemon.
// Not a test module itself (no TESTS).

import { readFile } from "node:fs/promises";
import path from "node:path";

import { assert, openAgent, sleep } from "./helpers.mjs";

export const quorYamlPath = (t, slug) => path.join(t.dataDir, "agents", slug, "quor.yaml");
export const readYaml = (t, slug) => readFile(quorYamlPath(t, slug), "utf8");

/** Opens the app on the agent's chat and the settings window on one of its tabs. */
export async function openAgentTab(t, slug, name, tab) {
  const { page } = t;
  await openAgent(t, slug, name);
  await page.click('.foot-btn[title="Settings"]');
  await page.waitForSelector("[data-settings-window]");
  await showTab(page, tab);
  // Application-wide tabs (API keys, the operator bot) have no agent picker.
  if ((await page.$("[data-agent-picker] select")) === null) return;
  if ((await page.inputValue("[data-agent-picker] select")) !== slug) await page.selectOption("[data-agent-picker] select", slug);
}

export async function showTab(page, key) {
  await page.click(`[data-settings-nav="${key}"]`);
  await page.waitForSelector(`[data-settings-window][data-settings-tab="${key}"]`);
}

/** The daemon's paths the page asked for while `work` ran, counted. */
export async function countRequests(page, work) {
  const counts = new Map();
  const onRequest = (req) => {
    const url = new URL(req.url());
    if (url.host !== "127.0.0.1:9410") return;
    const key = `${req.method()} ${url.pathname}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  };
  page.on("request", onRequest);
  try {
    await work();
  } finally {
    page.off("request", onRequest);
  }
  return counts;
}

/**
 * Watches an open tab for `dwellMs` and returns its requests per minute beyond
 * what the frame asks anyway (measured first with the window closed). Each
 * path's own rate must stay within `limits` (requests per minute; paths not
 * named may come at most once).
 */
export async function tabRequestRate(t, { tab, dwellMs = 12_000, limits = {} }) {
  const { page } = t;
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-settings-window]", { state: "detached" });
  const baseline = await countRequests(page, () => sleep(dwellMs));
  await page.click('.foot-btn[title="Settings"]');
  await showTab(page, tab);
  await sleep(1_000);
  const counts = await countRequests(page, () => sleep(dwellMs));
  let extra = 0;
  for (const [request, n] of counts) {
    const own = Math.max(0, n - (baseline.get(request) ?? 0));
    extra += own;
    const perMinute = (own * 60_000) / dwellMs;
    const limit = Object.entries(limits).find(([pattern]) => request.includes(pattern))?.[1];
    if (limit !== undefined) assert(perMinute <= limit, `${tab}: ${request} ${perMinute.toFixed(1)}/min, over ${limit}/min`);
    else assert(own <= 1, `${tab}: ${request} came ${own} times in ${dwellMs} ms beyond the frame's own`);
  }
  const rate = Math.round((extra * 60_000) / dwellMs);
  console.log(`     ${tab} tab open: ${rate} requests/min beyond the frame's own`);
  return rate;
}

/**
 * Starts watching for a tab to show: the time from the end of the first reply
 * whose path ends with `pathSuffix` to the moment `selector` is in the page.
 * Call before opening the tab; `read()` afterwards gives the milliseconds (a
 * figure, never a limit), or null when either moment was missed.
 */
export async function watchTabOpening(page, pathSuffix, selector) {
  await page.evaluate(
    ([suffix, sel]) => {
      const w = window;
      const original = w.__tabOriginalFetch ?? w.fetch;
      w.__tabOriginalFetch = original;
      w.__tabTiming = { arrived: null, shown: null };
      w.fetch = async (...args) => {
        const response = await original(...args);
        if (new URL(String(args[0] instanceof Request ? args[0].url : args[0])).pathname.endsWith(suffix) && w.__tabTiming.arrived === null) {
          void response.clone().text().then(() => (w.__tabTiming.arrived ??= performance.now()));
        }
        return response;
      };
      new MutationObserver((_m, observer) => {
        if (document.querySelector(sel)) {
          w.__tabTiming.shown = performance.now();
          observer.disconnect();
        }
      }).observe(document.body, { childList: true, subtree: true });
    },
    [pathSuffix, selector],
  );
  return {
    async read() {
      const timing = await page.evaluate(() => window.__tabTiming);
      return timing.arrived !== null && timing.shown !== null ? timing.shown - timing.arrived : null;
    },
  };
}
