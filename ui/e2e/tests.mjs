// The browser tests, run in order by run.mjs. Each gets a fresh page of one
// browser profile (local storage persists across tests, as in the app), the
// daemon the suite started, and the recorded bridge.

import { assert, ensureAgent, finishedReply, openAgent, send, sleep, streamingReplyShows, waitUntil } from "./helpers.mjs";

export const TESTS = [
  {
    name: "first run without agents shows onboarding, and an agent leads to the main screen",
    async run(t) {
      const { page } = t;
      const agents = await t.daemon.request("GET", "/agents");
      assert(agents.length === 0, `expected a daemon without agents, found ${agents.length}`);
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector("[data-onboarding]", { timeout: 20_000 });
      await t.shot("first-run-onboarding");
      await ensureAgent(t, "ada", "Ada");
      await page.reload();
      await page.waitForSelector('[data-agent-row="ada"]', { timeout: 20_000 });
      await page.waitForSelector('[data-chat-header] .chat-header-name:text-is("Ada")');
      await page.waitForSelector("[data-chat-empty]", { timeout: 20_000 });
      assert((await page.textContent("[data-chat-empty]")).includes("What should Ada work on?"), "empty chat prompt");
    },
  },
  {
    name: "start-up reaches the main screen and paints the window's theme",
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ada", "Ada");
      await page.emulateMedia({ colorScheme: "dark" });
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector("[data-root-loading], [data-app-frame]");
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      assert((await page.getAttribute("html", "data-theme")) === "vulcan", "dark desktop → vulcan");
      assert(t.bridge.callsOf("backend_health").length >= 1, "asked the shell for the daemon's health");
      await waitUntil(() => t.bridge.callsOf("window:set_background").some((c) => c.args?.color === "#17131a"), "dark window background");
      const themeCalls = t.bridge.callsOf("window:set_theme");
      assert(
        themeCalls.length >= 1 && themeCalls.every((c) => c.args?.theme === null),
        `system appearance hands the window theme back to the desktop: ${JSON.stringify(themeCalls.map((c) => c.args))}`,
      );
      assert((await page.title()) === "Tamsel", "document title");
      assert(
        (await page.getAttribute('meta[name="description"]', "content")) === "Tamsel desktop app for running and chatting with your own AI agents.",
        "document description",
      );
      const drag = await page.$$eval("[data-tamsel-drag-region]", (els) => els.length);
      assert(drag >= 3, "header elements are window drag regions");
      await page.emulateMedia({ colorScheme: "light" });
      await waitUntil(async () => (await page.getAttribute("html", "data-theme")) === "light", "light theme follows the desktop");
      await waitUntil(() => t.bridge.callsOf("window:set_background").some((c) => c.args?.color === "#faf9f7"), "light window background");
      await t.shot("main-screen-day");
      await page.emulateMedia({ colorScheme: "dark" });
    },
  },
  {
    name: "the recovery screen shows the failure and Retry starts over",
    async run(t) {
      const { page } = t;
      t.bridge.forceHealth({
        status: "failed",
        error: "Port 9410 is in use by another program. Quit it, then click Retry.",
        log_tail: ["Traceback (most recent call last):", "OSError: [Errno 98] Address already in use"],
      });
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector("[data-recovery-screen]", { timeout: 20_000 });
      const text = await page.textContent("[data-recovery-screen]");
      assert(text.includes("Tamsel's engine didn't start"), "heading");
      assert(text.includes("Port 9410 is in use by another program."), "the shell's failure text");
      assert((await page.textContent("[data-recovery-tail]")).includes("OSError: [Errno 98] Address already in use"), "the log tail");
      await t.shot("recovery-screen");
      t.bridge.forceHealth(null);
      await page.click("[data-retry]");
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      assert(t.bridge.restarts === 1, `one restart cycle, got ${t.bridge.restarts}`);
    },
  },
  {
    name: "a message gets a streamed reply",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      await send(page, "Hello from the browser test");
      await page.waitForSelector('[data-message-role="user"]:has-text("Hello from the browser test")');
      await page.waitForSelector('[data-message-role="assistant"][data-streaming="true"]', { timeout: 15_000 });
      const reply = await finishedReply(page, "Hello from the browser test");
      assert((await reply.textContent()).includes("You said:"), "the demo engine's reply");
      assert((await page.inputValue("[data-composer-input]")) === "", "the composer is cleared after sending");
      await page.waitForSelector('[data-message-role="assistant"] [data-copy-message]', { state: "attached" });
    },
  },
  {
    name: "tool calls show as a work group that opens to its calls",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      await send(page, "demo tools");
      const reply = await finishedReply(page, "A quick search agrees");
      const groups = await reply.$$("[data-work-group]");
      assert(groups.length >= 1, "at least one work group");
      const labels = await reply.$$eval("[data-work-group] .work-label", (els) => els.map((e) => e.textContent));
      assert(labels.some((l) => l.includes("Read 1 file")), `a group reads a file: ${JSON.stringify(labels)}`);
      const statuses = await reply.$$eval("[data-work-group]", (els) => els.map((e) => e.getAttribute("data-status")));
      assert(statuses.every((s) => s === "done"), `finished groups are done: ${statuses}`);
      const first = await reply.$("[data-work-group] .work-head");
      await first.click();
      await page.waitForSelector('[data-tool-call="Read"] .call-key:has-text("notes/today.md")');
      await t.shot("work-group-open");
    },
  },
  {
    name: "a permission question answered with allow, then with deny",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      await send(page, "demo permission");
      const card = await page.waitForSelector('[data-needs-you="permission"]', { timeout: 15_000 });
      const cardText = await card.textContent();
      assert(cardText.includes("Ada wants to run Bash"), `heading: ${cardText}`);
      assert(cardText.includes("Changes files or runs code"), "the warning badge");
      assert(cardText.includes("ls -la notes"), "the summary");
      assert(cardText.includes("Allowing lets Ada run this command once."), "the allow line");
      await t.shot("permission-card");
      await page.click('[data-needs-you="permission"] [data-decision="once"]');
      await page.waitForSelector('[data-needs-you="permission"]', { state: "detached" });
      await finishedReply(page, "the folder holds today.md and ideas.md");

      await send(page, "demo permission again");
      await page.waitForSelector('[data-needs-you="permission"]', { timeout: 15_000 });
      await page.click('[data-needs-you="permission"] [data-decision="deny"]');
      await page.waitForSelector('[data-needs-you="permission"]', { state: "detached" });
      await finishedReply(page, "Understood, I won't run it.");
    },
  },
  {
    name: "stopping an agent from the header shows its stopped panel, and Re-enable brings the chat back",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      await page.fill("[data-composer-input]", "a draft that must survive");
      await page.click("[data-stop-agent]");
      const dialog = await page.waitForSelector("[data-confirm-dialog]");
      const dialogText = await dialog.textContent();
      assert(dialogText.includes("Stop Ada?"), `confirmation title: ${dialogText}`);
      assert(dialogText.includes("It won't restart on its own."), "confirmation body");
      await page.click("[data-confirm-dialog] [data-confirm]");
      await page.waitForSelector('[data-gate-panel="disabled"]', { timeout: 15_000 });
      const panel = await page.textContent('[data-gate-panel="disabled"]');
      assert(panel.includes("Stopped by you") && panel.includes("You stopped Ada."), `stopped panel: ${panel}`);
      assert((await page.$("[data-chat-view]")) === null, "the panel replaces the chat");
      await page.waitForSelector('[data-composer="agent"].is-disabled [data-composer-send][disabled]');
      assert((await page.inputValue("[data-composer-input]")) === "a draft that must survive", "the draft stays in the composer");
      await waitUntil(async () => (await t.daemon.request("GET", "/agents/ada/status"))?.status !== "running", "the daemon stopped Ada");
      await t.shot("agent-stopped");
      await page.click('[data-gate-panel="disabled"] button:has-text("Re-enable")');
      await page.waitForSelector("[data-chat-view]", { timeout: 20_000 });
      await page.waitForSelector('[data-composer="agent"]:not(.is-disabled) [data-composer-send]:not([disabled])', { timeout: 20_000 });
      await waitUntil(async () => (await t.daemon.request("GET", "/agents/ada/status"))?.status === "running", "Ada runs again");
      await page.fill("[data-composer-input]", "");
    },
  },
  {
    name: "stop during a long reply keeps what arrived and restores the message",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      const asked = "demo slow: tell me everything";
      await send(page, asked);
      await streamingReplyShows(page, "Here is a long answer");
      await t.shot("streaming");
      await page.click("[data-composer-stop]");
      await page.waitForSelector('[data-message-role="system"]:has-text("Generation stopped — message restored to input.")');
      assert((await page.inputValue("[data-composer-input]")) === asked, "the sent text is back in the composer");
      const lastReply = async () =>
        page.$$eval('[data-chat-view] [data-message-role="assistant"]', (els) => {
          const last = els[els.length - 1];
          return { text: last.textContent, streaming: last.getAttribute("data-streaming") };
        });
      const stopped = await lastReply();
      assert(stopped.streaming === "false", "the reply no longer streams");
      assert(stopped.text.includes("Here is a long answer"), "the text that arrived stays");
      await sleep(2000);
      const later = await lastReply();
      assert(later.text === stopped.text, "nothing more arrives after the stop");
      assert(!later.text.includes("Thank you for reading all the way to the end"), "the reply was cut short");
    },
  },
  {
    name: "markdown with an injection attempt renders inert and links leave the app",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      const attack =
        'Check <img src=x onerror="window.__pwned=1"> and [click me](javascript:window.__pwned=2) <script>window.__pwned=3</script> **bold** see https://example.com/docs for more';
      await send(page, attack);
      const reply = await finishedReply(page, "You said:");
      const replyText = await reply.textContent();
      assert(replyText.includes("<img src=x"), `the HTML shows as text: ${replyText}`);
      const chat = await page.$("[data-chat-view]");
      assert((await chat.$$("script")).length === 0, "no script element in the chat");
      assert((await chat.$$('img[src="x"]')).length === 0, "no injected image");
      assert((await chat.$$("[onerror]")).length === 0, "no event handler attributes");
      const clickMe = await reply.$('text="click me"');
      assert(clickMe && (await clickMe.evaluate((el) => el.closest("a") === null)), "the javascript: link is plain text");
      assert((await reply.$$("strong")).length >= 1, "markdown still renders");
      const before = page.url();
      await clickMe.click();
      const link = await reply.$('a[href="https://example.com/docs"]');
      assert(link, "the web address is a link");
      await link.click();
      await waitUntil(() => t.bridge.callsOf("opener:open_url").some((c) => c.args?.url === "https://example.com/docs"), "the link opens outside");
      await sleep(300);
      assert(page.url() === before, "the window stayed on the interface");
      assert((await page.evaluate(() => window.__pwned)) === undefined, "no injected script ran");
      await t.shot("injection-inert");
    },
  },
  {
    name: "a plan, a sub-agent and a request to another agent show as cards",
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ada", "Ada");
      await ensureAgent(t, "bo", "Bo", "📚");
      await openAgent(t, "ada", "Ada");
      await send(page, "demo plan");
      const reply = await finishedReply(page, "the summary is written");
      const plan = await reply.$("[data-plan-card]");
      assert(plan, "a plan card");
      const planText = await plan.textContent();
      assert(planText.includes("Tidy the notes") && planText.includes("3 of 3"), `plan state: ${planText}`);
      assert((await reply.$$("[data-plan-card]")).length === 1, "one plan card for several updates");
      assert(await reply.$('[data-delegation="subagent"]:has-text("Survey the notes folder")'), "a sub-agent card");
      assert(await reply.$('[data-delegation="ask-agent"]'), "a request to another agent");
      await page.click('[data-delegation="subagent"] .delegate-toggle');
      await page.waitForSelector('[data-delegation="subagent"] [data-tool-call="Glob"]');
      await t.shot("plan-and-delegation");
    },
  },
  {
    name: "a reload keeps the transcript",
    async run(t) {
      const { page } = t;
      await openAgent(t, "ada", "Ada");
      const marker = `remember this ${Date.now()}`;
      await send(page, marker);
      await finishedReply(page, marker);
      await page.reload();
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      await page.waitForSelector(`[data-message-role="user"]:has-text("${marker}")`, { timeout: 10_000 });
      await page.waitForSelector(`[data-message-role="assistant"]:has-text("${marker}")`, { timeout: 10_000 });
    },
  },
  {
    name: "dragging an avatar reorders the sidebar and saves the order",
    async run(t) {
      const { page } = t;
      await ensureAgent(t, "ada", "Ada");
      await ensureAgent(t, "bo", "Bo", "📚");
      await page.goto(`${t.origin}/home/`);
      await page.waitForSelector('[data-agent-row="bo"]', { timeout: 20_000 });
      const order = () => page.$$eval("[data-agent-list] [data-agent-row]", (els) => els.map((e) => e.getAttribute("data-agent-row")));
      const before = await order();
      const [first, second] = before;
      const from = await page.$(`[data-agent-row="${second}"] .agent-row-avatar`);
      const to = await page.$(`[data-agent-row="${first}"]`);
      const a = await from.boundingBox();
      const b = await to.boundingBox();
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 - 3, { steps: 2 });
      await page.mouse.move(b.x + 20, b.y + 4, { steps: 6 });
      await page.mouse.up();
      await waitUntil(async () => (await order())[0] === second, "the dragged agent moves up");
      await waitUntil(async () => {
        const listed = await t.daemon.request("GET", "/agents");
        return listed[0]?.slug === second;
      }, "the daemon keeps the new order");
      const header = await page.textContent("[data-chat-header] .chat-header-name");
      assert(header !== null, "the frame is still there");
    },
  },
  {
    name: "page routes answer like the exported app",
    async run(t) {
      const { page } = t;
      await page.goto(`${t.origin}/beings`);
      await page.waitForSelector("[data-agent-avatar]", { timeout: 10_000 });
      await page.goto(`${t.origin}/chat-gallery/`);
      assert((await page.textContent("body")).includes("Not available in this build."), "design preview route");
      await page.goto(`${t.origin}/no/such/page`);
      assert((await page.textContent("body")).includes("404: This page could not be found."), "unknown route");
      await page.goto(`${t.origin}/skills/`);
      await page.waitForURL(`${t.origin}/home/`);
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
    },
  },
];
