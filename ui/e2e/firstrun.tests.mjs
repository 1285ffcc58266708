// Browser tests of a newcomer's first run against a daemon with nothing real set
// up: no Claude Code on its PATH, no played accounts, and model servers only
// where a test puts them (the daemon is started again with the ports to look
// at). Every way to a model is offered as a card; a local server is found by
// itself; "Continue without a model" reaches a demo reply that says so once.

import { assert, send, waitUntil } from "./helpers.mjs";
import { LOCKED_KEY, startModelServer, startOddServer } from "./modelServers.mjs";

const WELCOME =
  "Tamsel runs AI agents locally on your machine, powered by your Claude subscription, a model server on this computer, or an OpenRouter key. Your agents, your hardware, your data.";
const local = '[data-way="local"]';

/** From the first screen to the model step with the keyboard: "Get Started" has the focus. */
async function toModelStep(t) {
  const { page } = t;
  await page.goto(`${t.origin}/home/`);
  await page.waitForSelector('[data-onboarding-step="1"]', { timeout: 20_000 });
  assert((await page.textContent(".ob-welcome .ob-lead")) === WELCOME, "the welcome names the ways that exist");
  await page.waitForFunction(() => document.activeElement?.hasAttribute("data-onboarding-start"));
  await page.keyboard.press("Enter");
  await page.waitForSelector("[data-model-ways]");
}

async function ways(page) {
  return page.$$eval("[data-way]", (els) => els.map((e) => e.getAttribute("data-way")));
}

/** Names the first agent on step 3 and opens its chat from step 4. */
async function createFirstAgent(page, name) {
  await page.waitForSelector('[data-onboarding-step="3"] [data-identity-form]');
  await page.fill("[data-agent-name-input]", name);
  await page.keyboard.press("Enter");
  await page.waitForSelector('[data-onboarding-step="4"]', { timeout: 20_000 });
  await page.click("[data-open-chat]");
  await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
}

/** Waits for the chat's last reply to be whole: a demo reply ("demo"), or the model server's "ok" ("model"). */
async function lastReplyDone(page, from) {
  await page
    .waitForFunction(
      (kind) => {
        const all = [...document.querySelectorAll('[data-chat-view] [data-message-role="assistant"]')];
        const last = all[all.length - 1];
        if (!last || last.getAttribute("data-streaming") !== "false") return false;
        const demo = !!last.querySelector("[data-demo-reply]");
        return kind === "demo" ? demo : !demo && last.textContent.includes("ok");
      },
      from,
      { timeout: 20_000 },
    )
    .catch(() => {
      throw new Error(`no finished ${from} reply`);
    });
}

/** Leaves the daemon as a newcomer's: no agents, no local server in use. */
async function forgetEverything(t) {
  for (const a of await t.daemon.request("GET", "/agents")) await t.daemon.request("DELETE", `/agents/${a.slug}`, { delete_workspace: true });
  await t.daemon.request("POST", "/local-model/release");
}

export const TESTS = [
  {
    name: "first run: a newcomer is offered every way in order and goes on without a model to demo replies that say so once",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      await toModelStep(t);
      assert((await page.textContent("[data-onboarding]")).includes("Connect your model"), "the step's title");
      assert((await ways(page)).join(",") === "claude-code,local,openrouter", `the ways, in order: ${await ways(page)}`);
      assert(!(await page.$("[data-runtime-choice]")), "no runtime to choose between: nothing played is offered");
      await page.waitForSelector('[data-way="claude-code"] [data-claude-install-button]');
      await page.waitForSelector(`${local} [data-local-none]`);
      assert(await page.$(`${local} [data-local-address]`), "nothing found: the address field stays");
      assert(await page.$(`${local} [data-local-test]`), "and Test connection");

      // OpenRouter's key entry without Claude Code; a refused key says why and stays.
      await page.click('[data-way="openrouter"] [data-openrouter-toggle]');
      await page.fill('[data-way="openrouter"] [data-openrouter-key]', "sk-not-openrouter");
      await page.click('[data-way="openrouter"] [data-openrouter-save]');
      await page.waitForSelector('[data-way="openrouter"] [role="alert"]:has-text("That doesn\'t look like an OpenRouter key.")');
      assert((await page.inputValue('[data-way="openrouter"] [data-openrouter-key]')) === "sk-not-openrouter", "the refused key stays");
      await t.shot("firstrun-ways");

      await page.click("[data-continue-without-model]");
      await createFirstAgent(page, "Ada");
      await lastReplyDone(page, "demo");
      await send(page, "hello there");
      await waitUntil(async () => (await page.$$("[data-chat-view] [data-demo-reply]")).length === 2, "a second demo reply");
      const notes = await page.$$eval("[data-chat-view] [data-demo-note]", (els) => els.map((e) => e.textContent));
      assert(
        notes.length === 1 && notes[0] === "This agent's replies are demo replies until a model is connected. Connect a model in AI providers",
        `one calm note: ${JSON.stringify(notes)}`,
      );
      await t.shot("firstrun-demo-reply");
      await page.click("[data-demo-connect]");
      await page.waitForSelector('[data-provider-status="demo"]:has-text("No model connected")');
      await forgetEverything(t);
    },
  },
  {
    name: "first run: one model server is found, then two in the order of the ports; Use this server and the greeting comes from it",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      const first = await startModelServer("local-7b,local-13b");
      const second = await startModelServer("tiny-1b");
      try {
        await t.daemon.restart({ QUORD_LOCAL_SERVER_PORTS: String(first.port) });
        await toModelStep(t);
        await page.waitForSelector(`${local} [data-local-server]`);
        assert(
          (await page.$$eval(`${local} [data-local-server]`, (els) => els.map((e) => e.querySelector(".lm-found-line").textContent))).join("|") ===
            `Found a model server at ${first.baseUrl} with 2 models.`,
          "one server, as found",
        );
        assert(!(await page.$(`${local} [data-local-address]`)), "a usable server found: the address form waits until asked for");

        await t.daemon.restart({ QUORD_LOCAL_SERVER_PORTS: `${second.port},${first.port}` });
        await toModelStep(t);
        await waitUntil(async () => (await page.$$(`${local} [data-local-server]`)).length === 2, "two servers");
        const listed = await page.$$eval(`${local} [data-local-server]`, (els) => els.map((e) => e.getAttribute("data-local-server")));
        assert(listed.join(",") === `${second.baseUrl},${first.baseUrl}`, `in the order of the ports: ${listed}`);
        const server = `${local} [data-local-server="${first.baseUrl}"]`;
        await page.selectOption(`${server} [data-local-found-model]`, "local-13b");
        await t.shot("firstrun-found-servers");
        await page.click(`${server} [data-local-use-found]`);

        await createFirstAgent(page, "Bo");
        await lastReplyDone(page, "model");
        assert(!(await page.$("[data-chat-view] [data-demo-note]")), "no demo note for a real reply");
        const settings = await t.daemon.request("GET", "/local-model");
        assert(settings.base_url === first.baseUrl && settings.model === "local-13b" && settings.active, `saved: ${JSON.stringify(settings)}`);
        const agents = await t.daemon.request("GET", "/agents");
        assert(agents[0]?.runs_on?.provider === "local_server", `Bo runs on the server: ${JSON.stringify(agents[0]?.runs_on)}`);
        await forgetEverything(t);
      } finally {
        await first.stop();
        await second.stop();
      }
    },
  },
  {
    name: "first run: a web page, a port that never answers and a server that wants a key; none slows the step",
    timeoutMs: 60_000,
    async run(t) {
      const { page } = t;
      const silent = await startOddServer("silent");
      const pageServer = await startOddServer("page");
      const locked = await startOddServer("locked");
      try {
        await t.daemon.restart({ QUORD_LOCAL_SERVER_PORTS: `${silent.port},${pageServer.port},${locked.port}` });
        await toModelStep(t);
        // While the look waits for the silent port, every other way is there and usable.
        await page.waitForSelector(`${local} [data-local-looking]`, { timeout: 2_000 });
        assert(await page.isEnabled("[data-continue-without-model]"), "Continue without a model does not wait for the look");
        assert(await page.isEnabled('[data-way="openrouter"] [data-openrouter-toggle]'), "nor does OpenRouter");
        await page.waitForSelector(`${local} [data-local-found]:not([data-local-found="looking"])`, { timeout: 10_000 });

        const servers = await page.$$eval(`${local} [data-local-server]`, (els) => els.map((e) => e.getAttribute("data-local-server")));
        assert(servers.join(",") === locked.baseUrl, `only the server that wants a key is listed: ${servers}`);
        const others = await page.$$eval(`${local} [data-local-other]`, (els) => els.map((e) => e.textContent));
        assert(
          others.join("|") ===
            [`127.0.0.1:${silent.port} did not answer within 1 s, so it isn't used.`, `127.0.0.1:${pageServer.port} answers, but not as a model server.`].join("|"),
          `what else answered: ${JSON.stringify(others)}`,
        );
        const row = `${local} [data-local-server="${locked.baseUrl}"]`;
        assert((await page.textContent(row)).includes("It needs a key."), "the server is listed as needing a key");
        await page.fill(`${row} [data-local-found-key]`, "sk-wrong-key");
        await page.click(`${row} [data-local-check-key]`);
        await page.waitForSelector(`${row} [data-local-found-error]:has-text("refused the API key")`);
        assert((await page.inputValue(`${row} [data-local-found-key]`)) === "sk-wrong-key", "a refused key stays to be corrected");
        await page.fill(`${row} [data-local-found-key]`, LOCKED_KEY);
        await page.click(`${row} [data-local-check-key]`);
        await page.waitForSelector(`${row} [data-local-found-model]`);
        assert((await page.inputValue(`${row} [data-local-found-model]`)) === "locked-model", "its model, listed with the key");
        await t.shot("firstrun-odd-servers");
        const settings = await t.daemon.request("GET", "/local-model");
        assert(settings.base_url !== locked.baseUrl && !settings.key_set, `looking and checking a key saved nothing: ${JSON.stringify(settings)}`);
      } finally {
        await silent.stop();
        await pageServer.stop();
        await locked.stop();
      }
    },
  },
];
