// Browser tests of Tamsel's own update: a release published in the daemon's
// feed (written here), the banner and the "Updates" block, the question while
// an agent works, the app's hand-over that this platform's shell refuses, and
// the daemon's own hand-over to an installer helper (a script written here)
// through "Restarting to update…" to the new installed version.

import { chmod, readFile, writeFile, mkdir } from "node:fs/promises";
import path from "node:path";

import { APP_VERSION } from "./bridge.mjs";
import { assert, openAgent, openSettingsTab, send, streamingReplyShows, waitUntil } from "./helpers.mjs";

/** The release published here: the installed version (the repository's VERSION) with the next patch number. */
const VERSION = APP_VERSION.replace(/\d+$/, (patch) => String(Number(patch) + 1));
const banner = "[data-update-banner]";

/** Publishes VERSION in the daemon's feed and waits until its (played) download is ready. */
async function publish(t) {
  await mkdir(path.join(t.dataDir, "update"), { recursive: true });
  await writeFile(path.join(t.dataDir, "update", "feed.json"), JSON.stringify({ version: VERSION, notes_url: "https://example.com/tamsel/notes" }));
  await t.daemon.request("POST", "/system/update/check");
  return waitUntil(
    async () => {
      const state = await t.daemon.request("GET", "/system/update");
      return state.download?.state === "ready" && state.download.version === VERSION ? state : null;
    },
    "the release downloaded",
    20_000,
  );
}

export const TESTS = [
  {
    name: "update: a published release shows in the banner and the Updates block; a working agent is asked about; the shell refuses the app's hand-over and the job is cancelled",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      // A feed whose version is no version publishes nothing.
      await mkdir(path.join(t.dataDir, "update"), { recursive: true });
      await writeFile(path.join(t.dataDir, "update", "feed.json"), JSON.stringify({ version: "latest and greatest" }));
      const unreadable = await t.daemon.request("POST", "/system/update/check");
      assert(unreadable.state === "unknown" && unreadable.reason === "feed_unreadable", `a bad feed: ${JSON.stringify(unreadable)}`);

      const state = await publish(t);
      assert(state.state === "available" && state.installed === APP_VERSION && state.simulated === true, `published: ${JSON.stringify(state)}`);
      await openAgent(t, "ana", "Ana");
      await page.waitForSelector(`${banner}[data-update-banner="ready"]:has-text("Tamsel ${VERSION} is ready.")`, { timeout: 15_000 });
      assert(await page.$(`${banner} [data-simulated]`), "the banner says the release is played");

      await openSettingsTab(page, "system");
      await page.waitForSelector(`[data-update-status]:has-text("Tamsel ${VERSION} is ready.")`);
      assert(await page.$('[data-tamsel-updates] [data-update-notes]:text-is("What\'s new")'), "What's new links the notes");
      assert(await page.$("[data-tamsel-updates] [data-update-restart]"), "the block offers Restart to update");
      assert((await page.textContent("[data-update-checked]")).startsWith("Last checked: "), "when it was checked");
      await t.shot("updates-block-ready");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-settings-window]", { state: "detached" });

      // Ana is busy: the question comes, "Not now" leaves everything as it was.
      await send(page, "demo slow: tell me about planning");
      await streamingReplyShows(page, "Here is a long answer");
      await page.click(`${banner} [data-update-restart]`);
      const question = await page.waitForSelector('[data-confirm-dialog]:has-text("Some agents are still working")');
      const body = await question.textContent();
      assert(body.includes("Still working: Ana. Restarting now stops what they're doing. What you already sent them is kept."), `the question: ${body}`);
      await t.shot("update-busy-question");
      await page.click('[data-confirm-dialog] button:text-is("Not now")');
      await page.waitForSelector("[data-confirm-dialog]", { state: "detached" });
      assert(!(await page.isDisabled(`${banner} [data-update-restart]`)), "Restart to update is offered again");
      assert((await t.daemon.request("GET", "/system/update")).job === null, "no job was started");

      await page.click(`${banner} [data-update-restart]`);
      await page.click('[data-confirm-dialog] button:text-is("Restart anyway")');
      await page.waitForSelector(`${banner} [role="status"]:has-text("Backing up your agents…")`, { timeout: 10_000 });
      assert(await page.isDisabled(`${banner} [data-update-restart]`), "disabled while it runs");
      await page.waitForSelector(`${banner} [role="alert"]:has-text("Couldn't start the update. Nothing was changed.")`, { timeout: 30_000 });
      await t.shot("update-refused-by-shell");
      const handOvers = t.bridge.callsOf("install_update");
      assert(handOvers.length === 1 && handOvers[0].args?.version === VERSION, `the shell was asked once: ${JSON.stringify(handOvers)}`);
      const after = await t.daemon.request("GET", "/system/update");
      assert(after.job?.state === "cancelled", `the job is cancelled: ${JSON.stringify(after.job)}`);
      assert(after.installed === APP_VERSION && after.last_result === null, `nothing changed: ${JSON.stringify(after)}`);
      await page.click("[data-composer-stop]");
    },
  },
  {
    name: "update: the daemon's installer helper takes the release; the app restarts to update and sees the new version",
    timeoutMs: 120_000,
    async run(t) {
      const { page } = t;
      const helper = path.join(t.dataDir, "..", "tamsel-installer.sh");
      const args = path.join(t.dataDir, "..", "installer-args.txt");
      await writeFile(helper, `#!/bin/sh\nprintf '%s\\n' "$1" "$2" > '${args}'\nsleep 3\nexit 0\n`);
      await chmod(helper, 0o755);
      await t.daemon.restart({ QUORD_UPDATE_HANDOVER: "quord", QUORD_UPDATE_HELPER: helper });
      await publish(t);

      await openAgent(t, "ana", "Ana");
      await page.waitForSelector(`${banner}[data-update-banner="ready"]`, { timeout: 15_000 });
      await openSettingsTab(page, "system");
      await page.click("[data-tamsel-updates] [data-update-restart]");
      await page.waitForSelector('[data-tamsel-updates] [data-update-phase]:has-text("Restarting to update…")', { timeout: 20_000 });
      assert(await page.isDisabled(`${banner} [data-update-restart]`), "the banner's button is disabled while the block's flow runs");
      await t.shot("update-restarting");
      await page.waitForSelector(`[data-update-outcome]:has-text("Tamsel updated to ${VERSION}.")`, { timeout: 30_000 });
      await page.waitForSelector('[data-update-status]:text-is("You\'re up to date.")');
      await page.keyboard.press("Escape");
      await page.waitForSelector(`${banner}[data-update-banner="outcome"]:has-text("Tamsel updated to ${VERSION}.")`);
      await t.shot("update-done");

      const [version, packageFile] = (await readFile(args, "utf8")).trim().split("\n");
      assert(version === VERSION && packageFile.endsWith(`tamsel-${VERSION}.json`), `the helper's arguments: ${version} ${packageFile}`);
      const state = await t.daemon.request("GET", "/system/update");
      assert(state.installed === VERSION && state.state === "up_to_date" && state.last_result?.state === "done", `after: ${JSON.stringify(state)}`);

      // Dismissed, the outcome stays dismissed.
      await page.click(`${banner} [data-update-dismiss]`);
      await page.waitForSelector(banner, { state: "detached" });
      await page.reload();
      await page.waitForSelector("[data-app-frame]", { timeout: 20_000 });
      await page.waitForTimeout(1_500);
      assert(!(await page.$(banner)), "the dismissed outcome does not come back");
    },
  },
];
