// Browser tests of the composer against the stand-in daemon: the command
// menu, steering a running turn, and files that reach the agent's inbox.

import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { assert, openAgent, streamingReplyShows, waitUntil } from "./helpers.mjs";

/** Opens the app on a fresh desk chat of the agent, connected and empty. */
async function openFreshChat(t, slug, name) {
  const { page } = t;
  await openAgent(t, slug, name);
  await waitUntil(async () => (await page.$("[data-connection-banner]")) === null, "the agent is connected", 20_000);
  // A fresh chat keeps earlier tests' turns out of the way.
  await page.fill("[data-composer-input]", "/new");
  await page.press("[data-composer-input]", "Enter");
  await waitUntil(async () => (await page.$$('[data-chat-view] [data-message-role="user"]')).length === 0, "an empty chat");
}

async function finishedReply(page, needle, timeoutMs = 25_000) {
  await page.waitForFunction(
    (n) => {
      const all = [...document.querySelectorAll('[data-chat-view] [data-message-role="assistant"]')];
      return all.some((m) => m.getAttribute("data-streaming") === "false" && m.textContent.includes(n));
    },
    needle,
    { timeout: timeoutMs },
  );
}

/** Waits until an assistant message, streaming or not, shows `needle`. */
async function replyShows(page, needle, timeoutMs) {
  await page.waitForFunction(
    (n) => [...document.querySelectorAll('[data-message-role="assistant"]')].some((m) => m.textContent.includes(n)),
    needle,
    { timeout: timeoutMs },
  );
}

export const TESTS = [
  {
    name: "a slash command picked from the menu with the keyboard",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await openFreshChat(t, "ada", "Ada");
      const box = "[data-composer-input]";
      assert((await page.getAttribute(box, "placeholder")) === "Message Ada... (type / for commands)", "placeholder names the agent");
      await page.click(box);
      await page.keyboard.type("/mo");
      await page.waitForSelector("[data-command-menu]");
      const rows = await page.$$eval("[data-command-row]", (els) => els.map((e) => e.getAttribute("data-command-row")));
      assert(JSON.stringify(rows) === JSON.stringify(["/model", "/model list", "/model status"]), `menu rows: ${rows}`);
      assert((await page.textContent("[data-command-menu]")).includes("↑↓ navigate · Tab select · Enter send · Esc dismiss"), "menu footer");
      await t.shot("command-menu");
      await page.keyboard.press("Enter");
      assert((await page.inputValue(box)) === "/model ", "a command with arguments is filled, not sent");
      await page.fill(box, "");
      await page.keyboard.type("/ver");
      await page.waitForSelector('[data-command-row="/verbose"][aria-selected="true"]');
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-chat-view] [data-message-role="user"]:has-text("/verbose")');
      await page.waitForSelector('[data-chat-view] [data-message-role="system"]:has-text("Work groups")');
      assert((await page.inputValue(box)) === "", "the box is empty after the command");
      await page.keyboard.type("/st");
      await page.waitForSelector('[data-command-row="/stop"][aria-selected="true"]');
      await page.keyboard.press("ArrowDown");
      await page.waitForSelector('[data-command-row="/status"][aria-selected="true"]');
      await page.keyboard.press("ArrowDown");
      await page.waitForSelector('[data-command-row="/stop"][aria-selected="true"]');
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-chat-view] [data-message-role="user"]:has-text("/stop")');
      await finishedReply(page, "Nothing was running");
      await page.keyboard.type("/verbose");
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-chat-view] [data-message-role="system"]:has-text("Work groups on")');
    },
  },
  {
    name: "a message during a long reply steers it, and one after the last step is left for a new turn",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await openFreshChat(t, "ada", "Ada");
      const box = "[data-composer-input]";
      await page.fill(box, "demo slow: tell me about notes");
      await page.press(box, "Enter");
      await streamingReplyShows(page, "Here is a long answer");
      const hint = await page.textContent("[data-composer-hint]");
      assert(hint.startsWith("Enter: the agent reads this at its next step · Ctrl+Enter"), `steering hint: ${hint}`);
      assert(await page.$("[data-composer-stop]"), "Stop shows while the reply streams");
      await page.fill(box, "also mention tea");
      await page.waitForSelector("[data-composer-send]:not([disabled])");
      await page.press(box, "Enter");
      const steered = '[data-chat-view] [data-message-role="user"]:has-text("also mention tea")';
      await page.waitForSelector(steered);
      await page.waitForSelector(`${steered} [data-steer-state="taken"]`, { timeout: 15_000 });
      await t.shot("steer-taken");
      await replyShows(page, "Noted while working", 15_000);
      await page.click("[data-composer-stop]");
      await page.waitForSelector('[data-message-role="system"]:has-text("Generation stopped — message restored to input.")');
      assert((await page.inputValue(box)) === "demo slow: tell me about notes", "the stopped message is back in the empty box");

      // The "answered" demo reads nothing more after it answers: a message then is left for a turn of its own.
      await page.fill(box, "demo answered");
      await page.press(box, "Enter");
      await replyShows(page, "I'll file a summary in the background", 20_000);
      await page.fill(box, "one more thing: tidy the drafts");
      await page.press(box, "Enter");
      const left = '[data-chat-view] [data-message-role="user"]:has-text("one more thing: tidy the drafts")';
      await page.waitForSelector(`${left} [data-steer-state="left"]`, { timeout: 15_000 });
      await finishedReply(page, "one more thing: tidy the drafts");
      await t.shot("steer-left");
    },
  },
  {
    name: "a file sent from the composer reaches the agent's inbox and shows as an attachment",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await openFreshChat(t, "ada", "Ada");
      const box = "[data-composer-input]";
      const content = `inbox check ${Date.now()}`;
      await page.setInputFiles("[data-composer-file-input]", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from(content) });
      await page.waitForSelector('[data-staged-file="notes.txt"]');
      assert(await page.$('[data-staged-file="notes.txt"] [aria-label="Remove notes.txt"][title="Remove attachment"]'), "remove button");
      await page.fill(box, "please read this");
      await t.shot("staged-file");
      await page.press(box, "Enter");
      const sent = '[data-chat-view] [data-message-role="user"]:has-text("please read this")';
      await page.waitForSelector(`${sent} [data-attachment="file"]:has-text("notes.txt")`, { timeout: 15_000 });
      assert(!(await page.$("[data-staged-file]")), "nothing stays staged after sending");
      await finishedReply(page, "I received 1 file: notes.txt");
      const inbox = path.join(t.dataDir, "agents", "ada", "inbox");
      const names = await readdir(inbox);
      const stored = [];
      for (const n of names) if ((await readFile(path.join(inbox, n), "utf8")) === content) stored.push(n);
      assert(stored.length === 1, `the file is in the inbox once: ${names}`);
    },
  },
];
