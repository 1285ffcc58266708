// Browser tests of the first run, "New agent" and deleting agents. The first
// test needs the suite's daemon as it starts: a brand-new data directory
// without agents, and Claude Code installed but not signed in (the daemon
// suite's fake claude), so the first run signs in through the dialog.

import { existsSync } from "node:fs";
import { readdir } from "node:fs/promises";
import path from "node:path";

import { assert, ensureAgent, waitUntil } from "./helpers.mjs";

async function openGeneralSettings(page, slug) {
  await page.click(`[data-agent-row="${slug}"] .agent-row-btn`, { button: "right" });
  await page.click('[data-menu] [role="menuitem"]:has-text("Configure agent")');
  await page.waitForSelector("[data-general-tab]");
}

export const FAKE_CLAUDE = { signedIn: false };

export const TESTS = [
  {
    name: "a brand-new data directory goes through onboarding to a first streamed greeting",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      const agents = await t.daemon.request("GET", "/agents");
      assert(agents.length === 0, `expected a daemon without agents, found ${agents.length}`);
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector('[data-onboarding-step="1"]', { timeout: 20_000 });
      assert((await page.textContent("[data-onboarding]")).includes("Welcome to Tamsel"), "welcome heading");
      await t.shot("onboarding-welcome");
      await page.keyboard.press("Enter");

      // Claude Code is installed and signed out: sign in with the address it shows and the pasted code.
      await page.waitForSelector('[data-onboarding-step="2"] [data-claude-account="signed-out"]', { timeout: 15_000 });
      assert(!(await page.$("[data-claude-install]")), "an installed Claude Code is not offered for installing");
      await page.click("[data-claude-signin-button]");
      await page.waitForSelector("[data-signin-link]", { timeout: 15_000 });
      const link = await page.inputValue("[data-signin-link]");
      assert(link.startsWith("https://claude.ai/oauth/authorize?"), `the address Claude Code showed: ${link}`);
      await t.shot("onboarding-signin");
      await page.fill("[data-signin-code]", t.daemon.fakeClaude.code);
      await page.click("[data-signin-submit]");
      await page.waitForSelector('[data-onboarding-step="2"] [data-claude-account="signed-in"]', { timeout: 15_000 });
      assert(!(await page.$("[data-signin-link]")), "the sign-in dialog has closed");
      assert((await t.daemon.fakeClaude.settings()).issued_token, "Claude Code made the token");
      await t.shot("onboarding-model");
      await page.click("[data-onboarding-continue]");

      await page.waitForSelector('[data-onboarding-step="3"] [data-identity-form]');
      await page.fill("[data-agent-name-input]", "🔥🔥");
      assert(
        (await page.textContent("[data-name-problem]")) === "Use at least one letter or digit (a–z, 0–9) in the name.",
        "a name of only emoji is refused",
      );
      assert(await page.isDisabled("[data-create-submit]"), "Create Agent stays disabled without a slug");
      await page.fill("[data-agent-name-input]", "Ada Lovelace");
      assert((await page.textContent("[data-agent-id]")) === "Agent ID: ada-lovelace", "the slug shows under the name");
      await page.click('[data-emoji="📚"]');
      await page.fill("[data-agent-personality]", "Precise, warm, loves a good proof.");
      await t.shot("onboarding-identity");
      await page.click("[data-create-submit]");
      await page.waitForSelector('[data-forge][data-phase="striking"], [data-forge][data-phase="holding"], [data-forge][data-phase="revealing"]');
      await page.waitForSelector('[data-onboarding-step="4"]', { timeout: 20_000 });
      assert((await page.textContent("[data-onboarding-ready]")).includes("Ada Lovelace is ready"), "the ready step names the agent");
      assert(!(await page.$("[data-not-started]")), "the agent started");
      await t.shot("onboarding-ready");
      await page.click("[data-open-chat]");

      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      await page.waitForSelector('[data-agent-row="ada-lovelace"]');
      const greeting = await page.waitForFunction(
        () => {
          const all = [...document.querySelectorAll('[data-chat-view] [data-message-role="assistant"]')];
          const last = all[all.length - 1];
          return last && last.getAttribute("data-streaming") === "false" && last.textContent.includes("Hello from Claude Code.") ? last : null;
        },
        null,
        { timeout: 25_000 },
      );
      assert(greeting, "the agent greets the user through the signed-in Claude Code");
      assert(!(await page.$("[data-chat-view] [data-demo-reply]")), "a reply Claude Code wrote is no demo reply");
      const userMessages = await page.$$eval('[data-chat-view] [data-message-role="user"]', (els) => els.length);
      assert(userMessages === 0, "the greeting's instruction is not shown as a user message");
      const config = await t.daemon.request("GET", "/agents/ada-lovelace/config");
      assert(config.emoji === "📚", `the chosen emoji reached the daemon: ${config.emoji}`);
      await t.shot("onboarding-greeting");
    },
  },
  {
    name: "New agent forges a second agent and refuses a taken name",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ada", "Ada");
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      await page.click('.foot-btn[title="New agent or group"]');
      await page.click('[data-menu] [role="menuitem"]:has-text("New agent")');
      await page.waitForSelector("[data-new-agent-dialog]");
      assert(await page.evaluate(() => document.activeElement?.hasAttribute("data-agent-name-input")), "the name field has the focus");
      await page.keyboard.type("ADA");
      assert(
        (await page.textContent("[data-name-problem]")) === 'An agent named "ada" already exists. Choose a different name.',
        "a taken name is refused before anything is sent",
      );
      await page.fill("[data-agent-name-input]", "Bo");
      await page.click('[data-emoji="⚡"]');
      await page.click("[data-create-submit]");
      await page.waitForSelector("[data-new-agent-dialog] [data-forge]");
      await page.mouse.click(5, 5);
      assert(await page.$("[data-new-agent-dialog]"), "a click outside does not close the dialog while forging");
      await page.waitForSelector("[data-create-done]", { timeout: 20_000 });
      await t.shot("new-agent-revealed");
      await page.click("[data-create-done]");
      await page.waitForSelector("[data-new-agent-dialog]", { state: "detached" });
      await page.waitForSelector('[data-agent-row="bo"]');
      await page.waitForSelector('[data-chat-header] .chat-header-name:text-is("Bo")');
      await page.waitForFunction(() => document.activeElement?.matches('[data-composer="agent"] [data-composer-input][aria-label="Message Bo"]'), null, {
        timeout: 5_000,
      });
      await page.keyboard.type("hello Bo");
      const typed = await page.inputValue("[data-composer-input]");
      assert(typed === "hello Bo", `typing after Done goes into Bo's message box: ${JSON.stringify(typed)}`);
      await page.fill("[data-composer-input]", "");
      const listed = await t.daemon.request("GET", "/agents");
      assert(listed.some((a) => a.slug === "bo" && a.status === "running"), "the daemon runs the new agent");
    },
  },
  {
    name: "deleting an agent keeps its files archived, with the backup folder offered through the shell",
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ada", "Ada");
      await ensureAgent(t, "bo", "Bo", "⚡");
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector('[data-agent-row="bo"]', { timeout: 20_000 });
      await openGeneralSettings(page, "bo");
      await t.shot("general-settings");
      await page.click("[data-open-workspace]");
      await waitUntil(
        () => t.bridge.callsOf("opener:open_path").some((c) => c.args?.path === path.join(t.dataDir, "agents", "bo", "workspace")),
        "the workspace folder opens through the shell",
      );
      await page.click("[data-delete-agent]");
      await page.waitForSelector("[data-delete-agent-dialog]");
      assert((await page.textContent("[data-delete-agent-dialog] .dialog-title")) === "Delete Bo?", "dialog title");
      await page.click('[data-delete-choice="copy"]');
      assert(await page.isDisabled("[data-confirm-delete]"), "copying needs a folder first");
      await page.click("[data-choose-folder]");
      await waitUntil(
        () => t.bridge.callsOf("dialog:choose_folder").some((c) => c.args?.title === "Choose a backup folder for Bo"),
        "the shell's folder chooser",
      );
      assert((await page.textContent("[data-folder-path]")) === "No folder selected", "a cancelled chooser picks nothing");
      assert(await page.isDisabled("[data-confirm-delete]"), "still nothing to copy to");
      await page.click('[data-delete-choice="keep"]');
      await t.shot("delete-dialog");
      await page.click("[data-confirm-delete]");
      await page.waitForSelector('[data-toast]:has-text("Bo was removed. Its files were archived and can be recovered.")');
      await page.waitForSelector('[data-agent-row="bo"]', { state: "detached" });
      const listed = await t.daemon.request("GET", "/agents");
      assert(!listed.some((a) => a.slug === "bo"), "the daemon no longer lists Bo");
      const archived = await readdir(path.join(t.dataDir, "archive"));
      assert(archived.some((n) => n.startsWith("bo-")), `the files are archived: ${archived}`);
      assert(!existsSync(path.join(t.dataDir, "agents", "bo")), "the agent's folder is gone");
    },
  },
  {
    name: "deleting the last agent returns to onboarding without a toast",
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ada", "Ada");
      for (const a of await t.daemon.request("GET", "/agents")) {
        if (a.slug !== "ada") await t.daemon.request("DELETE", `/agents/${a.slug}`, { delete_workspace: true });
      }
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector('[data-agent-row="ada"]', { timeout: 20_000 });
      await openGeneralSettings(page, "ada");
      await page.click("[data-delete-agent]");
      await page.waitForSelector("[data-last-agent]");
      await page.click('[data-delete-choice="delete"]');
      await page.click("[data-confirm-delete]");
      await page.waitForSelector('[data-onboarding-step="1"]', { timeout: 20_000 });
      assert(!(await page.$("[data-toast]")), "no toast for the last agent");
      assert((await t.daemon.request("GET", "/agents")).length === 0, "no agent is left");
      assert(!existsSync(path.join(t.dataDir, "agents", "ada")), "its files were deleted");
    },
  },
];
