"""Channels, tools, connected apps, remote contacts and usage totals (the operator bot is in test_telegram_failures)."""

import json
import stat
from pathlib import Path
import time
import urllib.parse
import uuid

import pytest
import yaml

from catalog_helpers import clock, make_agent, options, tree, wait_for
from quord.api.channels import normalise_group, normalise_sender
from quord.api.tools import normalise_origin


@pytest.mark.parametrize("raw, expected", [
    ("+52 (1) 811-234-5678", "+5218112345678"),
    ("52 1 811 234 5678", "+5218112345678"),
    ("pn:+44 20 7946 0958", "+442079460958"),
    ("LID:123", "lid:123"),
    ("\u001f+1555\u0085", "+1555"),
    ("lid:12a", None),
    ("hello", None),
    ("+", None),
])
def test_sender_identities(raw, expected):
    assert normalise_sender(raw) == expected


@pytest.mark.parametrize("raw, expected", [
    ("120363012345678901@g.us", "group:120363012345678901"),
    ("group:1203-456", "group:1203-456"),
    ("12a", None),
])
def test_group_ids(raw, expected):
    assert normalise_group(raw) == expected


@pytest.mark.parametrize("raw, expected", [
    ("https://Sub.Example.com:8443/path", "https://sub.example.com:8443"),
    ("example.com", "https://example.com"),
    ("HTTP://example.co.uk?x=1", "https://example.co.uk"),
    ("example", None),
    ("ftp://example.com", None),
    ("example.com:70000", None),
    ("-bad.example.com", None),
    ("example.c0m", None),
])
def test_browser_domains(raw, expected):
    assert normalise_origin(raw) == expected


async def test_whatsapp_settings_and_restart_notice(daemon):
    await make_agent(daemon, "ann", start=True)
    _, reply = await daemon.put("/agents/ann/whatsapp", {
        "enabled": True, "transport": "sidecar", "paired_senders": ["+52 (1) 811-234-5678", "52 1 811 234 5678"],
        "listen_only_groups": ["120363012345678901@g.us"], "sidecar_url": "http://127.0.0.1:3100"}, expect=200)
    assert reply["paired_senders"] == ["+5218112345678"]
    assert reply["groups"] == reply["listen_only_groups"] == ["group:120363012345678901"]
    assert reply["restart_required"] is True and any("requires restart" in c for c in reply["changes"])
    config = yaml.safe_load((daemon.settings.data_dir / "agents" / "ann" / "quor.yaml").read_text())
    assert config["whatsapp"]["transport"] == "sidecar" and config["whatsapp"]["enabled"] is True

    _, state = await daemon.get("/agents/ann/whatsapp", expect=200)
    assert state["restart_required"] is True
    # Restarted with nobody looking in between: the agent has read the change.
    await daemon.post("/agents/ann/stop", expect=200)
    await daemon.post("/agents/ann/start", expect=200)
    _, state = await daemon.get("/agents/ann/whatsapp", expect=200)
    assert state["restart_required"] is False
    _, reply = await daemon.put("/agents/ann/whatsapp", {"sidecar_url": "http://127.0.0.1:3101"}, expect=200)
    assert reply["restart_required"] is True

    # Who may write applies at once: no restart asked for that.
    await daemon.post("/agents/ann/stop", expect=200)
    _, state = await daemon.get("/agents/ann/whatsapp", expect=200)
    assert state["restart_required"] is False
    await daemon.post("/agents/ann/start", expect=200)
    _, reply = await daemon.put("/agents/ann/whatsapp", {"paired_senders": ["lid:123"]}, expect=200)
    assert reply["restart_required"] is False and reply["changes"] == ["whatsapp.paired_senders"]

    _, sidecar = await daemon.get("/agents/ann/whatsapp/sidecar", expect=200)
    assert sidecar["state"] == "no_runtime" and sidecar["last_error"]
    await daemon.post("/agents/ann/whatsapp/sidecar/relink", expect=409)

    turned = daemon.settings.data_dir / "agents" / "ann" / ".quord" / "turned_away.json"
    turned.write_text(json.dumps({"entries": [
        {"key": "+15550001", "kind": "person", "channel": "whatsapp", "name": "Sam", "last_seen": 1},
        {"key": "lid:123", "kind": "person", "channel": "whatsapp"},
        {"key": "group:999", "kind": "group", "channel": "whatsapp", "subject": "Family"},
        {"key": "42", "kind": "person", "channel": "telegram"}]}))
    _, unpaired = await daemon.get("/agents/ann/whatsapp/recent-unpaired", expect=200)
    assert [s["sender"] for s in unpaired["senders"]] == ["+15550001"]
    _, groups = await daemon.get("/agents/ann/whatsapp/recent-blocked-groups", expect=200)
    assert groups["groups"] == [{"group_id": "group:999", "subject": "Family", "last_seen": None}]


async def test_web_search_keys_and_browser(daemon):
    await make_agent(daemon, "ann", start=True)
    _, reply = await daemon.put("/agents/ann/web-search", {"key_order": ["brave_main", "exa-2"]}, expect=200)
    assert reply["key_order"] == ["brave_main", "exa-2"] and reply["enabled"] is True and "reloaded" in reply
    _, reply = await daemon.put("/agents/ann/web-search", {"enabled": False}, expect=200)
    _, state = await daemon.get("/agents/ann/web-search", expect=200)
    assert state == {"enabled": False, "key_order": ["brave_main", "exa-2"]}

    config_path = daemon.settings.data_dir / "agents" / "ann" / "quor.yaml"
    config = yaml.safe_load(config_path.read_text())
    config["browser"] = {"enabled": True, "allowed_origins": ["example.com"]}
    config_path.write_text(yaml.safe_dump(config))
    status, reply = await daemon.post("/agents/ann/browser/capture", {"origin": "example.com"})
    assert status == 409 and "Install the browser" in reply["detail"]
    _, state = await daemon.post("/agents/ann/browser/provision", {"force": False}, expect=200)
    assert state["running"] is True and state["error"] is None
    clock(daemon).advance(5)
    _, state = await daemon.get("/agents/ann/browser/provision-status", expect=200)
    assert (state["state"], state["running"]) == ("provisioned", False)

    status, _ = await daemon.post("/agents/ann/browser/capture", {"origin": "other.org"})
    assert status == 409
    _, capture = await daemon.post("/agents/ann/browser/capture", {"origin": "https://Example.com/login"},
                                   expect=200)
    assert capture == {"running": True, "origin": "https://example.com", "saved_path": None, "error": None,
                       "simulated": True}
    _, capture = await daemon.post("/agents/ann/browser/capture/save", expect=200)
    saved = Path(capture["saved_path"])
    assert capture["running"] is False and stat.S_IMODE(saved.stat().st_mode) == 0o600
    assert daemon.settings.data_dir in saved.parents
    _, sessions = await daemon.get("/agents/ann/browser/sessions", expect=200)
    assert [(s["origin"], s["stale"]) for s in sessions["sessions"]] == [("https://example.com", False)]
    clock(daemon).advance(31 * 24 * 3600)
    _, sessions = await daemon.get("/agents/ann/browser/sessions", expect=200)
    assert sessions["sessions"][0]["stale"] is True
    await daemon.post("/agents/ann/browser/sessions/revoke", {"origin": "example.com"}, expect=200)
    _, sessions = await daemon.get("/agents/ann/browser/sessions", expect=200)
    assert sessions["sessions"] == [] and not saved.exists()
    await daemon.post("/agents/ann/browser/sessions/revoke", {"origin": "example.com"}, expect=404)


async def test_google_and_teams_sign_ins(daemon):
    options(daemon).demo_signin_seconds = 0
    await make_agent(daemon, "ann")
    await make_agent(daemon, "bob", start=True)
    status, reply = await daemon.get("/agents/ann/google")
    assert status == 409 and reply["detail"]  # the interface marks the view stale
    await daemon.post("/agents/ann/start", expect=200)
    status, _ = await daemon.post("/agents/ann/google/connect")
    assert status == 409  # not enabled for this agent yet
    for slug in ("ann", "bob"):
        path = daemon.settings.data_dir / "agents" / slug / "quor.yaml"
        config = yaml.safe_load(path.read_text())
        config["google"] = {"enabled": True, "services": ["gmail", "calendar"]}
        path.write_text(yaml.safe_dump(config))
    _, reply = await daemon.post("/agents/ann/google/connect", expect=200)
    url = urllib.parse.urlsplit(reply["auth_url"])
    # A played sign-in never hands out a real sign-in page.
    assert url.scheme == "https" and url.hostname.endswith(".invalid") and reply["simulated"] is True
    state = urllib.parse.parse_qs(url.query)["state"][0]
    _, status_now = await daemon.get("/agents/ann/google", expect=200)
    assert status_now["pending"] is True and status_now["connected"] is False
    landed = f"http://127.0.0.1:{daemon.port}/google/callback?code=abc&state="
    await daemon.post("/agents/ann/google/finish", {"redirect_url": landed + "wrong"}, expect=400)
    _, done = await daemon.post("/agents/ann/google/finish", {"redirect_url": landed + state}, expect=200)
    assert done["connected"] is True and done["pending"] is False and done["services"] == ["gmail", "calendar"]

    options(daemon).demo_signin_seconds = 2
    await daemon.post("/agents/bob/google/connect", expect=200)
    clock(daemon).advance(3)
    _, bob = await daemon.get("/agents/bob/google", expect=200)
    assert bob["connected"] is True
    _, reply = await daemon.delete("/agents/ann/google", expect=200)
    assert reply == {"disconnected": True, "still_connected_on": ["Bob"], "simulated": True}

    options(daemon).demo_signin_seconds = 0
    tenant, client = str(uuid.uuid4()), str(uuid.uuid4())
    _, reply = await daemon.post("/agents/ann/teams/connect", {"tenant_id": tenant, "client_id": client}, expect=200)
    url = urllib.parse.urlsplit(reply["auth_url"])
    assert url.scheme == "https" and url.hostname.endswith(".invalid") and reply["simulated"] is True
    assert urllib.parse.parse_qs(url.query)["redirect_uri"][0].endswith("/tamsel-teams")
    _, teams = await daemon.get("/agents/ann/teams", expect=200)
    assert (teams["pending"], teams["tenant_id"], teams["client_id"]) == (True, tenant, client)
    clock(daemon).advance(options(daemon).attempt_expiry + 1)
    _, teams = await daemon.get("/agents/ann/teams", expect=200)
    assert teams["pending"] is False and teams["connected"] is False and teams["last_attempt"] == "expired"
    _, teams = await daemon.delete("/agents/ann/teams", expect=200)
    assert teams["connected"] is False


async def test_remote_contacts_exchange_a_question_through_the_local_relay(daemon):
    for slug in ("ann", "bob"):
        await make_agent(daemon, slug, start=True)
        path = daemon.settings.data_dir / "agents" / slug / "quor.yaml"
        config = yaml.safe_load(path.read_text())
        config["inter_agent"] = {"enabled": True}
        path.write_text(yaml.safe_dump(config))
    _, ann = await daemon.post("/agents/ann/remote-contacts/card", expect=200)
    _, bob = await daemon.post("/agents/bob/remote-contacts/card", expect=200)
    a, b = ann["card"]["number"], bob["card"]["number"]
    assert len(a) == 12 and a.isdigit() and a != b
    await daemon.post("/agents/bob/remote-contacts/context", {"context": "The greenhouse opens Thursday."},
                      expect=200)
    await daemon.post(f"/agents/ann/remote-contacts/{a}/request", expect=422)
    await daemon.post(f"/agents/ann/remote-contacts/{b}/request", expect=200)
    await daemon.post(f"/agents/ann/remote-contacts/{b}/request", expect=409)
    _, state = await daemon.get("/agents/bob/remote-contacts", expect=200)
    assert state["contacts"] == [{"number": a, "name": "Ann", "status": "incoming"}]
    qid = uuid.uuid4().hex
    await daemon.post(f"/agents/ann/remote-contacts/{b}/ask", {"question": "When?", "id": qid}, expect=409)
    await daemon.post(f"/agents/ann/remote-contacts/{b}/accept", expect=409)  # only Bob can accept
    await daemon.post(f"/agents/bob/remote-contacts/{a}/accept", expect=200)
    await daemon.post(f"/agents/ann/remote-contacts/{b}/ask", {"question": "When?", "id": qid}, expect=200)
    await daemon.post(f"/agents/ann/remote-contacts/{b}/ask", {"question": "When?", "id": qid}, expect=200)

    async def answered():
        _, state = await daemon.get("/agents/ann/remote-contacts", expect=200)
        done = [e for e in state["exchanges"] if e["status"] == "answered"]
        return state if done else None
    state = await wait_for(answered)
    assert len(state["exchanges"]) == 1  # the retried send did not ask twice
    exchange = state["exchanges"][0]
    assert (exchange["sender"], exchange["recipient"], exchange["question"]) == ("Ann", "Bob", "When?")
    assert exchange["reply"]
    _, bob_state = await daemon.get("/agents/bob/remote-contacts", expect=200)
    assert bob_state["exchanges"][0]["id"] == qid and bob_state["context"] == "The greenhouse opens Thursday."

    await daemon.delete(f"/agents/bob/remote-contacts/{a}", expect=200)
    _, state = await daemon.get("/agents/ann/remote-contacts", expect=200)
    assert state["contacts"] == []


async def test_usage_totals(daemon):
    await make_agent(daemon, "ann")
    now = time.time()

    def at(offset):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now + offset))
    entries = [
        {"at": at(-5), "session_slug": "main", "conversation_id": "c1", "turn_id": "t1", "engine": "claude",
         "model": "claude-sonnet-4-5", "input_tokens": 100, "output_tokens": 20, "cost_usd": 0},
        {"at": at(-4), "session_slug": "main", "conversation_id": "c1", "turn_id": "t2", "engine": "openrouter",
         "model": "openai/gpt-5", "input_tokens": 10, "output_tokens": 5, "cost_usd": 0.004},
        {"at": at(-3), "session_slug": "desk-aaaaaaaaaaaa", "conversation_id": "c2", "turn_id": "t3",
         "engine": "codex", "model": "gpt-5-codex", "input_tokens": 7, "output_tokens": 3, "cost_usd": 0},
        {"at": at(-3 * 86400), "session_slug": "main", "conversation_id": "c0", "turn_id": "t0",
         "engine": "claude", "model": "claude-opus-4-1", "input_tokens": 1000, "output_tokens": 1,
         "metered": True, "cost_usd": 1.5},
    ]
    (daemon.settings.data_dir / "agents" / "ann" / ".quord" / "usage.json").write_text(json.dumps(entries))
    _, usage = await daemon.get("/agents/ann/usage?tz=UTC", expect=200)
    today = usage["today"]
    assert (today["input"], today["output"], today["total"], today["turns"]) == (117, 28, 145, 3)
    assert (today["openrouter_turns"], today["openrouter_billed_calls"], today["openrouter_billed_usd"]) == \
        (1, 1, 0.004)
    assert today["by_engine"] == [{"engine": "claude", "cost_reported": True},
                                  {"engine": "codex", "cost_reported": False},
                                  {"engine": "openrouter", "cost_reported": True}]
    session = usage["session"]
    assert (session["input"], session["metered_turns"], session["metered_cost_usd"]) == (1110, 1, 1.5)
    _, usage = await daemon.get("/agents/ann/usage?session_slug=main&conversation_id=c1&tz=Asia/Tokyo",
                                expect=200)
    assert usage["session"]["input"] == 110
    await daemon.get("/agents/ann/usage?tz=Nowhere/Land", expect=422)
    await daemon.get("/agents/ghost/usage", expect=404)
    _, models = await daemon.get("/agents/ann/usage/models", expect=200)
    assert [m["model"] for m in models["models"]] == ["gpt-5-codex", "openai/gpt-5", "claude-sonnet-4-5",
                                                      "claude-opus-4-1"]


async def test_bad_integration_requests_change_nothing(daemon):
    await make_agent(daemon, "ann", start=True)
    await daemon.get("/agents/ann/whatsapp", expect=200)
    await daemon.get("/operator-bot", expect=200)
    before = tree(daemon.settings.data_dir)
    cases = [
        ("PUT", "/agents/ann/whatsapp", {"enabled": "yes"}, 422),
        ("PUT", "/agents/ann/whatsapp", {"transport": "pigeon"}, 422),
        ("PUT", "/agents/ann/whatsapp", {"paired_senders": ["not a number"]}, 422),
        ("PUT", "/agents/ann/whatsapp", {"paired_senders": "+1555"}, 422),
        ("PUT", "/agents/ann/whatsapp", {"groups": ["group:abc"]}, 422),
        ("PUT", "/agents/ann/whatsapp", {"sidecar_url": "http://evil.example.com:3100"}, 422),
        ("PUT", "/agents/ann/whatsapp", {"phone_number_id": "12ab"}, 422),
        ("PUT", "/agents/ann/web-search", {"key_order": ["a b"]}, 422),
        ("PUT", "/agents/ann/web-search", {"key_order": ["k", "k"]}, 422),
        ("PUT", "/agents/ann/web-search", {}, 422),
        ("PUT", "/agents/ann/web-search", {"enabled": "no"}, 422),
        ("POST", "/agents/ann/browser/provision", {"force": "please"}, 422),
        ("POST", "/agents/ann/browser/capture", {"origin": "ftp://x.com"}, 422),
        ("POST", "/agents/ann/browser/capture/save", None, 409),
        ("POST", "/agents/ann/browser/sessions/revoke", {"origin": 5}, 422),
        ("POST", "/agents/ann/google/finish", {"redirect_url": "https://evil.example.com/?code=1"}, 400),
        ("POST", "/agents/ann/google/finish", {"redirect_url": "http://127.0.0.1/?code=1"}, 409),
        ("POST", "/agents/ann/teams/connect", {"tenant_id": "x y", "client_id": str(uuid.uuid4())}, 422),
        ("POST", "/agents/ann/teams/connect", {"tenant_id": "common", "client_id": "not-a-guid"}, 422),
        ("POST", "/agents/ann/remote-contacts/context", {"context": "x" * 2001}, 422),
        ("POST", "/agents/ann/remote-contacts/12345/request", None, 422),
        ("POST", "/agents/ann/remote-contacts/123456789012/request", None, 409),
        ("POST", "/agents/ann/remote-contacts/123456789012/ask", {"question": "q", "id": "short"}, 422),
        ("DELETE", "/agents/ann/remote-contacts/..%2F..%2Fquor", None, 422),
        ("PUT", "/operator-bot", {"user_ids": [0]}, 422),
        ("PUT", "/operator-bot", {"user_ids": [2 ** 60]}, 422),
        ("PUT", "/operator-bot", {"user_ids": "123"}, 422),
        ("GET", "/agents/Nope!/whatsapp", None, 422),
        ("GET", "/agents/ghost/web-search", None, 404),
    ]
    for method, path, body, expected in cases:
        status, reply = await daemon.call(method, path, body)
        assert status == expected, (method, path, reply)
        assert isinstance(reply, dict) and reply["detail"]
    daemon.settings.max_json_bytes = 4096
    status, reply = await daemon.call("PUT", "/agents/ann/whatsapp", raw=b'{"verify_token": "' + b"x" * 8000 + b'"}',
                                      headers={"Content-Type": "application/json"})
    assert status == 413 and reply["detail"]
    assert tree(daemon.settings.data_dir) == before
