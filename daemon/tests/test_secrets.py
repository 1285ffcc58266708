"""Secrets: private files, values never returned, scopes of an agent's keys."""

import json
import stat

import pytest

from catalog_helpers import make_agent, tree

LONG = "sk-ant-api03-" + "Q7xv" * 12 + "tail"
SEARCH = "BSAu8d7f6g5h4j3k2l1"
TOKEN = "123456789:AAH" + "z" * 32


async def test_values_never_come_back_and_files_are_private(daemon):
    await make_agent(daemon, "ann", start=True)
    replies = []
    for method, path, body in [
        ("PUT", "/secrets/ANTHROPIC_API_KEY", {"value": LONG}),
        ("PUT", "/secrets/brave_main", {"value": SEARCH, "provider": "brave"}),
        ("PUT", "/agents/ann/secrets/TAMSEL_TELEGRAM_BOT_TOKEN", {"value": TOKEN}),
        ("PUT", "/secrets/TAMSEL_OPERATOR_BOT_TOKEN", {"value": TOKEN}),
    ]:
        status, reply = await daemon.call(method, path, body)
        assert status == 200, reply
        replies.append(reply)
    for path in ("/secrets", "/agents/ann/secrets", "/operator-bot", "/system/auth", "/diagnostics",
                 "/openrouter", "/claude/cloud", "/agents/ann/web-search", "/agents/ann/whatsapp"):
        _, reply = await daemon.get(path, expect=200)
        replies.append(reply)
    text = json.dumps(replies, ensure_ascii=False)
    for value in (LONG, SEARCH, TOKEN):
        assert value not in text and value[:-4] not in text

    _, listed = await daemon.get("/secrets", expect=200)
    rows = {r["key"]: r for r in listed["secrets"]}
    assert rows["ANTHROPIC_API_KEY"]["set"] and rows["ANTHROPIC_API_KEY"]["masked"] == "••••••••tail"
    assert rows["OPENROUTER_API_KEY"]["set"] is False
    assert (rows["brave_main"]["kind"], rows["brave_main"]["provider"]) == ("search_provider", "brave")
    assert rows["brave_main"]["masked"] == "••••••••"

    data = daemon.settings.data_dir
    for path in (data / "auth" / "secrets.json", data / "agents" / "ann" / "secrets.json"):
        assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert stat.S_IMODE((data / "auth").stat().st_mode) == 0o700
    assert json.loads((data / "auth" / "secrets.json").read_text())["ANTHROPIC_API_KEY"]["value"] == LONG


async def test_an_agents_key_falls_back_to_the_application_key(daemon):
    await make_agent(daemon, "ann", start=True)

    async def row():
        _, listed = await daemon.get("/agents/ann/secrets", expect=200)
        return {r["key"]: r for r in listed["secrets"]}["TAMSEL_GEMINI_API_KEY"]

    assert (await row())["set"] is False
    await daemon.put("/secrets/TAMSEL_GEMINI_API_KEY", {"value": "global-gemini-key"}, expect=200)
    assert {k: (await row())[k] for k in ("set", "scope", "fallback")} == \
        {"set": True, "scope": "global", "fallback": "global"}
    _, reply = await daemon.put("/agents/ann/secrets/TAMSEL_GEMINI_API_KEY", {"value": "agent-key"}, expect=200)
    assert reply["reloaded"] == {"changes": ["TAMSEL_GEMINI_API_KEY"]} and reply["reload_failed"] is False
    assert (await row())["scope"] == "agent"
    _, reply = await daemon.delete("/agents/ann/secrets/TAMSEL_GEMINI_API_KEY", expect=200)
    assert reply["deleted"] is True
    assert (await row())["scope"] == "global"

    # A channel token is read when the channel starts: the running agent is told to restart.
    _, reply = await daemon.put("/agents/ann/secrets/TAMSEL_TELEGRAM_BOT_TOKEN", {"value": TOKEN}, expect=200)
    assert any("requires restart" in c for c in reply["reloaded"]["changes"])


async def test_refused_secrets_leave_the_files_alone(daemon):
    await make_agent(daemon, "ann")
    await daemon.put("/secrets/KEEP", {"value": "kept"}, expect=200)
    (daemon.settings.data_dir / "auth" / "secrets.json").chmod(0o600)
    before = tree(daemon.settings.data_dir)
    cases = [
        ("PUT", "/secrets/TAMSEL_CRM_TOKEN", {"value": "x"}, 409),
        ("DELETE", "/secrets/TAMSEL_CRM_TOKEN", None, 409),
        ("PUT", "/secrets/has.dot", {"value": "x"}, 422),
        ("PUT", "/secrets/..", {"value": "x"}, 404),  # the client folds the path to "/"
        ("PUT", "/secrets/%2E%2E%2Fquord_token", {"value": "x"}, 422),
        ("PUT", "/secrets/KEEP", {"value": ""}, 422),
        ("PUT", "/secrets/KEEP", {"value": "   "}, 422),
        ("PUT", "/secrets/KEEP", {"value": "two\nlines"}, 422),
        ("PUT", "/secrets/KEEP", {"value": 12345}, 422),
        ("PUT", "/secrets/KEEP", {"value": "x" * 20000}, 422),
        ("PUT", "/secrets/KEEP", {"value": "v", "provider": "google"}, 422),
        ("PUT", "/secrets/KEEP", ["v"], 422),
        ("PUT", "/agents/ann/secrets/BAD%20NAME", {"value": "x"}, 422),
        ("PUT", "/agents/ghost/secrets/KEY", {"value": "x"}, 404),
        ("PUT", "/agents/..%2Fann/secrets/KEY", {"value": "x"}, 422),
        ("DELETE", "/agents/ghost/secrets/KEY", None, 404),
    ]
    for method, path, body, expected in cases:
        status, reply = await daemon.call(method, path, body)
        assert status == expected, (method, path, reply)
        assert isinstance(reply, dict) and reply["detail"]
    status, reply = await daemon.call("PUT", "/secrets/KEEP", raw=b"{not json",
                                      headers={"Content-Type": "application/json"})
    assert status == 400 and reply["detail"]
    assert tree(daemon.settings.data_dir) == before


@pytest.mark.parametrize("name,ok", [
    ("OPENROUTER_API_KEY", True), ("brave-main", True), ("search_2", True), ("9lives", True),
    ("-leading-dash", False), ("has.dot", False), ("two words", False), ("k" * 129, False),
])
async def test_secret_names(daemon, name, ok):
    from urllib.parse import quote

    await make_agent(daemon, "ann")
    for path in (f"/secrets/{quote(name)}", f"/agents/ann/secrets/{quote(name)}"):
        status, reply = await daemon.put(path, {"value": "some-value"})
        assert status == (200 if ok else 422), (path, reply)
