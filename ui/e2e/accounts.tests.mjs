// Browser tests of the engine and billing accounts in "AI providers" against
// the stand-in daemon, whose ChatGPT, Gemini and workspace Claude Code
// sign-ins are played (and say so): ChatGPT with its tool and "Use this
// ChatGPT account", Gemini, an OpenRouter key selected for all agents and
// restored, and, with the daemon in its hosted setting, the workspace's
// Claude Code signed in with a pasted code.

import { readFile } from "node:fs/promises";
import path from "node:path";

import { assert, openAgent, openSettingsTab, waitUntil } from "./helpers.mjs";

// The ChatGPT, Gemini and workspace Claude accounts are offered only while the daemon plays them.
export const DAEMON_ENV = { QUORD_PLAY_ACCOUNTS: "1" };

const section = (key) => `[data-provider-section="${key}"]`;

async function providers(t) {
  await openAgent(t, "ana", "Ana");
  await openSettingsTab(t.page, "providers");
}

export const TESTS = [
  {
    name: "accounts: ChatGPT's tool is installed and its played sign-in connects, opening no page; Gemini connects",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await providers(t);
      const chatgpt = section("chatgpt");
      await page.waitForSelector(`${chatgpt} :text("Install Codex CLI to connect ChatGPT.")`);
      await page.click(`${chatgpt} [data-codex-install]`);
      await page.waitForSelector(`${chatgpt} :text("Simulated: Codex CLI 0.46.0 now counts as installed; nothing was downloaded.")`);
      await page.click(`${chatgpt} [data-codex-action="connect"]`);
      await page.waitForSelector(`${chatgpt} [data-sign-in-played]`, { timeout: 10_000 });
      assert(!(await page.$(`${chatgpt} [data-sign-in-open]`)), "a played sign-in has no page to open");
      assert(!(await page.$(`${chatgpt} [data-sign-in-rejected]`)), "and is not called invalid");
      await t.shot("chatgpt-played-sign-in");
      await page.click(`${chatgpt} [data-codex-action="adopt"]`, { timeout: 20_000 });
      await page.waitForSelector(`${chatgpt} [data-account-status]:has-text("ChatGPT connected.") [data-simulated]`);
      assert(t.bridge.callsOf("opener:open_url").length === 0, "nothing was opened outside the app");
      const auth = await t.daemon.request("GET", "/system/auth");
      assert(auth.engines.codex.connected === true, `the daemon has ChatGPT connected: ${JSON.stringify(auth.engines)}`);

      const gemini = section("gemini");
      await page.click(`${gemini} [data-gemini-action="connect"]`);
      await page.waitForSelector(`${gemini} [data-gemini-action="cancel"]`);
      await page.waitForSelector(`${gemini} :text("Simulated sign-in: no Google page opens.")`, { timeout: 10_000 });
      await page.waitForSelector(`${gemini} [data-account-status]:has-text("Google account connected.")`, { timeout: 20_000 });
      await page.waitForSelector(`${gemini} :text("Google AI subscription")`);
      await page.waitForSelector(`${gemini} [data-gemini-action="sign-out"]`);
      await t.shot("engine-accounts-connected");
      // Played accounts write no reply: the card says the replies are demo replies, not "Connected".
      await page.waitForSelector('[data-provider-status="demo"]:has-text("No model connected")');
      assert(!(await page.$('[data-provider-status="fine"]')), "nothing played counts as connected");
    },
  },
  {
    name: "accounts: an OpenRouter key of the wrong shape is refused and kept; a key saved unchecked offline, OpenRouter for all agents, and back",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await providers(t);
      const openrouter = section("openrouter");
      await page.click(`${openrouter} [data-openrouter-toggle]`);
      await page.waitForSelector(`${openrouter} [data-setting="openrouter-model"] select`);
      await page.fill(`${openrouter} [data-openrouter-key]`, "sk-not-openrouter");
      await page.click(`${openrouter} [data-openrouter-save]`);
      await page.waitForSelector(`${openrouter} [role="alert"]:has-text("That doesn't look like an OpenRouter key. OpenRouter keys start with sk-or-.")`);
      assert((await page.inputValue(`${openrouter} [data-openrouter-key]`)) === "sk-not-openrouter", "the refused key stays in the field");

      await page.fill(`${openrouter} [data-openrouter-key]`, `sk-or-v1-${"e2e".repeat(16)}`);
      await page.click(`${openrouter} [data-openrouter-save]`);
      // OpenRouter cannot be reached from the suite: the key is kept, and said to be unchecked.
      await page.waitForSelector(`${openrouter} [data-openrouter-message="warn"]:has-text("OpenRouter could not be reached to check the key. The key is saved.")`);
      assert((await page.inputValue(`${openrouter} [data-openrouter-key]`)) === "", "the saved key left the field");
      await page.selectOption(`${openrouter} [data-setting="openrouter-model"] select`, "anthropic/claude-sonnet-4.5");
      await page.selectOption(`${openrouter} [data-setting="openrouter-fast_model"] select`, "openai/gpt-5-mini");
      await page.click(`${openrouter} [data-openrouter-select]`);
      await page.waitForSelector(`${openrouter} :text("OpenRouter is selected.")`);
      await page.waitForSelector(`${openrouter} [data-openrouter-toggle]:has-text("OpenRouter · selected")`);
      // The section moved up, above the previous Claude account block, with what it said.
      const order = await page.$$eval("[data-provider-section]", (els) => els.map((e) => e.getAttribute("data-provider-section")));
      assert(order.indexOf("openrouter") < order.indexOf("previous-claude"), `OpenRouter comes first while selected: ${order}`);
      await t.shot("openrouter-selected");
      const doc = JSON.parse(await readFile(path.join(t.dataDir, "quord", "openrouter.json"), "utf8"));
      assert(doc.active === true && doc.model === "anthropic/claude-sonnet-4.5" && doc.fast_model === "openai/gpt-5-mini", `openrouter.json: ${JSON.stringify(doc)}`);

      await page.click(`${openrouter} [data-openrouter-restore]`);
      await page.waitForSelector(`${openrouter} :text("Previous provider restored.")`);
      await waitUntil(async () => (await t.daemon.request("GET", "/system/auth")).auth_mode === "subscription", "the daemon back on the subscription");
      const restored = JSON.parse(await readFile(path.join(t.dataDir, "quord", "openrouter.json"), "utf8"));
      assert(restored.active === false, "OpenRouter no longer serves every agent");
    },
  },
  {
    name: "accounts: a hosted workspace's Claude Code signs in with a pasted code and bills the subscription",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await t.daemon.restart({ QUORD_DEPLOYMENT: "hosted" });
      await providers(t);
      const cloud = section("cloud-claude");
      await page.waitForSelector(`${cloud} [data-cloud-billing="subscription"]`);
      assert(!(await page.$(section("gemini"))), "no Gemini section in a hosted workspace");
      await page.click(`${cloud} [data-cloud-action="sign-out"]`);
      await page.click(`${cloud} [data-cloud-action="connect"]`, { timeout: 10_000 });
      await page.waitForSelector(`${cloud} [data-cloud-code]`, { timeout: 10_000 });
      assert(!(await page.$(`${cloud} [data-sign-in-open]`)), "a played sign-in offers no Anthropic page");
      await page.waitForSelector(`${cloud} :text("Simulated sign-in: there is no Anthropic page to open.")`);
      assert(await page.isDisabled(`${cloud} [data-cloud-action="submit"]`), "no code, no submit");
      await page.fill(`${cloud} [data-cloud-code]`, "two words");
      await page.click(`${cloud} [data-cloud-action="submit"]`);
      await page.waitForSelector(`${cloud} [role="alert"]:has-text("the code must be one word without spaces")`);
      assert((await page.inputValue(`${cloud} [data-cloud-code]`)) === "two words", "a refused code stays in the field");
      await t.shot("cloud-claude-code");
      await page.fill(`${cloud} [data-cloud-code]`, "pasted-code-123");
      await page.click(`${cloud} [data-cloud-action="submit"]`);
      await page.click(`${cloud} [data-cloud-action="subscription"]`, { timeout: 15_000 });
      await page.waitForSelector(`${cloud} [data-cloud-action="connect"]:text-is("Reconnect Claude Code")`);
      await page.waitForSelector(`${cloud} :text("Switching billing applies to all agents.")`);
      const account = await t.daemon.request("GET", "/claude/cloud");
      assert(account.connected === true && account.auth_mode === "subscription" && account.attempt?.state === "connected", `the account: ${JSON.stringify(account)}`);
      await t.shot("cloud-claude-connected");
    },
  },
];
