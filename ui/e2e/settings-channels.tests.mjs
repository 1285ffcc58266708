// Browser tests of the "Channels" tab against the stand-in daemon: pairing a
// WhatsApp sender and saving; a number with letters refused; the sidecar's
// manual launch card for a URL without a port; an agent key stored, never
// shown again, and removed; Telegram turned on, with a message from a phone
// (through the fake Bot API) arriving as a Telegram session and answered;
// and how often the tab asks while it sits open.

import { readFile } from "node:fs/promises";
import path from "node:path";

import { assert, waitUntil } from "./helpers.mjs";
import { openAgentTab, readYaml, showTab, tabRequestRate, watchTabOpening } from "./settings-helpers.mjs";

const secretsFile = (t, slug) => path.join(t.dataDir, "agents", slug, "secrets.json");

export const FAKE_TELEGRAM = true;

export const TESTS = [
  {
    name: "channels: a WhatsApp sender is paired and saved; a number with letters is refused",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "general");
      const timing = await watchTabOpening(page, "/whatsapp", '[data-settings-section="whatsapp"] [data-save-whatsapp]');
      await showTab(page, "channels");
      await page.waitForSelector("[data-save-whatsapp]");
      const ms = await timing.read();
      if (ms !== null) console.log(`     WhatsApp showed ${ms.toFixed(1)} ms after its settings arrived`);
      await page.click('[data-setting="whatsapp-enabled"] [role="switch"]');
      const input = '[data-chip-input="paired-senders"] input';
      await page.fill(input, "+52 81 abc");
      await page.press(input, "Enter");
      await page.waitForSelector('[data-chip-input="paired-senders"] [role="alert"]:has-text("is not an identity the pairing gate can match")');
      await page.fill(input, "+52 (1) 811-234-5678");
      await page.press(input, "Enter");
      await page.waitForSelector('[data-chip="+5218112345678"]');
      await page.click("[data-save-whatsapp]");
      await page.waitForSelector('[data-settings-section="whatsapp"] .st-status.is-saved:has-text("Saved.")');
      const yaml = await readYaml(t, "ana");
      assert(/\+5218112345678/.test(yaml) && /whatsapp:/.test(yaml), `the sender in quor.yaml: ${yaml}`);
      // Turning the channel on waits for a restart; after it, with nobody turned away yet, the list says how senders appear.
      await page.waitForSelector('[data-paired-senders]:has-text("Save and restart the agent to start collecting senders.")');
      await page.click('[data-settings-section="whatsapp"] [data-restart-agent]');
      await page.waitForSelector('[data-paired-senders]:has-text("the sender it arrives from will appear here")', { timeout: 20_000 });
      assert(!(await page.$('[data-settings-section="whatsapp"] [data-restart-notice]')), "the notice is gone after the restart");
      await t.shot("settings-channels-whatsapp");
    },
  },
  {
    name: "channels: the sidecar's launch card for a URL without a port says its port is a placeholder",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "channels");
      await page.check('[data-transport="sidecar"]');
      await page.fill("[data-sidecar-url]", "http://127.0.0.1");
      await page.click("[data-save-whatsapp]");
      await page.waitForSelector('[data-settings-section="whatsapp"] .st-status.is-saved');
      const card = await page.waitForSelector("[data-sidecar-launch]");
      const text = await card.textContent();
      assert(text.includes("QUOR_SIDECAR_PORT=<no usable port in sidecar_url>"), `the placeholder: ${text}`);
      assert(text.includes("sidecar_url has no usable port"), "the warning under the card");
      assert(!/Bearer|token/i.test(await page.textContent("[data-command='sidecar-launch'] pre")), "no token in the command");
    },
  },
  {
    name: "channels: an agent key is stored, never shown again, and removed",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "channels");
      const field = '[data-agent-secret="TAMSEL_ELEVENLABS_API_KEY"]';
      const value = "el-test-key-0123456789abcdef";
      await page.fill(`${field} [data-secret-input]`, value);
      await page.click(`${field} [data-save-secret]`);
      await page.waitForSelector(`${field} [data-secret-set]:has-text("(set)")`);
      const stored = JSON.parse(await readFile(secretsFile(t, "ana"), "utf8"));
      assert(JSON.stringify(stored).includes(value), "the key is in the agent's secret store");
      assert(!(await page.content()).includes(value), "the key's value is nowhere on the page");
      assert(!(await readYaml(t, "ana")).includes(value), "the key is not in quor.yaml");
      await page.click(`${field} [data-remove-secret]`);
      await page.waitForSelector(`${field}:has-text("not set")`);
      await waitUntil(async () => !(await readFile(secretsFile(t, "ana"), "utf8")).includes(value), "the key gone from the store");
    },
  },
  {
    name: "channels: Telegram turned on in the tab answers a message from a phone, listed as a Telegram session",
    async run(t) {
      const { page } = t;
      const telegram = t.daemon.fakeTelegram;
      const token = `987654321:${"B".repeat(35)}`;
      await telegram.addBot(token);
      await openAgentTab(t, "ana", "Ana", "channels");
      const secret = '[data-agent-secret="TAMSEL_TELEGRAM_BOT_TOKEN"]';
      await page.fill(`${secret} [data-secret-input]`, token);
      await page.click(`${secret} [data-save-secret]`);
      await page.waitForSelector(`${secret} [data-secret-set]:has-text("(set)")`);
      await page.click('[data-setting="telegram-enabled"] [role="switch"]');
      await page.fill('[data-chip-input="allowedUserIds"] input', "4242");
      await page.press('[data-chip-input="allowedUserIds"] input', "Enter");
      await page.click("[data-save-telegram]");
      await page.waitForSelector('[data-settings-section="telegram"] .st-status.is-saved:has-text("Saved.")');
      // The switch applies at the agent's restart, as the tab says.
      await page.click('[data-settings-section="telegram"] [data-restart-agent]');
      await page.waitForSelector('[data-telegram-state="running"]:has-text("Connected as @tamsel_test_bot.")', { timeout: 20_000 });
      assert(!(await page.content()).includes(token), "the token is nowhere on the page");
      await t.shot("settings-channels-telegram-connected");

      await telegram.message(token, "hello from my phone");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-settings-window]", { state: "detached" });
      const row = await page.waitForSelector('[data-session-row="telegram-dm-4242"]', { timeout: 20_000 });
      assert((await row.textContent()).includes("Lu Chen"), `the row names the sender: ${await row.textContent()}`);
      const replies = await waitUntil(async () => {
        const sent = await telegram.calls(token, "sendMessage");
        return sent.filter((c) => c.params.chat_id === 4242 && c.params.text.includes("hello from my phone")).length > 0 && sent;
      }, "the agent's reply at the fake Bot API");
      assert(replies.every((c) => c.params.parse_mode === "HTML"), "replies go as Telegram's HTML");
      await t.shot("settings-channels-telegram");
    },
  },
  {
    name: "channels tab sitting open polls blocked senders no faster than every five seconds",
    timeoutMs: 120_000,
    async run(t) {
      await openAgentTab(t, "ana", "Ana", "channels");
      // WhatsApp is on (an earlier test saved it) with the sidecar transport: senders and groups every 5 s, the sidecar every 2 s.
      // And the Telegram bot's state every 3 s.
      await tabRequestRate(t, { tab: "channels", limits: { "recent-unpaired": 12, "recent-blocked-groups": 12, "whatsapp/sidecar": 30, "/telegram": 25 } });
    },
  },
];
