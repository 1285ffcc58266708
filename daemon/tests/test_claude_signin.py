"""Signing in to Claude through Claude Code's own `claude setup-token`, run in a pseudo-terminal: against
the real Claude Code for everything it does here (its screen, its sign-in address, a network that fails),
and against the fake claude for what needs Anthropic's sign-in service (a sign-in that succeeds): the
address goes to the page, the pasted code to the tool, the token it prints into the daemon's secrets."""

import asyncio
import json
import logging
import stat
import urllib.parse
from pathlib import Path

import pytest

from helpers import make_agent, processes_with, run_turn
from quord import catalog_accounts, claude_signin
from quord.claude_signin import Terminal, code_outcome, find_address

NDJSON = {"Accept": "application/x-ndjson"}
CODE = "fake-code#state"
# The start of the real Claude Code 2.1.346's setup-token screen (its sign-in address replaced).
SCREEN = (Path(__file__).resolve().parent / "fake_claude" / "setup-token.screen").read_bytes()
ADDRESS = "https://claude.ai/oauth/authorize?I30fQCpI-ou9I8boC0fNvFr99VBzUljedOPMyeZk80lQ"
# What it then draws when its sign-in service cannot be reached (recorded with HTTPS_PROXY on a closed port).
NO_NETWORK = (b"\x1b[3D\x1b[1B\r\x1b[3C\x1b[1A******#state\x1b[7m \x1b[27m\r\r\n\x1b[15C\x1b[1A\x1b[15D\x1b[1B\x1b[2K"
              b"\x1b[1A\x1b[2K\x1b[G\x1b[1A\r\x1b[1C\x1b[1A\x1b[38;5;231m\xe2\x9c\xa2\x1b[39m Finishing sign-i\x1b[21G"
              b"\xe2\x80\xa6\x1b[23G\x1b[K\r\x1b[1B\x1b[K\r\x1b[4A\r\x1b[1C\x1b[1A\x1b[38;5;211m\xe2\x9c\x98\x1b[4GOAuth "
              b"error: Couldn't get an answer from the sign-in service (ECONNREFUSED). Check that the proxy set in "
              b"HTTPS_PROXY allows connections to platform.claude.com, then try again.\x1b[39m\r\r\n\r\r\n\x1b[2G"
              b"\x1b[38;5;153mPress\x1b[8G\x1b[1mEnter\x1b[22m to\x1b[17Gretry\x1b[39m\r\r\n")


@pytest.fixture
def signed_out(fake_claude):
    fake_claude.configure(auth={"loggedIn": False}, setup_code=CODE)
    return fake_claude


async def open_sign_in(daemon):
    resp = await daemon.client.post("/claude/login", headers=NDJSON)
    assert resp.status == 200 and resp.headers["Content-Type"].startswith("application/x-ndjson")
    return resp


async def next_line(resp, timeout=15.0) -> dict:
    while True:
        raw = await asyncio.wait_for(resp.content.readline(), timeout)
        assert raw, "the stream ended without a result"
        if raw.strip():
            return json.loads(raw)


def setup_processes() -> list[str]:
    return [pid for pid in processes_with("setup-token")
            if Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[1:2] == [b"setup-token"]]


async def gone(predicate, seconds=5.0) -> bool:
    for _ in range(int(seconds / 0.1)):
        if predicate():
            return True
        await asyncio.sleep(0.1)
    return predicate()


def test_the_screen_is_read_as_a_terminal_shows_it():
    terminal = Terminal()
    terminal.feed(SCREEN.replace(b"{url}", ADDRESS.encode()))
    text = terminal.text()
    # Words the tool places with cursor moves keep their spaces; its escapes leave nothing behind.
    assert "This will guide you through long-lived (1-year) auth token setup for your Claude account." in text
    assert "Welcome to Claude Code v2.1.346" in text and "\x1b" not in text
    assert not any(line.strip() in ("7", "8") for line in text.splitlines())
    assert find_address(text, complete=False) == ADDRESS
    terminal.feed(NO_NETWORK)
    assert code_outcome(text, terminal.text(), complete=False) == ("network", (
        "OAuth error: Couldn't get an answer from the sign-in service (ECONNREFUSED). Check that the proxy set "
        "in HTTPS_PROXY allows connections to platform.claude.com, then try again."))


@pytest.mark.parametrize("after,outcome", [
    ("✘ OAuth error: Invalid code", ("refused", "OAuth error: Invalid code")),
    ("✘ OAuth error: request failed (ETIMEDOUT)", ("network", "OAuth error: request failed (ETIMEDOUT)")),
    ("Finishing sign-in…", None),
    # Still arriving: a token at the very end may be cut short.
    ("Your OAuth token:\n sk-ant-oat01-" + "A" * 50, None),
    ("Your OAuth token:\n sk-ant-oat01-" + "A" * 50 + "\n Store this token", ("token", "sk-ant-oat01-" + "A" * 50)),
])
def test_what_follows_the_code_is_told_apart(after, outcome):
    before = "Paste code here if prompted\n >"
    assert code_outcome(before, before + "\n" + after, complete=False) == outcome


async def test_a_pasted_code_signs_claude_code_in_and_every_claude_gets_the_token(daemon, signed_out, caplog):
    caplog.set_level(logging.DEBUG)
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["auth_state"] == "signed_out"
    resp = await open_sign_in(daemon)
    line = await next_line(resp)
    assert line["type"] == "url" and len(line["attempt_id"]) == 32
    address = urllib.parse.urlsplit(line["url"])
    assert (address.scheme, address.netloc, address.path) == ("https", "claude.ai", "/oauth/authorize")
    assert "state=" in address.query and "\x1b" not in line["url"]
    attempt = line["attempt_id"]
    await daemon.post(f"/claude/login/{'0' * 32}/code", {"code": CODE}, expect=404)
    for bad in ("", "two words", "tab\there", "ctrl\x03c", 5):
        await daemon.post(f"/claude/login/{attempt}/code", {"code": bad}, expect=422)
    await daemon.post(f"/claude/login/{attempt}/code", {"code": f"  {CODE} "}, expect=200)
    # One code per attempt: the tool is already verifying the first.
    await daemon.post(f"/claude/login/{attempt}/code", {"code": CODE}, expect=409)
    result = await next_line(resp)
    assert result["type"] == "result" and result["ok"] is True, result
    assert result["auth"]["loggedIn"] is True and result["auth"]["authMethod"] == "oauth_token"
    resp.close()

    token = signed_out.settings()["issued_token"]
    (setup,) = [c for c in signed_out.calls() if c["argv"] == ["setup-token"]]
    assert setup["tty"] is True and setup["browser"] == "true" and setup["token_in_env"] is False
    secrets_file = daemon.storage.auth_dir / "secrets.json"
    assert json.loads(secrets_file.read_text())["CLAUDE_CODE_OAUTH_TOKEN"]["value"] == token
    assert stat.S_IMODE(secrets_file.stat().st_mode) == 0o600
    # Never shown again, never written to the log, and not for the generic secrets routes.
    _, listed = await daemon.get("/secrets", expect=200)
    assert "CLAUDE_CODE_OAUTH_TOKEN" not in [s["key"] for s in listed["secrets"]]
    await daemon.put("/secrets/CLAUDE_CODE_OAUTH_TOKEN", {"value": "sk-ant-oat01-mine"}, expect=409)
    await daemon.delete("/secrets/CLAUDE_CODE_OAUTH_TOKEN", expect=409)
    _, diag = await daemon.get("/diagnostics", expect=200)
    assert token not in json.dumps(diag) and token not in caplog.text
    # Claude Code answers with the token the daemon hands it.
    assert (diag["auth_state"], diag["claude_auth"]["loggedIn"]) == ("ok", True)

    # Signing out forgets the token; the tool then says signed out.
    _, logout = await daemon.post("/claude/logout", expect=200)
    assert logout == {"ok": True, "error": None}
    assert "CLAUDE_CODE_OAUTH_TOKEN" not in daemon.storage.read_secrets()
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["auth_state"] == "signed_out"


async def test_a_code_the_service_refuses_ends_the_sign_in_in_the_tools_words(daemon, signed_out):
    resp = await open_sign_in(daemon)
    line = await next_line(resp)
    await daemon.post(f"/claude/login/{line['attempt_id']}/code", {"code": "wrong-code"}, expect=200)
    line = await next_line(resp)
    assert line == {"type": "result", "ok": False, "error": "Claude Code didn't accept the code: OAuth error: Invalid code"}
    resp.close()
    assert await gone(lambda: setup_processes() == [])


@pytest.mark.parametrize("fake,error", [
    ({"setup": "exit"},
     "Claude Code stopped before showing a sign-in address: Failed to start the sign-in: this machine is offline"),
    ({"setup": "silent"}, claude_signin.NO_ADDRESS),
    ({"has_setup_token": False}, "This Claude Code can't sign in from Tamsel."),
])
async def test_a_tool_that_shows_no_address_ends_the_sign_in_with_a_clear_text(daemon, signed_out, monkeypatch,
                                                                               fake, error):
    monkeypatch.setattr(claude_signin, "ADDRESS_SECONDS", 1.5)
    signed_out.configure(**fake)
    resp = await open_sign_in(daemon)
    line = await next_line(resp)
    assert line["ok"] is False and line["error"].startswith(error), line
    resp.close()
    assert "CLAUDE_CODE_OAUTH_TOKEN" not in daemon.storage.read_secrets()
    assert await gone(lambda: setup_processes() == [])


@pytest.mark.parametrize("code,error", [
    # Offline here or not, a proxy on a closed port keeps Claude Code from its sign-in service.
    ("abc123#state", "The sign-in couldn't reach Anthropic: OAuth error: Couldn't get an answer from the sign-in "
                     "service (ECONNREFUSED)."),
    (None, claude_signin.NOT_FINISHED),  # the address shows, but no code comes in time
])
async def test_the_real_sign_in_fails_with_a_clear_text(daemon, claude_code, monkeypatch, code, error):
    claude_code.signed_out()
    monkeypatch.setenv("HTTPS_PROXY", "http://127.0.0.1:9")
    monkeypatch.setattr(claude_signin, "ATTEMPT_SECONDS", 20.0 if code else 4.0)
    resp = await open_sign_in(daemon)
    line = await next_line(resp)
    assert line["type"] == "url" and find_address(line["url"] + " ", complete=False) == line["url"]
    if code is not None:
        await daemon.post(f"/claude/login/{line['attempt_id']}/code", {"code": code}, expect=200)
    line = await next_line(resp, timeout=30)
    assert line["ok"] is False and line["error"].startswith(error), line
    resp.close()
    assert await gone(lambda: setup_processes() == [])


async def test_leaving_or_restarting_a_sign_in_ends_its_claude(daemon, claude_code):
    claude_code.signed_out()
    first = await open_sign_in(daemon)
    first_attempt = (await next_line(first))["attempt_id"]
    second = await open_sign_in(daemon)
    assert (await next_line(first)) == {"type": "result", "ok": False,
                                        "error": "Another Claude sign-in started, so this one ended."}
    await daemon.post(f"/claude/login/{first_attempt}/code", {"code": CODE}, expect=404)
    assert (await next_line(second))["type"] == "url"
    assert await gone(lambda: len(setup_processes()) == 1)
    second.close()  # the page went away
    assert await gone(lambda: setup_processes() == [])


async def test_without_the_stream_nothing_is_started(daemon, signed_out):
    _, reply = await daemon.post("/claude/login", expect=200)
    assert reply["ok"] is False and "sign-in dialog" in reply["error"]
    assert not [c for c in signed_out.calls() if c["argv"] == ["setup-token"]]


async def test_the_sign_in_token_never_goes_to_a_model_server(daemon, fake_claude, model_server):
    daemon.storage.set_secret("CLAUDE_CODE_OAUTH_TOKEN", "sk-ant-oat01-" + "x" * 60)
    catalog_accounts.claude_code(daemon.app).forget()
    await make_agent(daemon, "ana", start=False)
    await daemon.patch("/agents/ana/config", {"openai": {"base_url": model_server.base_url, "model": "local-7b",
                                                         "api_key_secret": "CLAUDE_CODE_OAUTH_TOKEN"}}, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "hi")
    assert model_server.requests and model_server.requests[-1]["auth"] is None
