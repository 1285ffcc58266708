// Browser tests of the rest of the "Permissions" tab against the stand-in
// daemon: a permission question answered in the chat and a mode change made in
// the tab both show in the approval history; a team member added lands in
// quor.yaml; and how often the tab asks while it sits open.

import { assert, openAgent, send, waitUntil } from "./helpers.mjs";
import { readYaml, showTab, tabRequestRate, watchTabOpening } from "./settings-helpers.mjs";

export const TESTS = [
  {
    name: "permissions: an approval answered in the chat and a mode change both show in the history",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      await send(page, "demo permission");
      await page.waitForSelector('[data-needs-you="permission"]', { timeout: 15_000 });
      await page.click('[data-needs-you="permission"] [data-decision="once"]');
      await page.waitForSelector('[data-needs-you="permission"]', { state: "detached" });

      await page.click('.foot-btn[title="Settings"]');
      await page.waitForSelector("[data-settings-window]");
      const timing = await watchTabOpening(page, "/permission-decisions", "[data-approval-list]");
      await showTab(page, "permissions");
      const row = await page.waitForSelector('[data-approval-list] [data-decision-row]:has-text("Bash")');
      const ms = await timing.read();
      if (ms !== null) console.log(`     the approval history showed ${ms.toFixed(1)} ms after its page arrived`);
      const text = await row.textContent();
      assert(text.includes("Allowed once") && text.includes("In the Tamsel app"), `the record: ${text}`);

      await page.click('[data-posture="acceptEdits"] input');
      await page.waitForSelector('[data-approval-list] [data-mode-change]:has-text("Mode changed: default → acceptEdits")');
      const first = await page.textContent("[data-approval-list] [data-decision-row]");
      assert(first.includes("Changed in the Tamsel app"), `newest first, the mode change: ${first}`);

      await page.selectOption('[data-setting="approval-show"] select', "denied");
      await page.waitForSelector('[data-settings-section="approval-history"]:has-text("Nothing yet.")');
      await t.shot("settings-permissions");
    },
  },
  {
    name: "permissions: a team member added lands in quor.yaml and a taken key is refused",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      await page.click('.foot-btn[title="Settings"]');
      await showTab(page, "permissions");
      await page.fill("[data-team-name]", "Eve");
      await page.selectOption("[data-team-kind]", "whatsapp");
      await page.fill("[data-team-number]", "+44 (20) 7946-0958");
      await page.click("[data-team-add]");
      await page.waitForSelector('[data-team-member="Eve"]');
      await waitUntil(async () => /whatsapp:\+442079460958/.test(await readYaml(t, "ada")), "the member in quor.yaml");
      await page.fill("[data-team-name]", "Mallory");
      await page.fill("[data-team-number]", "442079460958");
      await page.click("[data-team-add]");
      await page.waitForSelector('[data-settings-section="team"] [role="alert"]:has-text("Eve is already on the team")');
      assert(!/Mallory/.test(await readYaml(t, "ada")), "nothing saved for the taken key");
    },
  },
  {
    name: "permissions tab sitting open asks the daemon for nothing more",
    timeoutMs: 120_000,
    async run(t) {
      await openAgent(t, "ada", "Ada");
      await t.page.click('.foot-btn[title="Settings"]');
      await showTab(t.page, "permissions");
      await tabRequestRate(t, { tab: "permissions" });
    },
  },
];
