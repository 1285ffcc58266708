import { describe, expect, it } from "vitest";
import { isReadyToInstall, lastCheckedLine, notReadyLine, outcomeText, retryVersion, statusLine, webAddress } from "./state";

const result = (patch: Record<string, unknown>) => ({ state: "done", version: "0.5.0", from_version: "0.4.32", reason: null, finished_at: "2025-01-01T00:00:00Z", ...patch });

describe("outcome texts", () => {
  it.each<[string, unknown, string | null]>([
    ["done on the new version", { installed: "0.5.0", last_result: result({}) }, "Tamsel updated to 0.5.0."],
    ["done, stale (another version runs)", { installed: "0.4.32", last_result: result({}) }, null],
    ["done without from_version is never stale", { installed: "0.4.32", last_result: result({ from_version: null }) }, "Tamsel updated to 0.5.0."],
    [
      "rolled back, with its reason",
      { installed: "0.4.32", last_result: result({ state: "rolled_back", reason: "agents_missing" }) },
      "The update to 0.5.0 didn't work, so Tamsel went back to 0.4.32. Some agents didn't start on the new version.",
    ],
    ["rolled back, stale", { installed: "0.4.31", last_result: result({ state: "rolled_back" }) }, null],
    [
      "rollback failed is shown even when stale",
      { installed: "0.4.31", last_result: result({ state: "rollback_failed" }) },
      "The update to 0.5.0 didn't work, and Tamsel couldn't go back to the previous version by itself. Install Tamsel again by hand to fix it.",
    ],
    ...["not_healthy", "boot_failed", "boot_error", "wrong_version"].map((reason): [string, unknown, string] => [
      `failed: ${reason}`,
      { installed: "0.4.32", last_result: result({ state: "failed", reason }) },
      "The update to 0.5.0 couldn't be installed, so nothing changed. The new version didn't start properly.",
    ]),
    [
      "failed on low disk",
      { installed: "0.4.32", last_result: result({ state: "failed", reason: "low_disk" }) },
      "The update to 0.5.0 couldn't be installed, so nothing changed. There wasn't enough free disk space.",
    ],
    ["failed, unknown reason adds nothing", { installed: "0.4.32", last_result: result({ state: "failed", reason: "odd" }) }, "The update to 0.5.0 couldn't be installed, so nothing changed."],
    ["unknown result state", { installed: "0.4.32", last_result: result({ state: "exploded" }) }, null],
    ["no version", { installed: "0.4.32", last_result: result({ version: 5 }) }, null],
    ["no last result", { installed: "0.4.32" }, null],
    ["last result of the wrong type", { installed: "0.4.32", last_result: "done" }, null],
    ["no state", null, null],
  ])("%s", (_label, state, want) => {
    expect(outcomeText(state as never)).toBe(want);
  });
});

const ready = { state: "available", installable: true, latest: "0.5.0", download: { state: "ready", version: "0.5.0" } };

describe("ready to install", () => {
  it.each([
    [ready, true],
    [{ ...ready, installable: false }, false],
    [{ ...ready, state: "up_to_date" }, false],
    [{ ...ready, download: { state: "ready", version: "0.4.99" } }, false],
    [{ ...ready, download: { state: "downloading", version: "0.5.0" } }, false],
    [{ ...ready, download: null }, false],
    [{ ...ready, latest: null }, false],
    [{}, false],
  ])("%j → %s", (state, want) => {
    expect(isReadyToInstall(state as never)).toBe(want);
  });
});

describe("the Updates block's lines", () => {
  it.each([
    [null, "Couldn't check for updates right now.", false],
    [{ state: "available", latest: "0.5.0" }, "Tamsel 0.5.0 is ready.", true],
    [{ state: "available" }, "Couldn't check for updates right now.", false],
    [{ state: "up_to_date" }, "You're up to date.", false],
    [{ state: "ahead", installed: "0.6.0", latest: "0.5.0" }, "You're on 0.6.0, newer than the latest release (0.5.0).", false],
    [{ state: "unknown", reason: "not_checked_yet" }, "Not checked yet.", false],
    [{ state: "unknown", reason: "no_platform" }, "Updates for this computer aren't published yet.", false],
    [{ state: "unknown", reason: "feed_unreadable" }, "Couldn't check for updates right now.", false],
    [{ state: 3 }, "Couldn't check for updates right now.", false],
  ])("status of %j", (state, text, highlight) => {
    expect(statusLine(state as never)).toEqual({ text, highlight });
  });

  it.each([
    [ready, null],
    [{ ...ready, installable: false, installable_reason: "not_replaceable" }, "This copy of Tamsel can't replace itself (for instance because your package manager installed it). Your package manager updates it."],
    [
      { ...ready, installable: false, installable_reason: "external_backend" },
      "Tamsel's engine was started outside this app, so the app can't restart it. Quit Tamsel completely and open it again to update automatically.",
    ],
    [{ ...ready, download: { state: "downloading", version: "0.5.0" } }, "Downloading Tamsel 0.5.0…"],
    [{ ...ready, download: { state: "downloading" } }, "Downloading Tamsel 0.5.0…"],
    [
      { ...ready, download: { state: "failed", reason: "no_rollback_installer" } },
      "This update has to be installed by hand once, because this computer skipped a release. After that, updates install with one click.",
    ],
    [{ ...ready, download: { state: "failed", reason: "rolled_back" } }, null],
    [{ ...ready, download: { state: "failed", reason: "network" } }, "Couldn't download the update. Tamsel will try again later."],
    [{ ...ready, installable: false }, null],
  ])("why not ready: %j", (state, want) => {
    expect(notReadyLine(state as never)).toBe(want);
  });

  const rolledBack = { ...ready, check: true, last_result: result({ state: "rolled_back" }) };
  it.each([
    [rolledBack, "0.5.0"],
    [{ ...rolledBack, last_result: result({ state: "rollback_failed" }) }, "0.5.0"],
    [{ ...rolledBack, check: false }, null],
    [{ ...rolledBack, last_result: result({ state: "rolled_back", retry: true }) }, null],
    [{ ...rolledBack, latest: "0.5.1" }, null],
    [{ ...rolledBack, state: "up_to_date" }, null],
    [{ ...rolledBack, last_result: result({ state: "failed" }) }, null],
  ])("retry offer for %j", (state, want) => {
    expect(retryVersion(state as never)).toBe(want);
  });

  it("last checked, in the given locale, or not checked yet", () => {
    expect(lastCheckedLine({ checked_at: "2025-03-04T05:06:07Z" }, "en-GB")).toBe(`Last checked: ${new Date("2025-03-04T05:06:07Z").toLocaleString("en-GB")}`);
    expect(lastCheckedLine({ checked_at: "yesterday" })).toBe("Not checked yet");
    expect(lastCheckedLine({ checked_at: null })).toBe("Not checked yet");
    expect(lastCheckedLine({})).toBe("Not checked yet");
  });

  it.each([
    ["https://example.com/notes", true],
    ["HTTP://example.com/notes", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["tamsel://localhost/home/", false],
    ["not a url", false],
    [42, false],
  ])("notes address %s is opened: %s", (value, opens) => {
    expect(webAddress(value) !== null).toBe(opens);
  });
});
