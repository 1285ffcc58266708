// Browser tests of the chat view in a real layout: a long chat keeps only what
// is on or near the screen in the page and still scrolls like one transcript,
// and the start-up never shows a placeholder of a state that is not the real one.

import { assert, openAgent, send, waitUntil } from "./helpers.mjs";

const REPLIES = 12;

/** Where the transcript is scrolled, and what of it is in the page. */
async function transcript(page) {
  return page.$eval("[data-chat-view]", (el) => {
    const messages = [...el.querySelectorAll("[data-message]")];
    const view = el.getBoundingClientRect();
    const last = messages.at(-1)?.getBoundingClientRect();
    return {
      inPage: messages.length,
      users: [...el.querySelectorAll('[data-message-role="user"]')].map((m) => m.textContent),
      fromEnd: el.scrollHeight - el.scrollTop - el.clientHeight,
      scrollTop: el.scrollTop,
      lastVisible: !!last && last.top < view.bottom && last.bottom > view.top,
    };
  });
}

/** The id of the newest reply once it has finished (the page holds only some messages, so they are not counted). */
async function lastFinishedReply(page) {
  return page.$$eval('[data-chat-view] [data-message-role="assistant"]', (els) => {
    const last = els.at(-1);
    return last && last.getAttribute("data-streaming") === "false" ? last.getAttribute("data-message-id") : null;
  });
}

export const TESTS = [
  {
    name: "a long chat keeps the screen's worth in the page; scrolling up brings the rest, and Jump to latest leads back",
    timeoutMs: 150_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "wren", "Wren");
      await page.fill("[data-composer-input]", "/new");
      await page.press("[data-composer-input]", "Enter");
      await waitUntil(async () => (await transcript(page)).users.length === 0, "an empty chat");
      for (let i = 1; i <= REPLIES; i++) {
        const before = await lastFinishedReply(page);
        await send(page, `demo tokens 300 (ask ${i})`);
        await waitUntil(async () => {
          const last = await lastFinishedReply(page);
          return last !== null && last !== before;
        }, `reply ${i}`, 30_000);
      }
      // Following the end (the last glide down settles), the chat let go of what lies far above it.
      let now = await waitUntil(async () => {
        const at = await transcript(page);
        return at.fromEnd < 150 && at.lastVisible ? at : null;
      }, "the view at the end of the chat");
      assert(now.inPage < 2 * REPLIES, `only part of the ${2 * REPLIES} messages is in the page: ${now.inPage}`);
      assert(!now.users.some((u) => u.includes("(ask 1)")), "the first ask is not in the page while the reader is at the end");
      assert((await page.$("[data-jump-latest]")) === null, "no Jump to latest at the end");

      // Scrolling up brings older messages in until the first ask is there, without jumping back down.
      for (let round = 0; round < 40; round++) {
        now = await transcript(page);
        if (now.users.some((u) => u.includes("(ask 1)")) && now.scrollTop === 0) break;
        await page.mouse.move(600, 300);
        await page.mouse.wheel(0, -1500);
        await page.waitForTimeout(120);
      }
      now = await transcript(page);
      assert(now.users.some((u) => u.includes("(ask 1)")), `scrolling up reached the first ask: ${JSON.stringify(now.users)}`);
      assert(now.fromEnd > 1000, "the reader stayed up where they scrolled");
      await page.waitForSelector("[data-jump-latest]");
      await t.shot("chat-window-top");

      await page.click("[data-jump-latest]");
      await waitUntil(async () => {
        const at = await transcript(page);
        return at.fromEnd < 150 && at.lastVisible;
      }, "the end of the chat after Jump to latest");
      await waitUntil(async () => (await page.$("[data-jump-latest]")) === null, "Jump to latest gone at the end");

      // Opened again, the chat shows its end at once, with only its last messages in the page.
      await page.reload();
      await page.waitForSelector("[data-chat-view] [data-message]");
      now = await transcript(page);
      assert(now.lastVisible && now.fromEnd < 150, `a reopened chat shows its end: ${JSON.stringify(now)}`);
      assert(now.inPage < 2 * REPLIES, `a reopened chat holds only its last messages: ${now.inPage}`);
    },
  },
  {
    name: "the main chat shows what the daemon holds when the saved copy is gone, and nothing twice when it is not",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "lark", "Lark");
      await send(page, "demo tokens 40 (kept by the daemon)");
      await waitUntil(async () => (await lastFinishedReply(page)) !== null, "the reply");
      const asks = () =>
        page.$$eval('[data-chat-view] [data-message-role="user"]', (els) => els.filter((e) => e.textContent.includes("(kept by the daemon)")).length);
      const replies = () => page.$$eval('[data-chat-view] [data-message-role="assistant"][data-streaming="false"]', (els) => els.length);

      // A new profile, or storage cleared: only the daemon has the chat now.
      await page.evaluate(() => localStorage.clear());
      await page.reload();
      await waitUntil(async () => (await asks()) === 1 && (await replies()) === 1, "the daemon's copy of the chat");

      // With the saved copy back in place, the daemon's copy adds nothing.
      await page.waitForTimeout(1500);
      await page.reload();
      await page.waitForSelector('[data-header-status]:not([data-header-status="disconnected"])');
      await page.waitForTimeout(1500);
      assert((await asks()) === 1, `the question once: ${await asks()}`);
      assert((await replies()) === 1, `the reply once: ${await replies()}`);
    },
  },
  {
    name: "start-up shows no sidebar, header or status that is not the real one",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "wren", "Wren");
      // Every state the page takes from its first script on, as the start-up goes.
      await page.addInitScript(() => {
        const seen = [];
        window.__startStates = seen;
        const note = () => {
          const frame = document.querySelector("[data-app-frame]");
          if (!frame) return;
          const rows = document.querySelectorAll("[data-agent-row]").length;
          const name = document.querySelector("[data-chat-header] .chat-header-name")?.textContent ?? null;
          const status = document.querySelector("[data-header-status]")?.getAttribute("data-header-status") ?? null;
          const key = `${rows}|${name}|${status}`;
          if (seen.at(-1) !== key) seen.push(key);
        };
        new MutationObserver(note).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await page.reload();
      await page.waitForSelector('[data-header-status]:not([data-header-status="disconnected"])');
      await page.waitForTimeout(300);
      const states = await page.evaluate(() => window.__startStates);
      assert(states.length > 0, "the frame was seen");
      const wrong = states.filter((s) => {
        const [rows, name, status] = s.split("|");
        return rows === "0" || name === "Agent" || status === "disconnected";
      });
      assert(wrong.length === 0, `the frame first came with real states only: ${JSON.stringify(states)}`);
    },
  },
  {
    name: "an agent at work: its row says so with the chat, its animations step on one beat, and they rest behind the settings window",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "bea", "Bea");
      await send(page, "demo long 600");
      await page.waitForSelector('[data-work-group][data-status="running"]');
      await page.waitForSelector('[data-agent-row="bea"][data-state="working"]');
      assert(await page.evaluate(() => document.hasFocus()), "the page has the focus, so its animations run");
      const beats = await waitUntil(async () => {
        const all = await page.evaluate(() =>
          document
            .getAnimations()
            .filter((a) => a.effect.getTiming().iterations === Infinity && a.playState === "running")
            .map((a) => ({ name: a.animationName, at: (((a.startTime + a.effect.getTiming().delay) % 400) + 400) % 400 })),
        );
        return all.length >= 4 ? all : null;
      }, "the working pulses and spinners");
      const off = beats.filter((b) => Math.min(b.at, 400 - b.at) > 0.01);
      assert(off.length === 0, `every endless animation steps on the beat: ${JSON.stringify(beats)}`);

      const ringRepeats = () => page.$eval('[data-agent-row="bea"] .busy-ring', (el) => getComputedStyle(el).animationIterationCount);
      assert((await ringRepeats()) === "infinite", "the busy ring pulses");
      await page.click('.foot-btn[title="Settings"]');
      await page.waitForSelector("[data-settings-window]");
      await waitUntil(async () => (await ringRepeats()) === "1", "the ring at rest behind the settings window");
      // A spinner inside the window itself keeps turning.
      const inDialog = await page.$eval("[data-settings-window] [role=dialog]", (dialog) => {
        const spinner = dialog.appendChild(document.createElement("span"));
        spinner.className = "spinner";
        const repeats = getComputedStyle(spinner).animationIterationCount;
        spinner.remove();
        return repeats;
      });
      assert(inDialog === "infinite", `a spinner in the settings window turns: ${inDialog}`);
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-settings-window]", { state: "detached" });
      assert((await ringRepeats()) === "infinite", "the ring pulses again once the window is closed");

      await t.daemon.request("POST", "/agents/bea/cancel-turn", { session_slug: "main" });
      await page.waitForSelector('[data-agent-row="bea"][data-state="idle"]');
    },
  },
];
