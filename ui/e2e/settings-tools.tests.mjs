// Browser tests of the "Tools" tab against the stand-in daemon: the browser
// switched on, a domain allowed, the shared browser installed (played, and
// said so) and a login captured and stored; a search key added; and how often
// the tab asks while it sits open.

import { existsSync } from "node:fs";
import path from "node:path";

import { assert, waitUntil } from "./helpers.mjs";
import { openAgentTab, readYaml, showTab, tabRequestRate, watchTabOpening } from "./settings-helpers.mjs";

export const TESTS = [
  {
    name: "tools: the browser is installed for an allowed domain and a login is captured",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "general");
      const timing = await watchTabOpening(page, "/config", "[data-tools-tab]");
      await showTab(page, "tools");
      await page.waitForSelector('[data-setting="browser-enabled"] [role="switch"]');
      const ms = await timing.read();
      if (ms !== null) console.log(`     Tools showed ${ms.toFixed(1)} ms after the configuration arrived`);
      await page.click('[data-setting="browser-enabled"] [role="switch"]');
      await page.waitForSelector('[data-settings-section="browser"]:has-text("Add a domain to let the agent browse it.")');
      await page.fill("[data-domain-input]", "example.com:70000");
      await page.waitForSelector('[data-allowed-domains]:has-text("Enter a domain like example.com.")');
      await page.fill("[data-domain-input]", "example.com");
      await page.click("[data-add-domain]");
      await page.waitForSelector('[data-browser-install]:has-text("Installing browser")');
      assert(await page.$("[data-browser-install] [data-simulated]"), "the played install says simulated");
      await page.waitForSelector('[data-browser-install]:has-text("Browser ready. The agent can browse the domains below.")', { timeout: 20_000 });
      const yaml = await readYaml(t, "ana");
      assert(/allowed_origins:\s*\n\s*- example\.com/.test(yaml) && /enabled: true/.test(yaml), `the browser block: ${yaml}`);

      await page.selectOption("[data-capture-domain]", "example.com");
      await page.click("[data-capture-login]");
      const running = await page.waitForSelector("[data-capture-running]");
      const text = await running.textContent();
      assert(text.includes("no browser window opens") && !text.includes("A browser window opened"), `the played capture says so: ${text}`);
      await page.click("[data-save-capture]");
      await page.waitForSelector('[data-browser-logins]:has-text("Login saved. The agent can now act on this site while signed in.")');
      await page.waitForSelector('[data-login="https://example.com"]:has-text("captured just now")');
      const stored = path.join(t.dataDir, "agents", "ana", ".quord", "browser", "example.com.json");
      await waitUntil(async () => existsSync(stored), "the stored login file");
      await page.click('[data-login="https://example.com"] button:has-text("Revoke")');
      await page.waitForSelector('[data-login="https://example.com"]', { state: "detached" });
      assert(!existsSync(stored), "revoking removes the stored login");
      await t.shot("settings-tools-browser");
    },
  },
  {
    name: "tools: a search key is added for the agent; a name with a space is refused",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "tools");
      await page.click("[data-add-search-key-open]");
      await page.fill("[data-search-key-name]", "brave main");
      await page.fill("[data-search-key-value]", "BSA-test-key-123");
      await page.click("[data-save-search-key]");
      await page.waitForSelector('[data-add-search-key] [role="alert"]:has-text("The name can use only letters, numbers, underscore, and dash.")');
      await page.fill("[data-search-key-name]", "brave_main");
      await page.click("[data-save-search-key]");
      await page.waitForSelector('[data-search-key="brave_main"] .st-badge:has-text("Brave")');
      await waitUntil(async () => /brave_main/.test(await readYaml(t, "ana")), "the key in the agent's search order");
      assert(!(await readYaml(t, "ana")).includes("BSA-test-key-123"), "the key's value is not in quor.yaml");
    },
  },
  {
    name: "tools tab sitting open asks the daemon for nothing more",
    timeoutMs: 120_000,
    async run(t) {
      await openAgentTab(t, "ana", "Ana", "tools");
      await tabRequestRate(t, { tab: "tools" });
    },
  },
];
