// Browser tests of the conversations column against the stand-in daemon:
// renaming, archiving, reading and deleting a chat; a routine from the
// agent's cron file run by hand with its report; turned-away senders.

import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { assert, openAgent, send, waitUntil } from "./helpers.mjs";

const column = "[data-conversations]";

/** A fresh desk chat with one exchange in it, listed in the column; returns its row id. */
async function chatWithOneExchange(t, text) {
  const { page } = t;
  // A new conversation starts only from a chat that has something in it.
  if (await page.$("[data-chat-empty]")) {
    await send(page, "hello");
    await page.waitForSelector(`[data-chat-view] [data-message-role="assistant"][data-streaming="false"]`, { timeout: 30_000 });
  }
  const before = new Set(await page.$$eval("[data-chat-row]", (els) => els.map((e) => e.getAttribute("data-chat-row"))));
  await page.click("[data-new-conversation]");
  await page.waitForSelector("[data-chat-empty]");
  await send(page, text);
  await page.waitForSelector(`[data-chat-view] [data-message-role="assistant"][data-streaming="false"]`, { timeout: 30_000 });
  return waitUntil(
    async () => (await page.$$eval("[data-chat-row]", (els) => els.map((e) => e.getAttribute("data-chat-row")))).find((id) => !before.has(id)),
    "the new chat in the column",
  );
}

async function chatMenu(page, id, item) {
  await page.click(`[data-chat-row="${id}"] [aria-label="Chat options"]`);
  await page.click(`[data-menu] button:has-text("${item}")`);
}

export const TESTS = [
  {
    name: "a chat renamed, archived, read and deleted from the conversations column",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "cora", "Cora");
      await page.waitForSelector(`${column} [data-chat-row]`, { timeout: 20_000 });
      assert((await page.textContent(`${column} .conv-head-agent`)) === "Cora", "the column names the agent");
      const id = await chatWithOneExchange(t, "please remember the blue notebook");

      await chatMenu(page, id, "Rename");
      await page.fill("[data-chat-rename]", "Notebook plans");
      await page.press("[data-chat-rename]", "Enter");
      await page.waitForSelector(`[data-chat-row="${id}"] .conv-row-title:text-is("Notebook plans")`);
      const listed = (await t.daemon.request("GET", "/agents/cora/chats")).find((c) => c.id === id);
      assert(listed.title === "Notebook plans" && listed.renamed === true, "the daemon has the new name");

      await chatMenu(page, id, "Archive");
      await page.waitForSelector(`[data-chat-row="${id}"]`, { state: "detached", timeout: 10_000 });
      // The chat that was on screen moved to a new, empty chat.
      await page.waitForSelector('[data-chat-empty]');
      await page.click("[data-toggle-archived]");
      await page.click(`[data-chat-row="${id}"] .conv-row-btn`);
      await page.waitForSelector('[data-read-only="archived"]');
      assert((await page.textContent("[data-read-only-header]")).includes("Desktop · Notebook plans"), "the archived chat's heading");
      await page.waitForSelector('[data-read-only] [data-message-role="user"]:has-text("please remember the blue notebook")');
      assert((await page.textContent('[data-read-only] [data-message-role="user"] .msg-label')) === "You", "the user is You");
      assert((await page.$("[data-composer]")) === null, "a read-only chat has no composer");

      await chatMenu(page, id, "Delete");
      await page.waitForSelector('.conv-confirm:has-text("This erases the whole conversation for good. Cora keeps anything it saved to its memory files.")');
      await page.click("[data-confirm-delete]");
      await page.waitForSelector(`[data-chat-row="${id}"]`, { state: "detached", timeout: 10_000 });
      await page.waitForSelector('[data-read-only="archived"]', { state: "detached" });
      const chats = await t.daemon.request("GET", "/agents/cora/chats");
      assert(!chats.some((c) => c.id === id), "the daemon no longer lists the chat");
    },
  },
  {
    name: "a routine from the agent's cron file runs by hand and its report shows the run",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "cora", "Cora");
      const folder = path.join(t.dataDir, "agents", "cora");
      await writeFile(
        path.join(folder, "cron.yaml"),
        "- name: morning-brief\n  schedule: '30 7 * * 1-5'\n  timezone: UTC\n  prompt: Give me a short morning brief.\n  description: Weekday summary\n",
      );
      await page.waitForSelector('[data-group-head="scheduled"]', { timeout: 20_000 });
      if ((await page.getAttribute('[data-group-head="scheduled"]', "aria-expanded")) === "false") await page.click('[data-group-head="scheduled"]');
      await page.click('[data-routine-row="morning-brief"] .conv-row-btn');
      await page.waitForSelector('[data-routine-report="morning-brief"]');
      const eyebrow = await page.textContent(".ro-eyebrow");
      assert(/^Routine · Weekdays at 07:30( UTC)?$/.test(eyebrow), `the schedule in words: ${eyebrow}`);
      await page.waitForSelector("text=No runs on record yet.");
      await page.click("[data-run-now]");
      await page.waitForSelector("[data-run]", { timeout: 30_000 });
      await page.waitForSelector('.ro-run-steps:has-text("1 of 1")');
      const outcome = await page.textContent("[data-run] b");
      assert(["Reported back", "Nothing to report"].includes(outcome), `the run's outcome: ${outcome}`);
      assert((await page.textContent(".ro-about")).includes("1 run: "), "the run is on record");
      await page.click("[data-show-transcript]");
      await page.waitForSelector('[data-read-only="run"] [data-message-role="user"]:has-text("Give me a short morning brief.")', { timeout: 15_000 });
      assert((await page.textContent('[data-read-only="run"] [data-message-role="user"] .msg-label')) === "The routine's instruction", "the instruction is labelled");
      await page.click('button:has-text("Back to the report")');
      await page.waitForSelector('[data-routine-report="morning-brief"]');
      await page.waitForSelector('[data-routine-row="morning-brief"] .conv-pip');
    },
  },
  {
    name: "the header's Conversations control reopens the column, and shows it over a narrow window",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "cora", "Cora");
      await page.waitForSelector('[data-conversations="side"]');
      assert((await page.$('[data-chat-header] [aria-label="Conversations"]')) === null, "no control while the column is open");
      await page.click('[aria-label="Collapse conversations"]');
      await page.waitForSelector('[data-conversations="side"]', { state: "detached" });
      await page.click('[data-chat-header] [aria-label="Conversations"]');
      await page.waitForSelector('[data-conversations="side"]');
      await page.setViewportSize({ width: 700, height: 750 });
      try {
        await page.waitForSelector('[data-conversations="side"]', { state: "detached" });
        await page.click('[data-chat-header] [aria-label="Conversations"]');
        await page.waitForSelector('[data-conversations="overlay"]');
        await t.shot("conversations-overlay");
        await page.click('[data-conversations="overlay"] [data-chat-row] .conv-row-btn');
        await page.waitForSelector('[data-conversations="overlay"]', { state: "detached" });
        await page.click('[data-chat-header] [aria-label="Conversations"]');
        await page.click('[aria-label="Close conversations"]');
        await page.waitForSelector('[data-conversations="overlay"]', { state: "detached" });
      } finally {
        await page.setViewportSize({ width: 1100, height: 750 });
      }
    },
  },
  {
    name: "a turned-away sender is allowed and a group dismissed",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "cora", "Cora");
      const state = path.join(t.dataDir, "agents", "cora", ".quord");
      await mkdir(state, { recursive: true });
      const now = Math.floor(Date.now() / 1000);
      await writeFile(
        path.join(state, "turned_away.json"),
        JSON.stringify({
          entries: [
            { key: "+15550100", kind: "person", channel: "whatsapp", name: "Dana", last_seen: now - 300, preview: "are you there?", can_allow: true },
            { key: "group:120363", kind: "group", channel: "whatsapp", subject: "Book club", last_sender: "Eli", last_seen: now - 60, can_allow: false },
          ],
        }),
      );
      await page.waitForSelector('[data-turned-away]:has-text("Turned away · 2")', { timeout: 15_000 });
      assert((await page.textContent('[data-turned-away-entry="+15550100"]')).includes("WhatsApp · “are you there?”"), "the sender's quoted preview");
      assert((await page.textContent('[data-turned-away-entry="group:120363"]')).includes("Last message from Eli"), "the group's last sender");
      await page.click('[data-turned-away-entry="+15550100"] button:has-text("Allow")');
      await page.waitForSelector('[data-turned-away-entry="+15550100"]', { state: "detached" });
      const whatsapp = (await t.daemon.request("GET", "/agents/cora/config")).whatsapp ?? {};
      assert((whatsapp.paired_senders ?? []).includes("+15550100"), `the sender is allowed: ${JSON.stringify(whatsapp)}`);
      await page.click('[data-turned-away-entry="group:120363"] button:has-text("Dismiss")');
      await waitUntil(async () => (await page.$("[data-turned-away]")) === null, "the section hides when nothing is left");
      const left = await t.daemon.request("GET", "/agents/cora/turned-away");
      assert(left.entries.length === 0, "the daemon has nothing left");
    },
  },
];
