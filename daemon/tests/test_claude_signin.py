"""Signing in to Claude through Claude Code's own `claude setup-token`, run in a pseudo-terminal,
against the fake claude: the address goes to the page, the pasted code to the tool, the token it
prints into the daemon's secrets and on to every claude the daemon starts."""

import asyncio
import json
import logging
import os
import stat
import urllib.parse

import pytest

from helpers import kind, make_agent, run_turn
from quord import catalog_accounts, claude_signin
from quord.claude_signin import find_address, find_token, screen_text

NDJSON = {"Accept": "application/x-ndjson"}
CODE = "fake-code#state"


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


def setup_processes(fake_claude) -> list[str]:
    running = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read()
        except OSError:
            continue
        if str(fake_claude.folder).encode() in line and b"setup-token" in line:
            running.append(pid)
    return running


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
    assert (diag["auth_state"], diag["claude_auth"]["loggedIn"]) == ("ok", True)

    # A Claude agent's turn runs with the token and answers.
    await make_agent(daemon, "ana")
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "hi")
    assert frames[-1]["response"] == "Hello from Claude Code."
    assert signed_out.calls()[-1]["env"]["CLAUDE_CODE_OAUTH_TOKEN"] == token

    # Signing out forgets the token; the tool then says signed out and a turn fails as it would.
    _, logout = await daemon.post("/claude/logout", expect=200)
    assert logout == {"ok": True, "error": None}
    assert "CLAUDE_CODE_OAUTH_TOKEN" not in daemon.storage.read_secrets()
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["auth_state"] == "signed_out"
    frames = await run_turn(ws, "again")
    assert kind(frames[-1]) == "TurnFailed" and "Invalid API key" in frames[-1]["message"]
    assert signed_out.calls()[-1]["env"]["CLAUDE_CODE_OAUTH_TOKEN"] is None


@pytest.mark.parametrize("fake,code,error", [
    ({}, "wrong-code", "Claude Code didn't accept the code: OAuth error: Invalid code"),
    ({"setup": "exit"}, None,
     "Claude Code stopped before showing a sign-in address: Failed to start the sign-in: this machine is offline"),
    ({"setup": "silent"}, None, claude_signin.NO_ADDRESS),
    ({}, None, claude_signin.NOT_FINISHED),  # the address shows, but no code comes in time
    ({"has_setup_token": False}, None, "This Claude Code can't sign in from Tamsel."),
])
async def test_a_sign_in_that_cannot_finish_ends_with_a_clear_text(daemon, signed_out, monkeypatch, fake, code,
                                                                   error):
    monkeypatch.setattr(claude_signin, "ADDRESS_SECONDS", 1.5)
    monkeypatch.setattr(claude_signin, "ATTEMPT_SECONDS", 3.0)
    signed_out.configure(**fake)
    resp = await open_sign_in(daemon)
    line = await next_line(resp)
    if line["type"] == "url" and code is not None:
        await daemon.post(f"/claude/login/{line['attempt_id']}/code", {"code": code}, expect=200)
    while line["type"] == "url":
        line = await next_line(resp)
    assert line["ok"] is False and line["error"].startswith(error), line
    resp.close()
    assert "CLAUDE_CODE_OAUTH_TOKEN" not in daemon.storage.read_secrets()
    await asyncio.sleep(0.2)
    assert setup_processes(signed_out) == []


async def test_leaving_or_restarting_a_sign_in_ends_its_claude(daemon, signed_out):
    first = await open_sign_in(daemon)
    first_attempt = (await next_line(first))["attempt_id"]
    second = await open_sign_in(daemon)
    assert (await next_line(first)) == {"type": "result", "ok": False,
                                        "error": "Another Claude sign-in started, so this one ended."}
    await daemon.post(f"/claude/login/{first_attempt}/code", {"code": CODE}, expect=404)
    assert (await next_line(second))["type"] == "url"
    assert len(setup_processes(signed_out)) == 1
    second.close()  # the page went away
    for _ in range(50):
        if not setup_processes(signed_out):
            break
        await asyncio.sleep(0.1)
    assert setup_processes(signed_out) == []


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


@pytest.mark.parametrize("raw,address,token", [
    # Escapes, a hyperlink and colours around the address; the token on a line of its own.
    ("\x1b]8;;https://claude.ai/oauth/authorize?x=1\x07\x1b[36mhttps://claude.ai/oauth/authorize?x=1\x1b[39m"
     "\x1b]8;;\x07\r\n", "https://claude.ai/oauth/authorize?x=1", None),
    ("see https://docs.anthropic.com/setup?x=1 first\nhttps://claude.com/cai/oauth/authorize?y=2\n",
     "https://claude.com/cai/oauth/authorize?y=2", None),
    # Still arriving: an address or a token at the very end may be cut short.
    ("https://claude.ai/oauth/authorize?state=ab", None, None),
    ("token:\r\n\x1b[33msk-ant-oat01-" + "A" * 50, None, None),
    ("token:\r\n\x1b[33msk-ant-oat01-" + "A" * 50 + "\x1b[39m\r\n", None, "sk-ant-oat01-" + "A" * 50),
])
def test_the_screen_is_read_only_once_a_piece_is_whole(raw, address, token):
    text = screen_text(raw)
    assert find_address(text, complete=False) == address
    assert find_token(text, complete=False) == token
