// The accessibility of the screens that need Claude Code installed, checked by
// axe-core (WCAG 2.1 A and AA) in the dark and the light theme: onboarding's
// steps with the sign-in dialog, the main screen of an agent on Claude with
// its model and effort menus, and the new-agent dialog. The daemon's PATH has
// the daemon suite's fake claude, signed out until onboarding signs it in.

import { checkScreen } from "./axe.mjs";
import { assert } from "./helpers.mjs";

export const FAKE_CLAUDE = { signedIn: false };

export const TESTS = [
  {
    name: "a11y: onboarding's steps, an agent on Claude with its header menus, and the new-agent dialog, in both themes",
    timeoutMs: 150_000,
    async run(t) {
      const { page } = t;
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector('[data-onboarding-step="1"]', { timeout: 20_000 });
      await checkScreen(page, "onboarding: welcome");
      await page.keyboard.press("Enter");

      await page.waitForSelector('[data-onboarding-step="2"] [data-claude-account="signed-out"]', { timeout: 15_000 });
      await checkScreen(page, "onboarding: the model");
      await page.click("[data-claude-signin-button]");
      await page.waitForSelector("[data-signin-link]", { timeout: 15_000 });
      await checkScreen(page, "onboarding: Claude's sign-in dialog");
      await page.fill("[data-signin-code]", t.daemon.fakeClaude.code);
      await page.click("[data-signin-submit]");
      await page.waitForSelector('[data-onboarding-step="2"] [data-claude-account="signed-in"]', { timeout: 15_000 });
      await page.click("[data-onboarding-continue]");

      await page.waitForSelector('[data-onboarding-step="3"] [data-identity-form]');
      await page.fill("[data-agent-name-input]", "Ada");
      await checkScreen(page, "onboarding: the new agent's identity");
      await page.click("[data-create-submit]");
      await page.waitForSelector('[data-onboarding-step="4"]', { timeout: 20_000 });
      await checkScreen(page, "onboarding: ready");
      await page.click("[data-open-chat]");

      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      await page.waitForSelector('[data-header-status="idle"]', { timeout: 25_000 });
      for (const [pill, label] of [
        ["[data-model-pill]", "the model menu"],
        ["[data-effort-pill]", "the effort menu"],
      ]) {
        await page.click(pill);
        await page.waitForSelector('[data-header-menu] [role="menu"]');
        assert(await page.evaluate(() => document.activeElement?.getAttribute("role") === "menuitemradio"), `${label} takes the keyboard`);
        await checkScreen(page, label, { include: "[data-header-menu]" });
        await page.keyboard.press("Escape");
        await page.waitForSelector("[data-header-menu]", { state: "detached" });
        assert(await page.evaluate((sel) => document.activeElement?.matches(sel), pill), `Escape gives the keyboard back to ${label}'s pill`);
      }

      await page.click('.foot-btn[title="New agent or group"]');
      await page.click('[data-menu] [role="menuitem"]:has-text("New agent")');
      await page.waitForSelector("[data-new-agent-dialog]");
      await checkScreen(page, "the new-agent dialog", { include: "[data-new-agent-dialog]" });
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-new-agent-dialog]", { state: "detached" });
    },
  },
];
