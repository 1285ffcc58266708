// Browser tests of the "Skills" and "Routines" tabs against the stand-in
// daemon: a bundle skill switched on lands in quor.yaml; a change the agent
// proposes to its own skill is shown as a diff and approved onto disk; the
// heartbeat form saves into quor.yaml and keeps a window it cannot read; and
// how often each tab asks the daemon while it sits open.

import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";

import { assert, waitUntil } from "./helpers.mjs";
import { openAgentTab, quorYamlPath, readYaml, tabRequestRate, watchTabOpening, showTab } from "./settings-helpers.mjs";

export const TESTS = [
  {
    name: "skills: a bundle skill switched on lands in quor.yaml, and off again",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "general");
      const timing = await watchTabOpening(page, "/skills", "[data-skills-tab]");
      await showTab(page, "skills");
      await page.waitForSelector('[data-bundle-skill="research:web-research"]');
      const ms = await timing.read();
      if (ms !== null) console.log(`     Skills showed ${ms.toFixed(1)} ms after its listing arrived`);
      const box = '[data-bundle-skill="research:web-research"] [data-skill-toggle]';
      assert(!(await page.isChecked(box)), "web-research starts off");
      await page.click(box);
      await waitUntil(async () => /research:web-research/.test(await readYaml(t, "ana")), "the skill in quor.yaml");
      await page.waitForSelector(`${box}:checked:not([disabled])`);
      await page.click('[data-bundle-skill="research:web-research"] .sk-row-main');
      await page.waitForSelector('[data-bundle-detail="research:web-research"] .sk-body h1');
      await page.click(box);
      await page.waitForSelector(`${box}:not(:checked):not([disabled])`);
      const yaml = await readYaml(t, "ana");
      assert(!/enabled:\s*\n\s*- research:web-research/.test(yaml), `switched off again: ${yaml}`);
      await t.shot("settings-skills");
    },
  },
  {
    name: "skills: the agent proposes a change to its own skill; the diff is shown and approving writes it",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "skills");
      const folder = path.join(t.dataDir, "agents", "ana", "workspace", "skills", "greeting");
      await mkdir(folder, { recursive: true });
      await writeFile(path.join(folder, "SKILL.md"), "---\nname: greeting\ndescription: How to greet\n---\n# Greeting\nSay hello.\n");
      // The daemon sees the new skill, then the agent's skill tool proposes a change (learned skills: ask first).
      await t.daemon.request("GET", "/skills?agent=ana");
      const proposal = await t.daemon.request("POST", "/agents/ana/skills/own/greeting/agent-write", {
        files: { "SKILL.md": "---\nname: greeting\ndescription: How to greet\n---\n# Greeting\nSay hello warmly.\n" },
        reason: "warmer",
      });
      assert(proposal.outcome === "proposed", `proposed: ${JSON.stringify(proposal)}`);
      await page.keyboard.press("Escape");
      await page.click('.foot-btn[title="Settings"]');
      await showTab(page, "skills");
      await page.click('[data-own-skill="greeting"]');
      await page.waitForSelector('[data-own-skill="greeting"] .st-badge:has-text("Waiting for your OK")');
      const diff = await page.waitForSelector("[data-diff]");
      const text = await diff.textContent();
      assert(text.includes("- Say hello.\n+ Say hello warmly.\n"), `the diff: ${text}`);
      await page.click("[data-approve-proposal]");
      await page.waitForSelector("[data-proposal]", { state: "detached" });
      assert((await readFile(path.join(folder, "SKILL.md"), "utf8")).includes("Say hello warmly."), "the approved text is on disk");
      await page.waitForSelector('[data-skill-history] [data-version="2"]');
    },
  },
  {
    name: "routines: heartbeat settings are saved into quor.yaml; a window it cannot read is kept as it was",
    async run(t) {
      const { page } = t;
      await openAgentTab(t, "ana", "Ana", "general");
      const before = await readYaml(t, "ana");
      await writeFile(quorYamlPath(t, "ana"), `${before}heartbeat:\n  active_hours: 9am-5pm\n  odd: keep\n`);
      await showTab(page, "routines");
      await page.waitForSelector("[data-unusable-window]");
      await page.click('[data-setting="heartbeat-enabled"] [role="switch"]');
      await page.fill("[data-heartbeat-minutes]", "0");
      await page.click('[data-save-section="heartbeat"]');
      await page.waitForSelector('[data-settings-section="heartbeat"] [role="alert"]:has-text("Enter a whole number of minutes above 0.")');
      await page.fill("[data-heartbeat-minutes]", "45");
      await page.click('[data-save-section="heartbeat"]');
      await page.waitForSelector('[data-settings-section="heartbeat"] [data-field-status="saved"]');
      let yaml = await readYaml(t, "ana");
      assert(/interval_minutes: 45/.test(yaml) && /enabled: true/.test(yaml), `heartbeat written: ${yaml}`);
      assert(/active_hours: 9am-5pm/.test(yaml) && /odd: keep/.test(yaml), `the stored window and other keys kept: ${yaml}`);
      await page.fill("[data-heartbeat-start]", "22:00");
      await page.fill("[data-heartbeat-end]", "06:00");
      await page.waitForSelector('[data-settings-section="heartbeat"]:has-text("This window runs overnight, from 22:00 until 06:00 the next day")');
      await page.click('[data-save-section="heartbeat"]');
      await waitUntil(async () => /active_hours: 22:00-06:00/.test(await readYaml(t, "ana")), "the new window in quor.yaml");
      yaml = await readYaml(t, "ana");
      assert(!/timezone|instructions/.test(yaml.split("heartbeat:")[1] ?? ""), `untouched defaults not written: ${yaml}`);
      await t.shot("settings-routines");
    },
  },
  {
    name: "skills and routines tabs sitting open ask the daemon for nothing more",
    timeoutMs: 120_000,
    async run(t) {
      await openAgentTab(t, "ana", "Ana", "skills");
      await tabRequestRate(t, { tab: "skills" });
      await tabRequestRate(t, { tab: "routines" });
    },
  },
];
