// Browser tests of the local model server in "AI providers", against the
// daemon suite's fake OpenAI-compatible server (daemon/tests/fake_openai.py,
// started here: it lists its models and answers every chat with "ok"), and of
// what the interface says while nothing real is set up. This module's daemon
// has no Claude Code on its PATH.

import { readFile } from "node:fs/promises";
import path from "node:path";

import { assert, openAgent, send, waitUntil } from "./helpers.mjs";
import { closedPort, startModelServer } from "./modelServers.mjs";

async function openProviders(page) {
  await page.click('.foot-btn[title="Settings"]');
  await page.waitForSelector("[data-settings-window]");
  await page.click('[data-settings-nav="providers"]');
  await page.waitForSelector('[data-settings-window][data-settings-tab="providers"]');
}

const section = '[data-provider-section="local-model"]';

async function closeSettings(page) {
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-settings-window]", { state: "detached" });
}

export const TESTS = [
  {
    name: "local model server: with nothing real set up the header says Demo and replies say they are demo replies; an address that answers nothing says so, then the server's models, a test, every agent on it, and back",
    timeoutMs: 90_000,
    async run(t) {
      const { page } = t;
      const server = await startModelServer();
      try {
        await openAgent(t, "ana", "Ana");
        // Nothing real is set up: the header says so, and Claude Code is not claimed.
        await page.waitForSelector('[data-model-pill]:text-is("◇ Demo")');
        assert(!(await page.$("[data-effort-pill]")), "no Claude effort for an agent the demo engine answers");
        // A demo reply says so, and the chat's first one says where to connect a model.
        await send(page, "hello demo");
        await page.waitForSelector('[data-chat-view] [data-message-role="assistant"][data-streaming="false"] [data-demo-reply]', { timeout: 15_000 });
        assert((await page.textContent("[data-demo-reply]")) === "Demo reply", "the tag's text");
        await send(page, "and again");
        await page.waitForFunction(() => document.querySelectorAll("[data-chat-view] [data-demo-reply]").length === 2, null, { timeout: 15_000 });
        assert((await page.$$("[data-chat-view] [data-demo-note]")).length === 1, "one line under the first demo reply only");
        await t.shot("demo-reply");
        await page.click("[data-demo-connect]");
        await page.waitForSelector('[data-settings-window][data-settings-tab="providers"]');
        await page.waitForSelector('[data-provider-section="claude-account"] [data-claude-installed="false"]');
        // Nothing real is connected, and the card says so instead of "Connected".
        await page.waitForSelector('[data-provider-status="demo"]:has-text("No model connected")');
        assert(
          (await page.textContent('[data-provider-section="claude-account"]')).includes("Tamsel couldn't find the Claude Code CLI on this machine."),
          "the Claude account says Claude Code is not installed",
        );
        assert(!(await page.$("[data-claude-sign-out]")), "no sign-out of an account that is not there");
        await page.waitForSelector(`${section} [data-local-address]`);
        assert((await page.inputValue(`${section} [data-local-address]`)) === "http://127.0.0.1:8080/v1", "the usual local address is offered");
        assert(await page.isDisabled(`${section} [data-local-use]`), "nothing to use before an address and a model");

        // An address where nothing listens: the reason, in plain words, where the models would be.
        const nowhere = `http://127.0.0.1:${await closedPort()}/v1`;
        await page.fill(`${section} [data-local-address]`, nowhere);
        await page.click(`${section} [data-local-save]`);
        await page.waitForSelector(`${section} [data-local-models-error]`);
        const reason = await page.textContent(`${section} [data-local-models-error]`);
        assert(reason.includes(`Can't reach the model server at ${nowhere}`), `the reason: ${reason}`);

        // The fake server with a key: the key goes in once and never comes back.
        await page.fill(`${section} [data-local-address]`, server.baseUrl);
        await page.fill(`${section} [data-local-key]`, "sk-local-e2e-secret");
        await page.press(`${section} [data-local-key]`, "Enter");
        await page.waitForSelector(`${section} [data-local-key-stored]`);
        assert((await page.inputValue(`${section} [data-local-key]`)) === "", "the key field is empty once saved");
        await page.waitForFunction(
          (sel) => [...document.querySelectorAll(`${sel} [data-local-model] option`)].map((o) => o.value).join(",") === ",local-7b,local-13b",
          section,
        );
        const settings = await t.daemon.request("GET", "/local-model");
        assert(settings.key_set === true && !JSON.stringify(settings).includes("sk-local-e2e-secret"), "the daemon keeps the key and never returns it");
        const secrets = JSON.parse(await readFile(path.join(t.dataDir, "auth", "secrets.json"), "utf8"));
        assert(secrets.LOCAL_MODEL_API_KEY?.value === "sk-local-e2e-secret", "the key is stored as a secret");
        assert(!(await page.content()).includes("sk-local-e2e-secret"), "the page never shows the key again");

        await page.selectOption(`${section} [data-local-model]`, "local-13b");
        await waitUntil(async () => (await t.daemon.request("GET", "/local-model")).model === "local-13b", "the chosen model is saved");
        await page.click(`${section} [data-local-test]`);
        await page.waitForSelector(`${section} [data-local-test-result="ok"]`);
        const answer = await page.textContent(`${section} [data-local-test-result]`);
        assert(/^local-13b answered in \d+ ms: “ok”$/.test(answer), `the test's answer: ${answer}`);
        await t.shot("local-model-section");

        await page.click(`${section} [data-local-use]`);
        await page.waitForSelector(`${section} [data-local-message]:has-text("Every agent now runs on local-13b.")`);
        await page.waitForSelector(`${section} [data-local-active]`);
        await page.waitForSelector('[data-provider-status="fine"]:has-text("Replies come from local-13b on your local model server.")', { timeout: 10_000 });
        const agents = await t.daemon.request("GET", "/agents");
        const ana = agents.find((a) => a.slug === "ana");
        assert(ana?.runs_on?.provider === "local_server" && ana.runs_on.model === "local-13b", `where Ana runs: ${JSON.stringify(ana?.runs_on)}`);

        // The header names the local model, and the reply is the server's.
        await closeSettings(page);
        await page.waitForSelector('[data-model-pill]:text-is("◇ local-13b")', { timeout: 10_000 });
        assert(!(await page.$("[data-effort-pill]")), "no Claude effort for an agent on the local server");
        await send(page, "hello local model");
        await page.waitForFunction(
          () => {
            const all = [...document.querySelectorAll('[data-chat-view] [data-message-role="assistant"]')];
            const last = all[all.length - 1];
            return last && last.getAttribute("data-streaming") === "false" && last.textContent.includes("ok") && !last.textContent.includes("You said");
          },
          null,
          { timeout: 15_000 },
        );
        assert((await page.$$("[data-chat-view] [data-demo-reply]")).length === 2, "the server's reply wears no demo tag");
        const latest = await t.daemon.request("GET", "/agents/ana/turns/latest");
        assert(latest?.result?.response === "ok" && latest.result.demo !== true, `the turn the server answered: ${JSON.stringify(latest?.result)}`);

        await openProviders(page);
        await page.click(`${section} [data-local-release]`);
        await page.waitForSelector(`${section} [data-local-message]:has-text("Agents are back on their own providers.")`);
        assert((await t.daemon.request("GET", "/local-model")).active === false, "the daemon let the server go");
        await closeSettings(page);
        await page.waitForSelector('[data-model-pill]:text-is("◇ Demo")', { timeout: 10_000 });
      } finally {
        await server.stop();
      }
    },
  },
];
