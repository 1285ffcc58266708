"""Sign-ins played locally (the engine accounts, the hosted workspace's Claude Code) and OpenRouter."""

import json
import re

import pytest

from catalog_helpers import clock, options


async def test_codex_sign_in_moves_by_the_clock_and_waits_to_be_adopted(daemon):
    opts = options(daemon)
    opts.play_accounts = True
    opts.demo_signin_seconds = 5
    status, body = await daemon.post("/system/codex/login")
    assert status == 409 and "Install Codex CLI" in body["detail"]
    _, record = await daemon.post("/system/codex/install", expect=200)
    assert record["available"] and record["cli"]["state"] == "compatible" and record["install_message"]
    _, record = await daemon.post("/system/codex/login", expect=200)
    attempt = record["attempt_id"]
    assert record["state"] == "starting" and re.fullmatch(r"[0-9a-f]{32}", attempt)
    await daemon.post(f"/system/codex/login/{attempt}/adopt", expect=409)
    steps = [(0.6, "waiting"), (5, "verifying"), (1, "ready")]
    for seconds, state in steps:
        clock(daemon).advance(seconds)
        _, record = await daemon.get("/system/codex", expect=200)
        assert record["state"] == state, record
        # Played: no address of the real service is handed out, nothing to open.
        assert record["auth_url"] is None and record["simulated"] is True
    await daemon.post(f"/system/codex/login/{'f' * 32}/adopt", expect=404)
    _, record = await daemon.post(f"/system/codex/login/{attempt}/adopt", expect=200)
    assert record["connected"] is True and record["state"] == "idle" and record["attempt_id"] is None
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["engines"]["codex"] == {"available": True, "connected": True, "auth_state": "ok", "reason": None,
                                        "simulated": True}
    assert record["simulated"] is True
    # Reconnecting leaves the earlier connection to be cleaned up.
    _, record = await daemon.post("/system/codex/login", expect=200)
    clock(daemon).advance(7)
    _, record = await daemon.post(f"/system/codex/login/{record['attempt_id']}/adopt", expect=200)
    assert record["cleanup_pending"] is True
    _, record = await daemon.post("/system/codex/logout", expect=200)
    assert record["connected"] is False


async def test_gemini_sign_in_connects_cancels_and_expires(daemon):
    opts = options(daemon)
    opts.play_accounts = True
    opts.demo_signin_seconds = 3
    _, record = await daemon.post("/system/gemini/login", expect=200)
    clock(daemon).advance(0.6)
    _, record = await daemon.get("/system/gemini", expect=200)
    assert record["state"] == "waiting"
    _, record = await daemon.delete(f"/system/gemini/login/{record['attempt_id']}", expect=200)
    assert record["state"] == "idle" and not record["connected"]

    await daemon.post("/system/gemini/login", expect=200)
    clock(daemon).advance(10)
    _, record = await daemon.get("/system/gemini", expect=200)
    assert record["connected"] is True and record["state"] == "idle"
    _, record = await daemon.post("/system/gemini/logout", expect=200)
    assert record["connected"] is False

    opts.demo_signin_seconds = 0
    await daemon.post("/system/gemini/login", expect=200)
    clock(daemon).advance(opts.attempt_expiry + 1)
    _, record = await daemon.get("/system/gemini", expect=200)
    assert record["state"] == "idle" and record["error"] and not record["connected"]


async def test_cloud_claude_attempt_needs_a_code_then_selects_billing(daemon):
    options(daemon).deployment = "hosted"
    _, reply = await daemon.post("/claude/logout", expect=200)
    assert reply == {"ok": True, "error": None, "simulated": True}
    _, attempt = await daemon.post("/claude/cloud/login", expect=200)
    aid = attempt["attempt_id"]
    assert attempt["state"] == "starting"
    clock(daemon).advance(60)  # no browser comes back by itself here: it waits for the code
    _, account = await daemon.get("/claude/cloud", expect=200)
    assert account["attempt"]["state"] == "waiting" and account["attempt"]["url"] is None
    assert account["attempt"]["simulated"] is True
    status, _ = await daemon.post("/claude/cloud/select", {"mode": "subscription", "attempt_id": aid})
    assert status == 409
    _, attempt = await daemon.post(f"/claude/cloud/login/{aid}/code", {"code": "pasted-code"}, expect=200)
    assert attempt["state"] == "verifying"
    clock(daemon).advance(1)
    _, account = await daemon.get("/claude/cloud", expect=200)
    assert account["attempt"]["state"] == "ready" and account["connected"] is False
    _, reply = await daemon.post("/claude/cloud/select", {"mode": "subscription", "attempt_id": aid}, expect=200)
    assert reply["reload"] == {"failed": []}
    _, account = await daemon.get("/claude/cloud", expect=200)
    assert account["connected"] and account["attempt"]["state"] == "connected" and account["simulated"] is True
    assert account["auth_mode"] == "subscription"

    status, _ = await daemon.post("/claude/cloud/select", {"mode": "api_key"})
    assert status == 409  # no key saved yet
    await daemon.put("/secrets/ANTHROPIC_API_KEY", {"value": "sk-ant-api03-" + "x" * 40}, expect=200)
    await daemon.post("/claude/cloud/select", {"mode": "api_key"}, expect=200)
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["auth_mode"] == "api_key" and auth["auth_state"] == "ok"


async def test_cloud_attempts_expire_and_stale_ids_are_refused(daemon):
    _, first = await daemon.post("/claude/cloud/login", expect=200)
    _, second = await daemon.post("/claude/cloud/login", expect=200)
    await daemon.delete(f"/claude/cloud/login/{first['attempt_id']}", expect=404)
    clock(daemon).advance(options(daemon).attempt_expiry + 1)
    _, account = await daemon.get("/claude/cloud", expect=200)
    assert account["attempt"]["attempt_id"] == second["attempt_id"]
    assert account["attempt"]["state"] == "expired" and account["attempt"]["error"]
    status, _ = await daemon.post(f"/claude/cloud/login/{second['attempt_id']}/code", {"code": "late"})
    assert status == 409


async def test_openrouter_selection_and_restore(daemon):
    status, body = await daemon.post("/openrouter/select", {"model": "anthropic/claude-sonnet-4.5"})
    assert status == 409 and "key" in body["detail"]
    status, _ = await daemon.post("/openrouter/key", {"value": "not-a-key"})
    assert status == 422
    await daemon.post("/openrouter/key", {"value": "sk-or-v1-" + "a" * 64}, expect=200)
    _, reply = await daemon.post("/openrouter/select", {"model": "anthropic/claude-sonnet-4.5",
                                                        "summary_model": None, "fast_model": "openai/gpt-5-mini",
                                                        "subagent_model": None}, expect=200)
    assert reply == {"auth_mode": "openrouter", "reload": {"failed": []}}
    _, state = await daemon.get("/openrouter", expect=200)
    assert (state["model"], state["fast_model"], state["summary_model"], state["key_set"]) == \
        ("anthropic/claude-sonnet-4.5", "openai/gpt-5-mini", None, True)
    # The engines read the switch and the model from the same document.
    doc = json.loads((daemon.settings.data_dir / "quord" / "openrouter.json").read_text())
    assert doc["active"] is True and doc["model"] == "anthropic/claude-sonnet-4.5"
    _, auth = await daemon.get("/system/auth", expect=200)
    assert (auth["auth_mode"], auth["auth_state"]) == ("openrouter", "ok")
    _, reply = await daemon.post("/openrouter/restore", expect=200)
    assert reply["auth_mode"] == "subscription"
    doc = json.loads((daemon.settings.data_dir / "quord" / "openrouter.json").read_text())
    assert doc["active"] is False


@pytest.mark.parametrize("key, state, checked", [
    (None, "api_key_missing", True),
    ("not-an-anthropic-key", "api_key_invalid", True),
    ("sk-ant-api03-" + "k" * 40, "ok", False),   # only Anthropic could say; it is not asked
])
async def test_verify_reports_what_can_be_known_here(daemon, key, state, checked):
    if key:
        await daemon.put("/secrets/ANTHROPIC_API_KEY", {"value": key}, expect=200)
    doc_path = daemon.settings.data_dir / "quord" / "accounts.json"
    await daemon.get("/system/auth", expect=200)
    doc = json.loads(doc_path.read_text()) if doc_path.exists() else {}
    doc_path.write_text(json.dumps({**doc, "auth_mode": "api_key"}))
    _, reply = await daemon.post("/system/auth/verify", expect=200)
    assert (reply["auth_state"], reply["checked"]) == (state, checked)
    _, auth = await daemon.get("/system/auth", expect=200)
    assert auth["auth_state"] == state
