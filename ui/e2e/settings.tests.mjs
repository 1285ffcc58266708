// Browser tests of the settings window against the stand-in daemon: opening it
// from the sidebar, tabs and agents, the Claude model and the header pill, the
// spending cap as it lands in quor.yaml, the posture question, the soul draft,
// signing out of Claude and in again with a pasted code, the notice about
// ignored settings, and how often each tab asks the daemon while it is open.
// Claude Code is installed (the daemon suite's fake claude) and signed in on
// its own, as after a sign-in in a terminal.

import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";

import { assert, ensureAgent, openAgent, sleep, waitUntil } from "./helpers.mjs";

const quorYaml = (t, slug) => path.join(t.dataDir, "agents", slug, "quor.yaml");
const readYaml = (t, slug) => readFile(quorYaml(t, slug), "utf8");

async function openSettings(page) {
  await page.click('.foot-btn[title="Settings"]');
  await page.waitForSelector("[data-settings-window]");
}

async function showTab(page, key) {
  await page.click(`[data-settings-nav="${key}"]`);
  await page.waitForSelector(`[data-settings-window][data-settings-tab="${key}"]`);
}

async function closeSettings(page) {
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-settings-window]", { state: "detached" });
}

const title = (page) => page.textContent("[data-settings-title]");

/** The daemon's own paths the page asked for, counted while `work` runs. */
async function countRequests(page, work) {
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

export const FAKE_CLAUDE = { signedIn: true };

export const TESTS = [
  {
    name: "settings open from the sidebar and switch tabs and agents; Escape in a dialog over them closes only that",
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ana", "Ana");
      await ensureAgent(t, "bo", "Bo", "⚡");
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector('[data-agent-row="ana"]', { timeout: 20_000 });
      await page.click('[data-agent-row="ana"] .agent-row-btn');
      await openSettings(page);
      await showTab(page, "general");
      assert((await title(page)) === "General", "the General tab");
      assert((await page.inputValue("[data-agent-picker] select")) === "ana", "the active agent is in scope");
      await page.selectOption("[data-agent-picker] select", "bo");
      await page.waitForSelector('[data-general-tab] [data-delete-agent]:has-text("Delete Bo")');
      await showTab(page, "model");
      assert((await title(page)) === "Model & memory", "Model & memory");
      assert((await page.textContent(".st-description")).includes("Which AI model Bo uses"), "the description names the agent");
      await showTab(page, "providers");
      assert((await title(page)) === "AI providers", "AI providers");
      await t.shot("settings-providers");

      // The General tab's deletion question sits over the window: Escape closes only the question.
      await showTab(page, "general");
      await page.click("[data-delete-agent]");
      await page.waitForSelector("[data-delete-agent-dialog]");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-delete-agent-dialog]", { state: "detached" });
      assert(await page.$("[data-settings-window]"), "the settings window stays open");
      await closeSettings(page);

      // Opening again lands on the last tab; the agent menu opens General on that agent.
      await openSettings(page);
      assert((await title(page)) === "General", "the last tab is remembered");
      await closeSettings(page);
      await page.click('[data-agent-row="bo"] .agent-row-btn', { button: "right" });
      await page.click('[data-menu] [role="menuitem"]:has-text("Configure agent")');
      await page.waitForSelector('[data-settings-window][data-settings-tab="general"]');
      assert((await page.inputValue("[data-agent-picker] select")) === "bo", "Configure agent scopes the window to that agent");
      await page.mouse.click(4, 4);
      await page.waitForSelector("[data-settings-window]", { state: "detached" });
    },
  },
  {
    name: "settings: the Claude model changed in the tab moves the header pill, and the spending cap lands in quor.yaml and leaves it again",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ana", "Ana");
      // Keys the interface does not know must survive every save.
      await writeFile(quorYaml(t, "ana"), `${await readYaml(t, "ana")}mystery:\n  deep: [1, two]\n  note: keep me\n`);
      await page.waitForSelector("[data-model-pill]");
      await openSettings(page);
      // How long the tab takes to show once its configuration has arrived (a figure, not a limit).
      await page.evaluate(() => {
        const w = window;
        const original = w.fetch;
        w.__tabTiming = { arrived: null, shown: null };
        w.fetch = async (...args) => {
          const response = await original(...args);
          if (String(args[0]).endsWith("/agents/ana/config") && w.__tabTiming.arrived === null) {
            void response.clone().text().then(() => (w.__tabTiming.arrived ??= performance.now()));
          }
          return response;
        };
        new MutationObserver((_m, observer) => {
          if (document.querySelector("[data-model-tab]")) {
            w.__tabTiming.shown = performance.now();
            observer.disconnect();
          }
        }).observe(document.body, { childList: true, subtree: true });
      });
      await showTab(page, "model");
      await page.waitForSelector('[data-setting="claude-model"] select');
      const timing = await page.evaluate(() => window.__tabTiming);
      if (timing.arrived !== null && timing.shown !== null) {
        console.log(`     Model & memory showed ${(timing.shown - timing.arrived).toFixed(1)} ms after its configuration arrived`);
      }
      await page.selectOption('[data-setting="claude-model"] select', "haiku");
      await page.waitForSelector('[data-setting="claude-model"] [data-field-status="saved"]');
      assert(/model: haiku/.test(await readYaml(t, "ana")), "claude.model is written");

      await page.fill("[data-spending-cap]", "12,5");
      await page.press("[data-spending-cap]", "Enter");
      await page.waitForSelector('[data-settings-section="spending-cap"] [role="alert"]:has-text("Enter an amount above $0, or leave it empty for no cap.")');
      assert(!/max_budget_usd/.test(await readYaml(t, "ana")), "a refused amount writes nothing");
      await page.fill("[data-spending-cap]", "$ 12.50");
      await page.press("[data-spending-cap]", "Enter");
      await waitUntil(async () => /max_budget_usd: 12\.5\b/.test(await readYaml(t, "ana")), "the cap in quor.yaml");
      await page.waitForFunction(() => document.querySelector("[data-spending-cap]")?.value === "12.5");
      await t.shot("settings-model");
      await page.fill("[data-spending-cap]", "");
      await page.click("[data-save-cap]");
      await waitUntil(async () => !/max_budget_usd/.test(await readYaml(t, "ana")), "the cap removed from quor.yaml");
      const yaml = await readYaml(t, "ana");
      assert(/model: haiku/.test(yaml) && /note: keep me/.test(yaml) && /deep:/.test(yaml), `other keys are kept:\n${yaml}`);

      await closeSettings(page);
      await page.waitForSelector('[data-model-pill]:text-matches("^◇ Haiku")');
      const tip = await page.getAttribute("[data-model-pill]", "title");
      assert(tip.startsWith("Claude model: haiku"), `the pill's tooltip: ${tip}`);
    },
  },
  {
    name: "settings: full permissions are given only through the question",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ana", "Ana");
      await page.click("[data-posture-pill]");
      await page.waitForSelector('[data-header-menu]:has-text("What Ana may do without asking")');
      await page.click('[data-header-menu] [data-menu-choice="bypassPermissions"]');
      await page.waitForSelector('[data-confirm-dialog]:has-text("Give Ana full permissions?")');
      assert((await t.daemon.request("GET", "/agents/ana/permission")).permission_mode !== "bypassPermissions", "nothing is saved before the answer");
      await t.shot("posture-question");
      await page.click("[data-confirm-dialog] [data-confirm]");
      await page.waitForSelector('[data-posture-pill="bypassPermissions"]:has-text("Full Permissions")');
      await waitUntil(async () => (await t.daemon.request("GET", "/agents/ana/permission")).permission_mode === "bypassPermissions", "the daemon has the mode");
      assert(/permission_mode: bypassPermissions/.test(await readYaml(t, "ana")), "quor.yaml has the mode");

      // The Permissions tab shows the same posture and its warning; back to asking first from there.
      await openSettings(page);
      await showTab(page, "permissions");
      await page.waitForSelector("[data-full-permissions-warning]");
      await page.click('[data-posture="default"] input');
      await page.waitForSelector('[data-settings-section="permission-mode"] :text("Saved — running agent reloaded.")');
      await closeSettings(page);
      await page.waitForSelector('[data-posture-pill="default"]:has-text("Ask First")');
    },
  },
  {
    name: "settings: a soul draft survives closing the window and is then saved to the file",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ana", "Ana");
      await openSettings(page);
      await showTab(page, "personality");
      await page.waitForSelector("[data-soul-editor]");
      const draft = "# Ana\n\n<identity>\nPrecise and warm.\n</identity>\n";
      await page.fill("[data-soul-editor]", draft);
      await page.waitForSelector("[data-soul-unsaved]");
      await closeSettings(page);
      await openSettings(page);
      assert((await title(page)) === "Personality", "the window reopens on Personality");
      await page.waitForSelector("[data-soul-unsaved]");
      assert((await page.inputValue("[data-soul-editor]")) === draft, "the draft is still in the editor");
      await page.click("[data-save-soul]");
      await page.waitForSelector('[data-personality-tab] :text("Saved to agent.")');
      assert((await readFile(path.join(t.dataDir, "agents", "ana", "SOUL.md"), "utf8")) === draft, "SOUL.md holds the draft");
      assert((await page.textContent("[data-soul-state]")) === "hatched", "without a hatching section the agent is hatched");
    },
  },
  {
    name: "settings: signing out of Claude and in again through the dialog with a pasted code",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "ana", "Ana");
      await openSettings(page);
      await showTab(page, "providers");
      await page.waitForSelector('[data-provider-status="fine"]');
      page.once("dialog", (dialog) => void dialog.accept());
      await Promise.all([page.waitForEvent("load"), page.click("[data-claude-sign-out]")]);
      await page.waitForSelector('[data-signin-banner]:has-text("Sign in to Claude to use your agents")', { timeout: 20_000 });
      await openSettings(page);
      await page.waitForSelector('[data-provider-status="signed-out"]:has-text("Signed out of Claude")');
      await t.shot("providers-signed-out");
      // A code Anthropic did not show ends the attempt with Claude Code's own words.
      await page.click("[data-claude-sign-in]");
      await page.waitForSelector("[data-claude-signin] [data-signin-link]", { timeout: 15_000 });
      await page.fill("[data-signin-code]", "not-the-code");
      await page.click("[data-signin-submit]");
      await page.waitForSelector('[data-signin-error]:has-text("Claude Code didn\'t accept the code: OAuth error: Invalid code")', { timeout: 15_000 });
      await page.click("[data-signin-dismiss]");
      await page.waitForSelector("[data-claude-signin]", { state: "detached" });

      await page.click("[data-claude-sign-in]");
      await page.waitForSelector("[data-claude-signin] [data-signin-link]", { timeout: 15_000 });
      const link = await page.inputValue("[data-signin-link]");
      assert(link.startsWith("https://claude.ai/oauth/authorize?"), `the sign-in address: ${link}`);
      assert(await page.isDisabled("[data-signin-submit]"), "no code, no submit");
      await page.fill("[data-signin-code]", "   ");
      assert(await page.isDisabled("[data-signin-submit]"), "spaces are not a code");
      await t.shot("claude-signin-dialog");
      await page.fill("[data-signin-code]", t.daemon.fakeClaude.code);
      await page.click("[data-signin-submit]");
      await page.waitForSelector("[data-claude-signin]", { state: "detached", timeout: 15_000 });
      await page.waitForSelector('[data-provider-status="fine"]', { timeout: 15_000 });
      await page.waitForSelector("[data-signin-banner]", { state: "detached", timeout: 15_000 });
      const diagnostics = await t.daemon.request("GET", "/diagnostics");
      assert(diagnostics.claude_auth?.loggedIn === true, "the daemon is signed in again");
      assert(diagnostics.claude_auth?.authMethod === "oauth_token", "with the token Claude Code made");
    },
  },
  {
    name: "settings: a problem written into quor.yaml shows the notice with its details",
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "cy", "Cy", "🦉");
      const yaml = await readYaml(t, "cy");
      assert(/desktop: steer/.test(yaml), `the busy mode is in the file:\n${yaml}`);
      await writeFile(quorYaml(t, "cy"), yaml.replace("desktop: steer", "desktop: later"));
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector('[data-agent-row="cy"]', { timeout: 20_000 });
      await page.click('[data-agent-row="cy"] .agent-row-btn', { button: "right" });
      await page.click('[data-menu] [role="menuitem"]:has-text("Configure agent")');
      await page.waitForSelector('[data-config-problems]:has-text("1 setting in Cy\'s quor.yaml was ignored.")');
      await page.click('[data-config-problems] button:has-text("Show details")');
      const detail = await page.textContent("[data-config-problem-list]");
      assert(detail === "busy_mode.desktop — must be steer, interrupt or queue. messages sent during a turn are steered.", `the detail: ${detail}`);
      await t.shot("config-problems");
      await writeFile(quorYaml(t, "cy"), yaml);
    },
  },
  {
    name: "settings: no tab asks the daemon again while the window sits open; seven clicks on the version show the developer tab",
    timeoutMs: 180_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "ana", "Ana");
      const dwellMs = 4_000;
      const baseline = await countRequests(page, () => sleep(dwellMs));
      await openSettings(page);
      await showTab(page, "system");
      await page.waitForSelector("[data-app-version]");
      for (let i = 0; i < 7; i++) await page.click("[data-app-version]");
      await page.waitForSelector('[data-toast]:has-text("Developer mode enabled")');
      await page.waitForSelector('[data-settings-nav="prompt"]');

      const tabs = await page.$$eval("[data-settings-nav]", (els) => els.map((e) => e.getAttribute("data-settings-nav")));
      const figures = [];
      for (const key of tabs) {
        await showTab(page, key);
        // Let the tab's first requests finish, then watch it sit.
        await sleep(800);
        const counts = await countRequests(page, () => sleep(dwellMs));
        let total = 0;
        for (const [request, n] of counts) {
          total += n;
          // A request the frame makes anyway may come once more; anything else at most once.
          const allowed = (baseline.get(request) ?? 0) + 1;
          assert(n <= allowed, `the ${key} tab asked ${request} ${n} times in ${dwellMs} ms (the frame alone: ${baseline.get(request) ?? 0})`);
        }
        figures.push(`${key} ${Math.round((total * 60_000) / dwellMs)}/min`);
      }
      const frameOnly = [...baseline.values()].reduce((a, b) => a + b, 0);
      console.log(`     requests per minute with the window open (frame alone ${Math.round((frameOnly * 60_000) / dwellMs)}/min): ${figures.join(", ")}`);
      // Back to a plain profile for whatever runs next.
      await showTab(page, "system");
      for (let i = 0; i < 7; i++) await page.click("[data-app-version]");
      await page.waitForSelector('[data-toast]:has-text("Developer mode disabled")');
    },
  },
];
