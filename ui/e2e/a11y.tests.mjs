// The accessibility of the app's screens, checked by axe-core (WCAG 2.1 A and
// AA) in the dark and the light theme, so that a regression fails here: the
// main screen with tool calls and a permission card and the conversations
// column, the slash menu, the header's posture menu, the sidebar's and the
// chat rows' menus, the stop question, a group's room, every settings tab,
// and the engine's notice, the recovery screen over the window and the
// recovery screen alone. Onboarding and the Claude model menus, which need
// Claude Code installed, are in a11y-claude.tests.mjs.

import { checkScreen } from "./axe.mjs";
import { assert, ensureAgent, finishedReply, openAgent, openApp, send, waitUntil } from "./helpers.mjs";

const BOX = '[data-composer="agent"] [data-composer-input]';

async function closeWithEscape(page, selector) {
  await page.keyboard.press("Escape");
  await page.waitForSelector(selector, { state: "detached" });
}

export const TESTS = [
  {
    name: "a11y: the main screen with its chat, question, menus and pop-ups, in both themes",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      await send(page, "demo tools");
      await finishedReply(page, "A quick search agrees");
      // One work group opened, so its calls are checked too.
      await page.click('[data-chat-view] [data-work-group] .work-head');
      await send(page, "demo permission");
      await page.waitForSelector('[data-needs-you="permission"]', { timeout: 20_000 });
      assert((await page.$$("main")).length === 1, "one main landmark");
      assert((await page.textContent("h1")) === "Ada", "the chat's title is the page's heading");
      await checkScreen(page, "main screen with a work group, a permission card and the conversations column");
      await page.click('[data-needs-you="permission"] [data-decision="once"]');
      await page.waitForSelector('[data-needs-you="permission"]', { state: "detached" });
      assert(await page.evaluate(() => document.activeElement?.matches("[data-composer-input]")), "the answered question hands the keyboard to the message box");
      // Escape stops a turn that runs before it dismisses the slash menu.
      await page.waitForSelector('[data-header-status="idle"]', { timeout: 20_000 });

      await page.fill(BOX, "/");
      await page.waitForSelector("[data-command-menu]");
      await checkScreen(page, "slash menu", { include: '[data-composer="agent"]' });
      await closeWithEscape(page, "[data-command-menu]");

      await page.click("[data-posture-pill]");
      await page.waitForSelector("[data-header-menu]");
      await checkScreen(page, "posture menu", { include: "[data-header-menu]" });
      await closeWithEscape(page, "[data-header-menu]");

      // An agent's menu by keyboard alone: the context-menu key opens it on its first item, Escape gives the row back.
      await page.focus('[data-agent-row="ada"] .agent-row-btn');
      await page.keyboard.press("Shift+F10");
      await page.waitForSelector("[data-menu]");
      assert((await page.evaluate(() => document.activeElement?.textContent)) === "Configure agent", "the menu opens on its first item");
      await checkScreen(page, "an agent's menu", { include: "[data-menu]" });
      await closeWithEscape(page, "[data-menu]");
      assert(await page.evaluate(() => document.activeElement?.matches('[data-agent-row="ada"] .agent-row-btn')), "Escape gives the keyboard back to the row");

      await page.click('.foot-btn[title="New agent or group"]');
      await page.waitForSelector("[data-menu]");
      await checkScreen(page, "the new agent or group menu", { include: "[data-menu]" });
      await closeWithEscape(page, "[data-menu]");

      await page.click("[data-chat-row] .conv-row-menu");
      await page.waitForSelector("[data-menu]");
      await checkScreen(page, "a chat's menu", { include: "[data-menu]" });
      await closeWithEscape(page, "[data-menu]");

      const stop = "[data-stop-agent]";
      await page.focus(stop);
      await page.keyboard.press("Enter");
      await page.waitForSelector("[data-confirm-dialog]");
      await checkScreen(page, "the stop question", { include: "[data-confirm-dialog]" });
      // Tab goes round the question's two buttons and never behind it.
      for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
      assert(await page.evaluate(() => !!document.activeElement?.closest("[data-confirm-dialog]")), "Tab stays in the question");
      await closeWithEscape(page, "[data-confirm-dialog]");
      assert(await page.evaluate((sel) => document.activeElement?.matches(sel), stop), "Escape gives the keyboard back to Stop");
    },
  },
  {
    name: "a11y: a group's room in both themes",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      for (const [slug, name] of [
        ["ada", "Ada"],
        ["bo", "Bo"],
      ])
        await ensureAgent(t, slug, name);
      let group = (await t.daemon.request("GET", "/groups")).find((g) => g.name === "Standup");
      if (!group) {
        await t.daemon.request("POST", "/groups", { name: "Standup", members: ["agent:ada", "agent:bo"] });
        group = (await t.daemon.request("GET", "/groups")).find((g) => g.name === "Standup");
      }
      await openApp(t, []);
      await page.click(`[data-group-row="${group.id}"] .agent-row-btn`);
      await page.waitForSelector('[data-room-state="open"]', { timeout: 20_000 });
      // Everything the page's polite announcer says from here on.
      await page.evaluate(() => {
        window.__said = [];
        const region = document.querySelector('[data-announcer] [role="status"]');
        new MutationObserver(() => window.__said.push(region.textContent)).observe(region, { childList: true, subtree: true });
      });
      await page.fill('[data-composer="group"] [data-composer-input]', "good morning, both");
      await page.press('[data-composer="group"] [data-composer-input]', "Enter");
      await waitUntil(async () => (await page.$$("[data-room-view] [data-room-line]")).length >= 3, "both agents' answers", 30_000);
      await page.waitForSelector('[data-room-state="open"]', { timeout: 20_000 });
      // Each agent's turn is read out once, whole, as the room shows it; the user's own line is not.
      const answers = await page.$$eval('[data-room-view] [data-room-line="text"]', (lines) =>
        lines
          .filter((l) => !l.querySelector(".is-person"))
          .map((l) => `${l.querySelector(".msg-name").textContent}: ${l.querySelector("[data-reply-of]").innerText.replace(/\s+/g, " ").trim()}`),
      );
      assert(answers.length === 2, `two answers: ${JSON.stringify(answers)}`);
      await waitUntil(async () => (await page.evaluate(() => window.__said.filter((s) => s !== ""))).length >= 2, "both turns read out", 10_000);
      const said = await page.evaluate(() => window.__said.filter((s) => s !== ""));
      assert(JSON.stringify([...said].sort()) === JSON.stringify([...answers].sort()), `read out: ${JSON.stringify(said)}, shown: ${JSON.stringify(answers)}`);
      await checkScreen(page, "a group's room");
    },
  },
  {
    name: "a11y: every settings tab in both themes",
    timeoutMs: 180_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      await page.click('.foot-btn[title="Settings"]');
      await page.click('[data-settings-nav="system"]');
      await page.waitForSelector("[data-app-version]");
      for (let i = 0; i < 7; i++) await page.click("[data-app-version]");
      await page.waitForSelector('[data-settings-nav="prompt"]');
      const tabs = await page.$$eval("[data-settings-nav]", (els) => els.map((e) => e.getAttribute("data-settings-nav")));
      assert(tabs.length === 15, `every tab is offered: ${tabs.join(", ")}`);
      for (const key of tabs) {
        await page.click(`[data-settings-nav="${key}"]`);
        await page.waitForSelector(`[data-settings-window][data-settings-tab="${key}"]`);
        // Each section has loaded what it shows.
        await waitUntil(
          () => page.$eval("[data-settings-panel]", (el) => !/Loading|Checking/.test(el.textContent ?? "")),
          `the ${key} tab loaded`,
          10_000,
        ).catch(() => {});
        // Folded sections ("Advanced") are opened, so what they hold is checked too.
        await page.$$eval("[data-settings-panel] details:not([open])", (els) => els.forEach((d) => (d.open = true)));
        await checkScreen(page, `settings: ${key}`, { include: "[data-settings-window]" });
      }
      // Back to a plain profile for whatever runs next.
      await page.click('[data-settings-nav="system"]');
      for (let i = 0; i < 7; i++) await page.click("[data-app-version]");
      await page.waitForSelector('[data-settings-nav="prompt"]', { state: "detached" });
    },
  },
  {
    name: "a11y: the recovery screen, the engine's notice and the recovery screen over the window in both themes",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ada", "Ada");
      t.bridge.forceHealth({ status: "failed", error: "Port 9410 is in use by another program. Quit it, then click Retry.", log_tail: ["OSError: [Errno 98] Address already in use"] });
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector("[data-recovery-screen]", { timeout: 20_000 });
      await checkScreen(page, "the recovery screen");
      t.bridge.forceHealth(null);
      await page.click("[data-retry]");
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });

      await openAgent(t, "ada", "Ada");
      t.bridge.supervise(t.daemon);
      await t.daemon.kill("SIGKILL");
      await page.waitForSelector('[data-engine-notice="restarting"]', { timeout: 10_000 });
      await checkScreen(page, "the main screen with the engine's notice");
      await t.bridge.restartDaemon();
      await page.waitForSelector("[data-engine-notice]", { state: "detached", timeout: 15_000 });

      t.bridge.supervise(t.daemon, { giveUp: true });
      await t.daemon.kill("SIGKILL");
      await page.waitForSelector("[data-recovery-over-window] [data-recovery-screen]", { timeout: 10_000 });
      assert(await page.evaluate(() => document.activeElement?.matches("[data-recovery-over-window] [data-retry]")), "the keyboard is on Retry");
      await checkScreen(page, "the recovery screen over the window");
      await page.click("[data-recovery-screen] [data-retry]");
      await page.waitForSelector("[data-recovery-over-window]", { state: "detached", timeout: 30_000 });
      await page.waitForSelector('[data-header-status="idle"], [data-header-status="working"], [data-header-status="waiting"]', { timeout: 20_000 });
    },
  },
];
