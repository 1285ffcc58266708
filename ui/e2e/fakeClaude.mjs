// The daemon suite's fake `claude` (daemon/tests/fake_claude/claude) for a
// browser test module that wants Claude Code installed: a copy in a folder of
// its own, first on the daemon's PATH. It answers --version, auth status and
// logout, and plays Claude Code's side of `claude setup-token`: a sign-in
// address, then a long-lived token for the one code below. A turn is the real
// Claude Code's (the daemon suite's, daemon/tests/package-lock.json) with the
// sign-in the fake holds, against the daemon suite's fake Messages API
// (daemon/tests/fake_anthropic.py, started here), which answers every call
// with "Hello from Claude Code."; signed out, it fails as Claude Code does. An
// npm beside it says the installed version is the newest.

import { access, chmod, constants, copyFile, mkdir, readFile, realpath, writeFile } from "node:fs/promises";
import path from "node:path";

import { startFake } from "./fakes.mjs";

/** The one-time code the fake accepts, as if Anthropic had shown it after the sign-in. */
export const FAKE_CLAUDE_CODE = "e2e-one-time-code#state";

const SIGNED_IN = { loggedIn: true, authMethod: "claude.ai", apiProvider: "firstParty", email: "ana@example.com", subscriptionType: "pro" };

/**
 * Puts the fake claude in `folder`. `signedIn`: Claude Code signed in on its own
 * already (as after a sign-in in a terminal), else signed out.
 */
export async function installFakeClaude({ daemonDir, folder, signedIn }) {
  const source = path.join(daemonDir, "tests", "fake_claude");
  const installed = path.join(daemonDir, "tests", "node_modules", ".bin", "claude");
  await access(installed, constants.X_OK).catch(() => {
    throw new Error(`the daemon suite's Claude Code is not installed: run npm ci in ${path.join(daemonDir, "tests")}`);
  });
  // The daemon runs Claude Code in a sandbox that shows the folders of its PATH: the real tool's own
  // folder goes on it too, so the fake can hand a turn over to it in there.
  const real = await realpath(installed);
  // The fake's own folder must not hold the home either: the sandbox leaves out any folder that does.
  const bin = path.join(folder, "bin");
  await mkdir(path.join(folder, "home"), { recursive: true });
  await mkdir(bin, { recursive: true });
  await copyFile(path.join(source, "claude"), path.join(bin, "claude"));
  await copyFile(path.join(source, "setup-token.screen"), path.join(bin, "setup-token.screen"));
  await chmod(path.join(bin, "claude"), 0o755);
  // The update check asks npm for the newest Claude Code: this one answers with the installed version,
  // so no test reaches the npm registry.
  await writeFile(path.join(bin, "npm"), '#!/bin/sh\nif [ "$1" = view ]; then echo 2.0.14; exit 0; fi\necho "npm is played in the browser tests" >&2\nexit 1\n');
  await chmod(path.join(bin, "npm"), 0o755);
  const api = await startFake("fake_anthropic.py", ["0", "Hello from Claude Code."]);
  const settingsFile = path.join(bin, "fake_claude.json");
  await writeFile(
    settingsFile,
    JSON.stringify({
      version: "2.0.14",
      has_auth: true,
      has_setup_token: true,
      real,
      log: "calls.jsonl",
      setup_code: FAKE_CLAUDE_CODE,
      auth: signedIn ? SIGNED_IN : { loggedIn: false },
    }),
  );
  return {
    folder,
    code: FAKE_CLAUDE_CODE,
    /** The daemon's environment: the fake first on its PATH, Claude Code's home and model service. */
    env: {
      PATH: `${bin}:${path.dirname(real)}:${process.env.PATH ?? "/usr/local/bin:/usr/bin:/bin"}`,
      HOME: path.join(folder, "home"),
      ANTHROPIC_BASE_URL: api.baseUrl,
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
      DISABLE_AUTOUPDATER: "1",
    },
    stop: api.stop,
    async settings() {
      return JSON.parse(await readFile(settingsFile, "utf8"));
    },
  };
}
