// Browser tests of a daemon that dies while the app is open: the daemon is
// killed under an open chat, the recorded bridge plays the shell (it notices
// the end, reports the restart, and starts a new daemon when the test says or
// on Retry), and the app must tell a lost engine from a stopped agent, keep
// everything the user typed, and come back to the same chat.

import { assert, openAgent, send, streamingReplyShows, waitUntil } from "./helpers.mjs";

const STOPPED_LINE = "The engine stopped while Scout was answering; the reply may be incomplete.";
const BOX = '[data-composer="agent"] [data-composer-input]';

const systemLines = (page) =>
  page.$$eval('[data-chat-view] [data-message-role="system"]', (els) => els.map((e) => (e.textContent ?? "").trim()));

/** The newest assistant message once it has finished streaming. */
async function finishedReplies(page) {
  return page.$$eval('[data-chat-view] [data-message-role="assistant"][data-streaming="false"]', (els) => els.length);
}

async function noStartOffer(page) {
  assert((await page.$("[data-gate-panel]")) === null, "a lost engine shows no not-running panel");
  const start = await page.$$eval("button", (els) => els.map((e) => e.textContent ?? "").filter((t) => /^Start /.test(t.trim())));
  assert(start.length === 0, `nothing offers to start the agent while the engine is away: ${JSON.stringify(start)}`);
}

const headerStatus = (page) => page.getAttribute("[data-header-status]", "data-header-status");

/** The open chat's header says it is connected again (its state word, not Reconnecting or Disconnected). */
const chatConnectedAgain = (page) =>
  waitUntil(async () => ["idle", "working", "waiting"].includes(await headerStatus(page)), "the chat connected again", 15_000);

export const TESTS = [
  {
    name: "the daemon killed mid-reply: the turn ends with a clear line, a calm notice, no start offer, and the same chat answers again after the restart with the draft and file kept",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "scout", "Scout");
      t.bridge.supervise(t.daemon);
      await send(page, "demo slow: tell me about notes");
      await streamingReplyShows(page, "Here is a long answer");

      const ended = await t.daemon.kill("SIGKILL");
      assert(ended.signal === "SIGKILL", `the daemon ended by SIGKILL: ${JSON.stringify(ended)}`);
      await page.waitForSelector('[data-engine-notice="restarting"]', { timeout: 10_000 });
      assert(
        (await page.textContent("[data-engine-notice]")).trim() === "Tamsel's engine stopped and is being restarted…",
        "the notice says the engine is being restarted",
      );
      // The running turn ends at once, not after the watchdog's minute.
      await waitUntil(async () => (await systemLines(page)).includes(STOPPED_LINE), "the line that the engine stopped", 10_000);
      assert((await page.$('[data-message-role="assistant"][data-streaming="true"]')) === null, "nothing is left streaming");
      assert((await headerStatus(page)) === "reconnecting", `the header says it reconnects: ${await headerStatus(page)}`);
      await noStartOffer(page);

      // What the user writes while the engine is away stays.
      const draft = "a thought typed while the engine was away";
      await page.fill(BOX, draft);
      await page.setInputFiles("[data-composer-file-input]", { name: "outage.txt", mimeType: "text/plain", buffer: Buffer.from("kept\n") });
      await page.waitForSelector('[data-staged-file="outage.txt"]');
      await t.shot("daemon-death-restarting");
      // The sockets keep trying on their schedule and never decide the agent is not running.
      await page.waitForTimeout(4_000);
      await noStartOffer(page);
      assert((await page.$('[data-engine-notice="restarting"]')) !== null, "the notice stays while the restart is pending");

      const health = t.bridge.callsOf("backend_health").length;
      assert(health >= 1, "the app asked the shell for the daemon's health");
      await t.bridge.restartDaemon();
      await page.waitForSelector("[data-engine-notice]", { state: "detached", timeout: 15_000 });
      await chatConnectedAgain(page);
      assert((await page.inputValue(BOX)) === draft, `the draft is kept: ${JSON.stringify(await page.inputValue(BOX))}`);
      assert((await page.$('[data-staged-file="outage.txt"]')) !== null, "the staged file is kept");
      const lines = await systemLines(page);
      assert(lines.includes(STOPPED_LINE), "the line stays in the chat");
      assert(
        (await page.$$eval('[data-chat-view] [data-message-role="user"]', (els) => els.map((e) => e.textContent ?? ""))).some((x) =>
          x.includes("demo slow: tell me about notes"),
        ),
        "the same chat, with what was said before the outage",
      );

      // The draft goes out with its file and gets its reply in the same chat.
      const before = await finishedReplies(page);
      await page.press(BOX, "Enter");
      await waitUntil(async () => (await finishedReplies(page)) > before, "the reply to the message sent after the restart", 30_000);
      const last = await page.$$eval('[data-chat-view] [data-message-role="user"]', (els) => els.at(-1)?.textContent ?? "");
      assert(last.includes(draft) && last.includes("outage.txt"), `the sent message carries the draft and its file: ${last}`);
      assert((await page.inputValue(BOX)) === "", "the box is empty after sending");
    },
  },
  {
    name: "the shell gives up on the daemon: the recovery screen over the window, Retry brings it back to the app as it was",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "scout", "Scout");
      t.bridge.supervise(t.daemon, { giveUp: true });
      const draft = "kept across the recovery screen";
      await page.fill(BOX, draft);

      await t.daemon.kill("SIGKILL");
      await page.waitForSelector("[data-recovery-over-window] [data-recovery-screen]", { timeout: 10_000 });
      const error = await page.textContent("[data-recovery-error]");
      assert(error.includes("stopped unexpectedly") && error.includes("SIGKILL"), `the shell's failure text is shown: ${error}`);
      assert((await page.$("[data-app-frame]")) !== null, "the app stays underneath");
      await t.shot("daemon-death-recovery-over-window");

      await page.click("[data-recovery-screen] [data-retry]");
      await page.waitForSelector("[data-recovery-over-window]", { state: "detached", timeout: 30_000 });
      assert(t.bridge.restarts >= 1, "Retry asked the shell to restart the daemon");
      await chatConnectedAgain(page);
      assert((await page.inputValue(BOX)) === draft, "the draft is kept");
      await page.fill(BOX, "hello again");
      const before = await finishedReplies(page);
      await page.press(BOX, "Enter");
      await waitUntil(async () => (await finishedReplies(page)) > before, "a reply after Retry", 30_000);
    },
  },
  {
    name: "a daemon that exits cleanly on its own is restarted like a crashed one, and a token it rotated is read again",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "scout", "Scout");
      t.bridge.supervise(t.daemon);
      const oldToken = t.daemon.token;
      const ended = await t.daemon.kill("SIGTERM");
      assert(ended.code === 0, `the daemon exited 0: ${JSON.stringify(ended)}`);
      await page.waitForSelector('[data-engine-notice="restarting"]', { timeout: 10_000 });
      await noStartOffer(page);
      await t.bridge.restartDaemon();
      assert(t.daemon.token !== oldToken, "the new daemon wrote a token of its own");
      await page.waitForSelector("[data-engine-notice]", { state: "detached", timeout: 15_000 });
      await chatConnectedAgain(page);
      const before = await finishedReplies(page);
      await send(page, "are you there?");
      await waitUntil(async () => (await finishedReplies(page)) > before, "a reply with the new token", 30_000);
      assert(t.bridge.callsOf("quord_token").length >= 2, "the token was asked for again");
    },
  },
];
