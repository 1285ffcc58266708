"""Nothing pretends: Claude is what the installed tool says (or not installed), played sign-ins say
they are played, and the demo engine's replies say they are demo replies."""

import os

import pytest

from catalog_helpers import clock, options
from helpers import kind, make_agent, run_turn
from quord import catalog_accounts


def forget(daemon):
    catalog_accounts.claude_code(daemon.app).forget()


async def test_without_claude_code_nothing_claims_it(daemon):
    _, diag = await daemon.get("/diagnostics", expect=200)
    assert diag["auth_state"] == "not_installed" and diag["message"] == "Claude Code isn't installed on this computer."
    assert diag["claude_installed"] is False
    assert diag["replies_from"] == {"provider": "demo", "model": "demo"}
    assert diag["claude_auth"] == {"loggedIn": False, "email": None, "authMethod": None, "apiKeySource": None,
                                   "installed": False}
    claude = next(t for t in diag["tools"] if t["name"] == "claude")
    assert (claude["available"], claude["version"]) == (False, None)
    _, info = await daemon.get("/claude/install-info", expect=200)
    assert info["installed"] is False and info["command"] == "npm install -g @anthropic-ai/claude-code"
    _, check = await daemon.get("/claude/update-check", expect=200)
    assert check == {"installed": None, "latest": None, "updateAvailable": False, "error": None}
    _, login = await daemon.post("/claude/login", expect=200)
    assert login["ok"] is False and "isn't installed" in login["error"]
    _, logout = await daemon.post("/claude/logout", expect=200)
    assert logout["ok"] is False
    _, update = await daemon.post("/claude/update", expect=200)
    assert update["ok"] is False and update["updated"] is False
    # No npm on the tools' PATH: the install says what to do instead of pretending.
    _, install = await daemon.post("/claude/install", expect=200)
    assert install["ok"] is False and install["installed"] is False and "npm isn't on" in install["error"]


async def test_an_install_that_fails_says_why(daemon, tmp_path):
    folder = tmp_path / "npm-bin"
    folder.mkdir()
    (folder / "npm").write_text("#!/bin/sh\necho 'npm ERR! code EACCES' >&2\nexit 243\n")
    os.chmod(folder / "npm", 0o755)
    daemon.settings.engine.tools_path = str(folder)
    _, install = await daemon.post("/claude/install", expect=200)
    assert install["ok"] is False and "EACCES" in install["output"] and "npm exit code 243" in install["error"]


async def test_claude_code_reports_its_own_sign_in_and_version(daemon, fake_claude):
    _, diag = await daemon.get("/diagnostics", expect=200)
    assert (diag["auth_state"], diag["claude_installed"]) == ("ok", True)
    assert diag["replies_from"] == {"provider": "claude_code", "model": None}
    assert diag["claude_auth"]["loggedIn"] is True and diag["claude_auth"]["email"] == "ana@example.com"
    claude = next(t for t in diag["tools"] if t["name"] == "claude")
    assert claude["available"] is True and claude["version"] == "2.0.14" and claude["path"].endswith("/claude")
    # An account already signed in is reported as it is.
    _, login = await daemon.post("/claude/login", expect=200)
    assert login == {"ok": True, "auth": diag["claude_auth"]}
    # Signing out runs the tool's own sign-out.
    _, logout = await daemon.post("/claude/logout", expect=200)
    assert logout == {"ok": True, "error": None} and fake_claude.settings()["auth"] == {"loggedIn": False}
    _, auth = await daemon.get("/system/auth", expect=200)
    assert (auth["auth_state"], auth["message"]) == ("signed_out", "Not signed in to Claude")
    # An old version without the auth command is never handed "auth status" as a prompt.
    fake_claude.configure(has_auth=False, auth={"loggedIn": True})
    forget(daemon)
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["auth_state"] == "unknown" and "can't report its sign-in" in auth["message"]
    assert not [c for c in fake_claude.calls() if c["argv"][:1] == ["auth"]]


async def test_claude_code_update_runs_the_tool(daemon, fake_claude):
    fake_claude.configure(update_to="2.1.0")
    _, check = await daemon.get("/claude/update-check", expect=200)
    assert check["installed"] == "2.0.14" and check["latest"] is None and check["error"]
    _, result = await daemon.post("/claude/update", expect=200)
    assert (result["ok"], result["updated"], result["from"], result["to"]) == (True, True, "2.0.14", "2.1.0")
    assert "Successfully updated" in result["output"]
    _, result = await daemon.post("/claude/update", expect=200)
    assert result["updated"] is False and result["error"] is None


def fake_npm(folder, latest):
    """An npm beside the fake claude that answers `npm view <package> version` (or fails, offline)."""
    (folder / "npm").write_text("#!/bin/sh\n"
                                f'echo "$@" >> "{folder}/npm.log"\n'
                                + (f"echo {latest}\n" if latest else "echo 'npm error network' >&2; exit 1\n"))
    os.chmod(folder / "npm", 0o755)
    return lambda: (folder / "npm.log").read_text().splitlines() if (folder / "npm.log").exists() else []


async def test_the_update_check_asks_the_npm_registry_once_a_day(daemon, fake_claude):
    asked = fake_npm(fake_claude.folder, "2.1.3")
    _, check = await daemon.get("/claude/update-check", expect=200)
    assert check == {"installed": "2.0.14", "latest": "2.1.3", "updateAvailable": True, "error": None}
    assert asked() == ["view @anthropic-ai/claude-code version"]
    fake_claude.configure(version="2.1.3")
    forget(daemon)
    _, check = await daemon.get("/claude/update-check", expect=200)
    assert check["updateAvailable"] is False and check["latest"] == "2.1.3" and len(asked()) == 1
    clock(daemon).advance(24 * 3600)
    fake_npm(fake_claude.folder, "2.10.0")
    _, check = await daemon.get("/claude/update-check", expect=200)
    # 2.10 is newer than 2.1.3: versions compare by their numbers, not as text.
    assert check["latest"] == "2.10.0" and check["updateAvailable"] is True and len(asked()) == 2


async def test_offline_the_update_check_says_it_could_not_check(daemon, fake_claude):
    fake_npm(fake_claude.folder, None)
    _, check = await daemon.get("/claude/update-check", expect=200)
    assert check["latest"] is None and check["updateAvailable"] is False
    assert check["error"] == "Couldn't reach the npm registry to check for a newer Claude Code."


@pytest.mark.parametrize("path,method", [
    ("/system/codex", "GET"), ("/system/gemini", "GET"), ("/claude/cloud", "GET"), ("/claude/cloud/login", "POST"),
    ("/system/codex/install", "POST"),
])
async def test_played_services_say_so(daemon, path, method):
    _, reply = await daemon.call(method, path, expect=200)
    assert reply["simulated"] is True


async def test_played_engines_and_apps_say_so(daemon):
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["engines"]["codex"]["simulated"] is True and auth["engines"]["gemini"]["simulated"] is True
    await make_agent(daemon, "ana")
    for path in ("/agents/ana/google", "/agents/ana/teams", "/agents/ana/browser/provision-status"):
        _, reply = await daemon.get(path, expect=200)
        assert reply["simulated"] is True, path


async def test_demo_replies_are_marked_and_model_replies_are_not(daemon, model_server):
    await make_agent(daemon, "ana")
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo tools")
    assert all(f.get("demo") is True for f in frames), [f for f in frames if f.get("demo") is not True]
    _, latest = await daemon.get("/agents/ana/turns/latest", expect=200)
    assert latest["result"]["demo"] is True
    _, history = await daemon.get(f"/agents/ana/lcm/conversations/{frames[-1]['conversation_id']}/messages"
                                  "?latest=true&limit=10", expect=200)
    assert [m.get("demo") for m in history] == [None, True]
    await daemon.put("/local-model", {"base_url": model_server.base_url, "model": "local-7b"}, expect=200)
    await daemon.post("/local-model/select", expect=200)
    frames = await run_turn(ws, "hi")
    assert kind(frames[-1]) == "TurnCompleted" and not any("demo" in f for f in frames)
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["auth_state"] == "ok" and auth["local_model"] == {"active": True, "model": "local-7b"}
    assert auth["replies_from"] == {"provider": "local_server", "model": "local-7b"}


def _tool(folder, name):
    folder.mkdir(exist_ok=True)
    (folder / name).write_text("#!/bin/sh\nexit 0\n")
    os.chmod(folder / name, 0o755)


async def test_a_fresh_installation_plays_no_account(daemon, tmp_path):
    """ChatGPT and Gemini are offered only with their real tool on the PATH, or while accounts are
    played; the hosted workspace offers its played Claude sign-in only then too."""
    _, auth = await daemon.get("/system/auth", expect=200)
    assert (auth["engines"]["codex"]["available"], auth["engines"]["gemini"]["available"]) == (False, False)
    assert auth["engines"]["gemini"]["reason"] == "The Antigravity CLI isn't on this computer, so Gemini can't run agents here."
    _, diag = await daemon.get("/diagnostics", expect=200)
    tools = {t["name"]: t for t in diag["tools"]}
    assert (tools["codex"]["available"], tools["antigravity"]["available"]) == (False, False)
    assert tools["codex"]["simulated"] is False
    status, _ = await daemon.post("/system/gemini/login")
    assert status == 409
    # Nothing is downloaded and nothing counts as installed.
    _, codex = await daemon.post("/system/codex/install", expect=200)
    assert codex["available"] is False and "can't install the Codex CLI" in codex["install_message"]
    options(daemon).deployment = "hosted"
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["claude_cloud_login"] is False

    # The real tools on the PATH: offered, with the tool where it is; the sign-in itself stays played.
    options(daemon).deployment = "local"
    folder = tmp_path / "tools"
    _tool(folder, "codex")
    _tool(folder, "antigravity")
    daemon.settings.engine.tools_path = str(folder)
    _, auth = await daemon.get("/system/auth", expect=200)
    assert (auth["engines"]["codex"]["available"], auth["engines"]["gemini"]["available"]) == (True, True)
    _, codex = await daemon.get("/system/codex", expect=200)
    assert codex["cli"]["path"] == str(folder / "codex") and codex["cli"]["source"] == "environment"
    assert codex["simulated"] is True

    # Played accounts, as the tests and walk-throughs ask for them.
    daemon.settings.engine.tools_path = str(tmp_path / "none")
    options(daemon).play_accounts = True
    options(daemon).deployment = "hosted"
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["claude_cloud_login"] is True and auth["engines"]["gemini"]["available"] is True


async def test_the_hosted_workspace_sign_in_is_marked_played(daemon):
    options(daemon).deployment = "hosted"
    _, diag = await daemon.get("/diagnostics", expect=200)
    assert diag["claude_auth"]["simulated"] is True and diag["claude_installed"] is None
