// Browser tests of the screens that connect to outside parties, against the
// stand-in daemon: Google connected with a pasted landed address (the played
// sign-in opens nothing and says simulated); an API key saved and deleted;
// the operator bot's people saved and a test sent through the fake Bot API;
// two agents exchanging a question through remote contacts; and how often
// the tabs ask while open.

import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";

import { assert, ensureAgent, waitUntil } from "./helpers.mjs";
import { openAgentTab, quorYamlPath, readYaml, showTab, tabRequestRate } from "./settings-helpers.mjs";

export const FAKE_TELEGRAM = true;

async function pickAgent(page, slug) {
  await page.selectOption("[data-agent-picker] select", slug);
}

export const TESTS = [
  {
    name: "connected apps: Google is connected with a pasted landed address; nothing is opened for the played sign-in",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "apps");
      await page.click('[data-setting="google-enabled"] [role="switch"]');
      await page.waitForSelector("[data-google-connect]");
      assert(/google:\s*\n\s*enabled: true/.test(await readYaml(t, "ana")), "google.enabled in quor.yaml");

      const [reply] = await Promise.all([page.waitForResponse((r) => r.url().endsWith("/agents/ana/google/connect")), page.click("[data-google-connect]")]);
      const { auth_url: authUrl, simulated } = await reply.json();
      assert(simulated === true && new URL(authUrl).hostname.endsWith(".invalid"), `a played address: ${authUrl}`);
      await page.waitForSelector("[data-google-pending] [data-simulated]");
      assert(t.bridge.callsOf("opener:open_url").length === 0, "nothing was opened outside the app");
      const state = new URL(authUrl).searchParams.get("state");
      await page.fill("[data-google-landed]", "http://127.0.0.1:9410/google/callback?state=" + state);
      await page.click("[data-google-finish]");
      await page.waitForSelector('[data-settings-section="google"] [role="alert"]:has-text("no sign-in code")');
      await page.fill("[data-google-landed]", `http://127.0.0.1:9410/google/callback?code=played&state=${state}`);
      await page.click("[data-google-finish]");
      await page.waitForSelector('[data-google-status="connected"] [data-simulated]');
      await page.click('[data-setting="google-gmail"] [role="switch"]');
      await waitUntil(async () => !/- gmail/.test(await readYaml(t, "ana")), "gmail switched off in quor.yaml");
      await t.shot("settings-apps-google");
    },
  },
  {
    name: "connected apps: the played Microsoft Teams sign-in opens nothing and connects; the team page opens through the shell",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "apps");
      await page.fill("[data-teams-tenant]", "common");
      await page.fill("[data-teams-client]", "00000000-0000-0000-0000-000000000007");
      await page.click("[data-teams-connect]");
      await page.waitForSelector('[data-teams-status="pending"] [data-simulated]');
      // The daemon plays the browser coming back after its demo delay; the tab sees it by polling.
      await page.waitForSelector('[data-teams-status="connected"] [data-simulated]', { timeout: 15_000 });
      assert(t.bridge.callsOf("opener:open_url").length === 0, "nothing was opened outside the app");
      await page.click("[data-open-teams]");
      await waitUntil(async () => t.bridge.callsOf("open_teams").length === 1, "open_teams asked of the shell once");
      await page.click("[data-teams-disconnect]");
      await page.waitForSelector("[data-teams-connect]");
    },
  },
  {
    name: "api keys: a bad name and a refused value are refused clearly; a key is saved, never shown again, and deleted",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "keys");
      const value = "sk_test_0123456789abcdefghij";
      await page.click("[data-add-api-key-open]");
      await page.fill("[data-api-key-name]", " stripe_key");
      await page.fill("[data-api-key-value]", value);
      await page.click("[data-save-api-key]");
      await page.waitForSelector('[data-add-api-key] [role="alert"]:has-text("The name can\'t start or end with a space.")');
      await page.fill("[data-api-key-name]", "stripe_key");
      // A value the daemon refuses stays typed, with its reason.
      const tooLong = "x".repeat(17_000);
      await page.fill("[data-api-key-value]", tooLong);
      await page.click("[data-save-api-key]");
      await page.waitForSelector('[data-add-api-key] [role="alert"]:has-text("longer than")').catch(async (err) => {
        // Seen once in a full run and never alone: say what the form held instead.
        const state = await page.evaluate(() => {
          const form = document.querySelector("[data-add-api-key]");
          const field = form?.querySelector("[data-api-key-value]");
          const focused = document.activeElement;
          return JSON.stringify({
            form: form !== null,
            alerts: Array.from(document.querySelectorAll('[role="alert"]'), (a) => a.textContent),
            valueLength: field?.value.length ?? null,
            keys: Array.from(document.querySelectorAll("[data-api-key]"), (r) => r.getAttribute("data-api-key")),
            focused: focused ? `${focused.tagName}${focused.getAttribute("aria-label") ? ` "${focused.getAttribute("aria-label")}"` : ""}` : null,
          });
        });
        throw new Error(`${err.message}\nthe page instead: ${state}`);
      });
      assert((await page.inputValue("[data-api-key-value]")) === tooLong, "the refused value is still typed");
      await page.fill("[data-api-key-value]", value);
      await page.click("[data-save-api-key]");
      await page.waitForSelector('[data-api-key="stripe_key"]:has-text("•••••••• (set)")');
      const secrets = await readFile(path.join(t.dataDir, "auth", "secrets.json"), "utf8");
      assert(secrets.includes(value), "the key is in the application's secret store");
      assert(!(await page.content()).includes(value), "the key's value is nowhere on the page");
      await page.click('[data-api-key="stripe_key"] [data-delete-key]');
      await page.click('[data-confirm-dialog] button:has-text("Delete")');
      await page.waitForSelector('[data-api-key="stripe_key"]', { state: "detached" });
    },
  },
  {
    name: "operator bot: the people are saved with a token, the bot runs and a test is sent",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "operator-bot");
      await page.fill("[data-operator-ids]", "123, 123 12a");
      await page.click("[data-save-operator]");
      await page.waitForSelector('[data-operator-bot-tab] [role="alert"]:has-text("\\"12a\\" isn\'t a Telegram user ID")');
      const token = `123456789:${"A".repeat(35)}`;
      await t.daemon.fakeTelegram.addBot(token, "tamsel_operator_bot");
      await page.fill("[data-operator-token]", token);
      await page.fill("[data-operator-ids]", "123, 123 456");
      await page.click("[data-save-operator]");
      await page.waitForSelector('[data-operator-bot-tab] .st-status.is-saved:has-text("Saved.")');
      assert((await page.inputValue("[data-operator-token]")) === "", "the token field is cleared once taken");
      assert((await page.inputValue("[data-operator-ids]")) === "123, 456", "the ids saved once each");
      await page.waitForSelector('[data-operator-state]:has-text("Running")', { timeout: 15_000 });
      await page.click("[data-test-operator]");
      const note = await (await page.waitForSelector("[data-operator-test-note]")).textContent();
      assert(note === "Test message sent to everyone — check Telegram.", `the test's outcome: ${note}`);
      const sent = await t.daemon.fakeTelegram.calls(token, "sendMessage");
      assert(JSON.stringify(sent.map((c) => c.params.chat_id)) === "[123,456]", `sent to both: ${JSON.stringify(sent)}`);
    },
  },
  {
    name: "remote contacts: two agents connect by card and exchange a question",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "bo", "Bo", "⚡");
      for (const slug of ["ana", "bo"]) {
        await ensureAgent(t, slug, slug === "ana" ? "Ana" : "Bo");
        const yaml = await readYaml(t, slug);
        if (!/inter_agent:/.test(yaml)) await writeFile(quorYamlPath(t, slug), `${yaml}inter_agent:\n  enabled: true\n`);
      }
      await openAgentTab(t, "bo", "Bo", "remote-contacts");
      await page.click("[data-create-card]");
      const boNumber = (await (await page.waitForSelector("[data-card-number]")).textContent()).replace(/\s/g, "");
      await pickAgent(page, "ana");
      await page.click("[data-create-card]");
      await page.waitForSelector("[data-card-number]");
      await page.fill("[data-contact-number]", `Bo\n${boNumber.replace(/(\d{4})(?=\d)/g, "$1 ")}`);
      await page.click("[data-send-request]");
      await page.waitForSelector('[data-contacts-note]:has-text("Sent the connection request.")');

      await pickAgent(page, "bo");
      await page.waitForSelector("[data-contact-incoming]");
      await page.click("[data-accept-contact]");
      await page.waitForSelector('[data-contacts-note]:has-text("Accepted the connection.")');

      await pickAgent(page, "ana");
      await page.waitForSelector("[data-contact-connected]");
      await page.fill("[data-contact-question]", "When will the greenhouse be ready?");
      await page.click("[data-send-question]");
      await page.waitForSelector('[data-contacts-note]:has-text("Sent the question.")');
      // The asked agent answers in its own turn; the tab refreshes every ten seconds.
      await page.waitForSelector('[data-exchange][data-exchange-status="answered"]', { timeout: 60_000 });
      const exchange = await page.textContent("[data-exchange]");
      assert(exchange.includes("When will the greenhouse be ready?") && exchange.includes("replied"), `the exchange: ${exchange}`);
      await t.shot("settings-remote-contacts");
    },
  },
  {
    name: "connection tabs sitting open poll no faster than they should",
    timeoutMs: 180_000,
    async run(t) {
      await openAgentTab(t, "ana", "Ana", "apps");
      await tabRequestRate(t, { tab: "apps" });
      await tabRequestRate(t, { tab: "keys" });
      await tabRequestRate(t, { tab: "operator-bot" });
      await tabRequestRate(t, { tab: "remote-contacts", limits: { "remote-contacts": 6 } });
    },
  },
];
