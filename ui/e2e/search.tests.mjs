// Browser tests of finding and exporting: the find bar over a chat of 1,600
// stored messages reaches a match 1,550 messages back and puts the reader back
// at the end when it closes; the palette searches every conversation as the
// user types and opens a result at its message; a chat exports through the
// shell's save dialog.

import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { checkScreen } from "./axe.mjs";
import { assert, ensureAgent, waitUntil } from "./helpers.mjs";

const TOTAL = 1600;
const FAR = 50;
const NEAR = 1590;

function seeded(n) {
  const start = Date.parse("2026-01-05T09:00:00Z");
  return Array.from({ length: n }, (_, i) => {
    const seq = i + 1;
    const role = seq % 2 ? "user" : "assistant";
    let content = `line ${seq} of a long talk about tides and harbours`;
    if (seq === FAR) content = "where does the cormorant nest in winter?";
    if (seq === NEAR) content = "the cormorant is back on the pier";
    return { message_id: `m-${String(seq).padStart(5, "0")}`, seq, role, content, created_at: new Date(start + seq * 60_000).toISOString(), turn_id: `t-${Math.ceil(seq / 2)}` };
  });
}

/** An agent whose main chat holds TOTAL stored messages, written as the daemon stores them; the daemon then restarts and indexes them. */
async function seedLongChat(t, slug, name) {
  const agents = await t.daemon.request("GET", "/agents");
  if (agents.some((a) => a.slug === slug)) return;
  await t.daemon.request("POST", "/agents", { slug, name, emoji: "🐦" });
  const chats = await t.daemon.request("GET", `/agents/${slug}/chats`);
  const conv = chats.find((c) => c.home).conversation_id;
  const folder = path.join(t.dataDir, "agents", slug, ".quord", "conversations", conv);
  await mkdir(folder, { recursive: true });
  const messages = seeded(TOTAL);
  for (let chunk = 0; chunk * 200 < TOTAL; chunk++) {
    await writeFile(path.join(folder, `${String(chunk).padStart(6, "0")}.json`), JSON.stringify(messages.slice(chunk * 200, chunk * 200 + 200)));
  }
  await t.daemon.restart();
  await waitUntil(async () => (await t.daemon.request("GET", "/search/status")).state === "ready", "the index built");
}

async function openLongChat(t) {
  const { page } = t;
  await seedLongChat(t, "heron", "Heron");
  await ensureAgent(t, "heron", "Heron");
  await page.goto(`${t.origin}/home/`);
  await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
  await page.click(`[data-agent-row="heron"] .agent-row-btn`);
  await page.waitForSelector('[data-composer="agent"] [data-composer-input]:not([disabled])', { timeout: 20_000 });
  await page.waitForSelector(`[data-message-id="m-${String(TOTAL).padStart(5, "0")}"]`, { timeout: 20_000 });
}

/** Where the chat is scrolled, and whether a message is on screen. */
function view(page, id) {
  return page.$eval(
    "[data-chat-view]",
    (el, id) => {
      const box = el.getBoundingClientRect();
      const node = id ? el.querySelector(`[data-message-id="${id}"]`) : null;
      const at = node?.getBoundingClientRect();
      return {
        fromEnd: el.scrollHeight - el.scrollTop - el.clientHeight,
        visible: !!at && at.top < box.bottom && at.bottom > box.top,
        current: node?.getAttribute("data-find-current") === "true",
        marks: globalThis.CSS?.highlights?.get("tamsel-find-current")?.size ?? 0,
      };
    },
    id,
  );
}

const FAR_ID = `m-${String(FAR).padStart(5, "0")}`;
const NEAR_ID = `m-${String(NEAR).padStart(5, "0")}`;

export const TESTS = [
  {
    name: "the find bar reaches a match 1,550 messages back and closing it puts the reader back at the end",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await openLongChat(t);
      await page.click("[data-composer-input]");
      await page.keyboard.press("Control+f");
      await page.waitForSelector("[data-find-bar] [data-find-input]");
      assert(await page.$eval("[data-find-input]", (el) => el === document.activeElement), "the find bar takes the keyboard");
      await page.keyboard.type("cormor");
      await waitUntil(async () => (await page.textContent("[data-find-count]")) === "2 of 2", "2 of 2 for the two cormorants");
      await waitUntil(async () => {
        const at = await view(page, NEAR_ID);
        return at.visible && at.current && at.marks > 0;
      }, "the newest match on screen, marked");

      await page.keyboard.press("Enter");
      await waitUntil(async () => (await page.textContent("[data-find-count]")) === "1 of 2", "1 of 2 after Enter");
      await waitUntil(async () => {
        const at = await view(page, FAR_ID);
        return at.visible && at.current && at.marks > 0;
      }, "the match 1,550 messages back brought into view and marked", 30_000);
      await t.shot("find-far-match");
      await checkScreen(page, "the find bar", { include: "[data-find-bar]" });
      const marked = await page.evaluate(() => {
        const h = globalThis.CSS.highlights.get("tamsel-find-current");
        return [...h].map((r) => r.toString());
      });
      assert(marked.join() === "cormor", `the words are marked where they stand: ${JSON.stringify(marked)}`);
      // Only the match's neighbourhood is in the page, not the 1,550 messages after it.
      const rendered = await page.$$eval("[data-chat-view] [data-message-id]", (nodes) => new Set(nodes.map((n) => n.getAttribute("data-message-id"))).size);
      assert(rendered < 120, `a bounded window around the far match: ${rendered} messages in the page`);

      // Shift+Enter goes back to the newer one; a word nowhere says so.
      await page.keyboard.press("Shift+Enter");
      await waitUntil(async () => (await page.textContent("[data-find-count]")) === "2 of 2", "2 of 2 after Shift+Enter");
      await page.fill("[data-find-input]", "albatross");
      await waitUntil(async () => (await page.textContent("[data-find-count]")) === "No matches", "No matches");

      await page.keyboard.press("Escape");
      await waitUntil(async () => (await page.$("[data-find-bar]")) === null, "the find bar closed");
      assert(await page.$eval("[data-composer-input]", (el) => el === document.activeElement), "the focus is back in the composer");
      await waitUntil(async () => (await view(page, null)).fromEnd < 150, "the reader back at the end of the chat");
      assert((await page.evaluate(() => globalThis.CSS.highlights.get("tamsel-find")?.size ?? 0)) === 0, "no marks left");
    },
  },
  {
    name: "the palette searches every conversation as you type and opens a result at its message",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await openLongChat(t);
      await ensureAgent(t, "wren", "Wren");
      await page.click("[data-composer-input]");
      const modal = await page.evaluate(() => document.querySelector('[aria-modal="true"]')?.outerHTML?.slice(0, 200) ?? null);
      assert(modal === null, `no dialog open: ${modal}`);
      await page.keyboard.press("Control+k");
      await page.waitForSelector("[data-search-palette] [data-search-input]");
      const combobox = await page.$eval("[data-search-input]", (el) => ({
        focused: el === document.activeElement,
        role: el.getAttribute("role"),
        controls: !!document.getElementById(el.getAttribute("aria-controls")),
      }));
      assert(combobox.focused && combobox.role === "combobox" && combobox.controls, `a focused combobox: ${JSON.stringify(combobox)}`);
      await page.keyboard.type("winter cormo");
      await page.waitForSelector(`[data-search-result] mark`);
      const results = await page.$$eval("[data-search-result]", (els) => els.map((e) => ({ text: e.textContent, selected: e.getAttribute("aria-selected") })));
      assert(results.length === 1 && results[0].text.includes("Heron") && results[0].selected === "true", JSON.stringify(results));
      const marks = await page.$$eval("[data-search-result] mark", (els) => els.map((e) => e.textContent));
      assert(marks.join() === "winter,cormo" || marks.join() === "cormo,winter", `the snippet marks the words: ${marks}`);
      // The agent filter narrows to an agent with nothing said.
      await page.selectOption("[data-search-agent]", "wren");
      await waitUntil(async () => (await page.textContent("[data-search-status]")) === "Nothing found", "nothing for Wren");
      await page.selectOption("[data-search-agent]", "");
      await page.waitForSelector(`[data-search-result]`);
      await t.shot("search-palette");
      await checkScreen(page, "the search palette", { include: "[data-search-palette]" });

      await page.keyboard.press("Enter");
      await waitUntil(async () => (await page.$("[data-search-palette]")) === null, "the palette closed");
      await page.waitForSelector("[data-find-bar]");
      await waitUntil(async () => (await page.textContent("[data-find-count]")) === "1 of 1", "the chat opened with its find bar on the result");
      await waitUntil(async () => {
        const at = await view(page, FAR_ID);
        return at.visible && at.current;
      }, "the result's message on screen, marked", 30_000);

      // Escape gives the focus back to where it was when the palette opened.
      await page.keyboard.press("Escape");
      await page.click("[data-composer-input]");
      await page.keyboard.press("Control+k");
      await page.waitForSelector("[data-search-palette]");
      await page.keyboard.press("Escape");
      await waitUntil(async () => (await page.$("[data-search-palette]")) === null, "the palette closed by Escape");
      assert(await page.$eval("[data-composer-input]", (el) => el === document.activeElement), "the focus is back in the composer");
    },
  },
  {
    name: "a room's line found in the palette opens the room at that line, however far back",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "heron", "Heron");
      await ensureAgent(t, "wren", "Wren");
      const group = await t.daemon.request("POST", "/groups", { name: "Harbour crew", members: ["agent:heron", "agent:wren"] });
      const start = Date.parse("2026-02-01T08:00:00Z");
      const lines = Array.from({ length: 300 }, (_, i) => ({
        seq: i + 1,
        sender: i % 2 ? "agent:wren" : "human:you",
        kind: "text",
        body: i === 19 ? "who keeps the lighthouse lamp lit?" : `harbour line ${i + 1}`,
        at: new Date(start + i * 60_000).toISOString(),
      }));
      await writeFile(path.join(t.dataDir, "quord", `room-${group.room_id}.json`), JSON.stringify(lines));
      await t.daemon.restart();
      await waitUntil(async () => (await t.daemon.request("GET", "/search/status")).state === "ready", "the index built");
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      await page.click("[data-open-search]");
      await page.waitForSelector("[data-search-input]");
      await page.keyboard.type("lighthouse");
      await page.waitForSelector(`[data-search-result="${group.room_id}:20"]`);
      await page.keyboard.press("Enter");
      await page.waitForSelector(`[data-room-view="${group.room_id}"]`);
      await waitUntil(
        () =>
          page.evaluate((id) => {
            const root = document.querySelector(`[data-room-view="${id}"]`);
            const line = root?.querySelector('[data-seq="20"]');
            if (!root || !line) return false;
            const a = line.getBoundingClientRect();
            const b = root.getBoundingClientRect();
            return a.top < b.bottom && a.bottom > b.top && line.getAttribute("data-find-current") === "true";
          }, group.room_id),
        "line 20 of 300 on screen and outlined",
      );
    },
  },
  {
    name: "a chat's menu exports it through the save dialog",
    async run(t) {
      const { page } = t;
      await openLongChat(t);
      t.bridge.answerSaveDialog("/home/me/Documents/heron.md");
      await page.click('[data-chat-row] .conv-row-menu');
      await page.click('[role="menu"] button:text-is("Export as Markdown…")');
      await waitUntil(async () => t.bridge.callsOf("dialog:save_file").length === 1, "the save dialog asked for");
      const { args } = t.bridge.callsOf("dialog:save_file")[0];
      assert(args.name.startsWith("Main session ") && args.name.endsWith(".md"), `suggested name: ${args.name}`);
      assert(args.content.startsWith("# Main session\n") && args.content.includes("where does the cormorant nest in winter?"), "the whole chat as Markdown");
      assert(args.content.split("\n## ").length === TOTAL + 1, "every message under its own heading");
      await page.waitForSelector('text="Saved to /home/me/Documents/heron.md"');
    },
  },
];
