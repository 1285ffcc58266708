"""Every operation of the skills, routines, secrets, integrations, providers, accounts, update and usage
groups answers with the members the interface reads."""

import uuid

import yaml

from catalog_helpers import make_agent, tree

ENGINE_ACCOUNT = ("available", "connected", "state", "attempt_id", "auth_url", "error")
AUTH = ("auth_state", "message", "deployment", "auth_mode", "claude_cloud_login", "engines")
UPDATE_STATE = ("state", "reason", "installed", "latest", "installable", "installable_reason", "download",
                "notes_url", "checked_at", "check", "last_result", "job")
WHATSAPP = ("enabled", "transport", "transports", "paired_senders", "groups", "listen_only_groups",
            "phone_number_id", "verify_token", "sidecar_url", "crm_capture", "callback_url", "webhook_port",
            "sidecar_managed", "sidecar_repo_path", "restart_required")
SIDECAR = ("state", "connection", "linked_phone", "qr_data_url", "last_error", "crm_capture")
GOOGLE = ("enabled", "app_configured", "connected", "needs_reconnect", "pending", "account", "reason", "services")
TEAMS = ("connected", "pending", "needs_reconnect", "account", "tenant_id", "client_id")
ROUTINE = ("name", "source", "kind", "at", "schedule", "timezone", "enabled", "held", "problem", "status",
           "waiting_for", "next_run", "last_run_at", "recent", "last_skip", "last_error", "description",
           "origin_label", "deliver", "delivery")
USAGE_TOTALS = ("input", "output", "cache_read", "cache_creation", "total", "cost_usd", "metered_cost_usd",
                "metered_turns", "estimated_cost_usd", "estimated_turns", "unavailable_cost_turns",
                "openrouter_turns", "openrouter_billed_usd", "openrouter_billed_calls", "openrouter_pending_calls",
                "openrouter_unbilled_calls", "openrouter_byok_upstream_usd", "by_engine")
TEXT = "text"

OWN_SKILL = ("name", "description", "status", "active", "provenance", "locked", "pending", "overrides", "n", "uses",
             "sessions", "last_used_at", "files", "name_mismatch", "shadowed_legacy", "changed_while_locked",
             "changed_outside", "front_matter_error")

# (method, path, body, status, members of the reply; for a list, members of each element; nested as "a.b")
CATALOGUE = [
    # Skills and routines
    ("GET", "/skills?agent=ann", None, 200, ("bundles", "workspace", "archived", "learning_mode")),
    ("PUT", "/agents/ann/skills", {"bundle": "kit", "name": "memo", "active": False}, 200, ()),
    ("GET", "/skills/kit:memo/body", None, 200, TEXT),
    ("GET", "/agents/ann/skills/own/notes/body", None, 200, TEXT),
    ("GET", "/agents/ann/skills/own/notes/history", None, 200, ("current", "history")),
    ("POST", "/agents/ann/skills/own/notes/lock", {"locked": True}, 200, ()),
    ("POST", "/agents/ann/skills/own/notes/lock", {"locked": False}, 200, ()),
    ("POST", "/agents/ann/skills/own/notes/mark-mine", None, 200, ()),
    ("POST", "/agents/ann/skills/own/notes/restore", {"n": 1}, 200, ()),
    ("POST", "/agents/ann/skills/own/notes/archive", {}, 200, ()),
    ("POST", "/agents/ann/skills/own/notes/unarchive", None, 200, ()),
    ("GET", "/agents/ann/routines", None, 200, ROUTINE),
    ("GET", "/agents/ann/routines/brief", None, 200, ROUTINE + ("runs",)),
    ("POST", "/agents/ann/cron/brief/run", None, 200, ()),
    # Secrets and integrations
    ("GET", "/secrets", None, 200, ("secrets",)),
    ("PUT", "/secrets/brave_main", {"value": "brave-key-value", "provider": "brave"}, 200, ()),
    ("DELETE", "/secrets/brave_main", None, 200, ()),
    ("GET", "/agents/ann/secrets", None, 200, ("secrets",)),
    ("PUT", "/agents/ann/secrets/TAMSEL_ELEVENLABS_API_KEY", {"value": "eleven"}, 200, ("reloaded", "reload_failed")),
    ("DELETE", "/agents/ann/secrets/TAMSEL_ELEVENLABS_API_KEY", None, 200, ()),
    ("GET", "/operator-bot", None, 200, ("user_ids", "running", "error", "token_set")),
    ("PUT", "/operator-bot", {"user_ids": [123]}, 200, ("user_ids", "running", "error", "token_set")),
    ("POST", "/operator-bot/test", None, 409, ()),
    ("GET", "/agents/ann/web-search", None, 200, ("enabled", "key_order")),
    ("PUT", "/agents/ann/web-search", {"enabled": True}, 200, ("reloaded",)),
    ("GET", "/agents/ann/whatsapp", None, 200, WHATSAPP),
    ("PUT", "/agents/ann/whatsapp", {"enabled": False}, 200, WHATSAPP + ("reload_failed", "changes")),
    ("GET", "/agents/ann/whatsapp/recent-unpaired", None, 200, ("senders",)),
    ("GET", "/agents/ann/whatsapp/recent-blocked-groups", None, 200, ("groups",)),
    ("GET", "/agents/ann/whatsapp/sidecar", None, 200, SIDECAR),
    ("POST", "/agents/ann/whatsapp/sidecar/relink", None, 409, ()),
    ("POST", "/agents/ann/browser/provision", {"force": False}, 200, ("error",)),
    ("GET", "/agents/ann/browser/provision-status", None, 200, ("state", "running", "error")),
    ("POST", "/agents/ann/browser/capture", {"origin": "example.com"}, 409, ()),
    ("POST", "/agents/ann/browser/capture/save", None, 409, ()),
    ("POST", "/agents/ann/browser/capture/cancel", None, 200, ()),
    ("GET", "/agents/ann/browser/capture-status", None, 200, ("running", "saved_path", "error")),
    ("GET", "/agents/ann/browser/sessions", None, 200, ("sessions",)),
    ("POST", "/agents/ann/browser/sessions/revoke", {"origin": "example.com"}, 404, ()),
    ("GET", "/agents/ann/google", None, 200, GOOGLE),
    ("POST", "/agents/ann/google/connect", None, 200, ("auth_url",)),
    ("POST", "/agents/ann/google/finish", {"redirect_url": "http://127.0.0.1/cb?code=x&state=wrong"}, 400, ()),
    ("DELETE", "/agents/ann/google", None, 200, ("disconnected", "still_connected_on")),
    ("GET", "/agents/ann/teams", None, 200, TEAMS),
    ("POST", "/agents/ann/teams/connect", {"tenant_id": "common", "client_id": str(uuid.UUID(int=7))}, 200,
     ("auth_url",)),
    ("DELETE", "/agents/ann/teams", None, 200, TEAMS),
    ("GET", "/agents/ann/remote-contacts", None, 200, ("configured", "card", "context", "contacts", "exchanges")),
    ("POST", "/agents/ann/remote-contacts/card", None, 200, ()),
    ("POST", "/agents/ann/remote-contacts/context", {"context": "Ask me about plants."}, 200, ()),
    ("POST", "/agents/ann/remote-contacts/999999999999/request", None, 404, ()),
    ("POST", "/agents/ann/remote-contacts/999999999999/accept", None, 409, ()),
    ("POST", "/agents/ann/remote-contacts/999999999999/ask", {"question": "q", "id": "a" * 32}, 409, ()),
    ("DELETE", "/agents/ann/remote-contacts/999999999999", None, 404, ()),
    # Providers, accounts and diagnostics
    ("GET", "/system/auth", None, 200, AUTH),
    ("POST", "/system/auth/verify", None, 200, ("auth_state", "checked")),
    ("GET", "/diagnostics", None, 200, AUTH + ("claude_auth.loggedIn", "tools")),
    ("POST", "/claude/logout", None, 200, ("ok", "error")),
    ("GET", "/claude/install-info", None, 200, ("command",)),
    ("POST", "/claude/install", None, 200, ("ok", "installed", "error")),
    ("GET", "/claude/update-check", None, 200, ("installed", "latest", "updateAvailable", "error")),
    ("POST", "/claude/update", None, 200, ("ok", "updated", "from", "to", "error")),
    ("GET", "/local-model", None, 200, ("base_url", "saved", "default_base_url", "model", "key_set", "active")),
    ("PUT", "/local-model", {"base_url": "http://127.0.0.1:9/v1", "model": "m"}, 200, ("base_url", "model")),
    ("GET", "/local-model/models", None, 502, ("detail",)),
    ("POST", "/local-model/test", None, 200, ("ok", "model", "reply", "latency_ms", "error")),
    ("POST", "/local-model/select", None, 200, ("active", "auth_mode", "reload.failed")),
    ("POST", "/local-model/release", None, 200, ("active", "auth_mode", "reload.failed")),
    ("GET", "/claude/cloud", None, 200, ("auth_mode", "connected", "api_key_set", "logout_pending", "attempt")),
    ("POST", "/claude/cloud/login", None, 200, ("attempt_id", "state", "url")),
    ("POST", "/claude/cloud/select", {"mode": "api_key"}, 409, ()),
    ("POST", "/claude/cloud/logout", None, 200, ("reload.failed",)),
    ("POST", "/claude/cloud/reload", None, 200, ("reload.failed",)),
    ("GET", "/system/gemini", None, 200, ENGINE_ACCOUNT + ("installed", "tier")),
    ("POST", "/system/gemini/login", None, 200, ENGINE_ACCOUNT),
    ("POST", "/system/gemini/logout", None, 200, ENGINE_ACCOUNT),
    ("GET", "/system/codex", None, 200, ENGINE_ACCOUNT + ("installed", "install_message", "cli", "tier",
                                                          "cleanup_pending")),
    ("POST", "/system/codex/install", None, 200, ENGINE_ACCOUNT + ("cli.state",)),
    ("POST", "/system/codex/login", None, 200, ENGINE_ACCOUNT),
    ("POST", "/system/codex/logout", None, 200, ENGINE_ACCOUNT),
    ("GET", "/openrouter", None, 200, ("model", "summary_model", "fast_model", "subagent_model", "key_set",
                                       "auth_error")),
    ("GET", "/openrouter/models?refresh=true", None, 200, ("models", "stale")),
    ("POST", "/openrouter/key", {"value": "sk-or-v1-" + "0" * 64}, 200, ("reload.failed",)),
    ("POST", "/openrouter/select", {"model": "openai/gpt-5", "summary_model": None, "fast_model": None,
                                    "subagent_model": None}, 200, ("auth_mode", "reload.failed")),
    ("POST", "/openrouter/restore", None, 200, ("auth_mode", "reload.failed")),
    ("POST", "/openrouter/reload", None, 200, ("reload.failed",)),
    # Application update
    ("GET", "/system/update", None, 200, UPDATE_STATE),
    ("POST", "/system/update/check", None, 200, UPDATE_STATE),
    ("PUT", "/system/update/settings", {"check": True}, 200, UPDATE_STATE),
    ("POST", "/system/update/retry", {"version": "0.4.33"}, 409, ()),
    ("POST", "/system/update/prepare", {"version": "0.4.33", "anyway": False}, 409, ()),
    ("POST", "/system/update/install", {"version": "0.4.33"}, 409, ()),
    ("DELETE", "/system/update/job", None, 200, ("job",)),
    # Usage
    ("GET", "/agents/ann/usage?tz=Europe/Berlin", None, 200, tuple(f"today.{m}" for m in USAGE_TOTALS)
     + tuple(f"session.{m}" for m in USAGE_TOTALS)),
    ("GET", "/agents/ann/usage/models", None, 200, ("models",)),
]


def _has(value, member: str) -> bool:
    for part in member.split("."):
        if not isinstance(value, dict) or part not in value:
            return False
        value = value[part]
    return True


async def test_every_operation_answers_with_what_the_interface_reads(daemon, tmp_path):
    bundle = tmp_path / "bundles" / "kit" / "memo"
    bundle.mkdir(parents=True)
    (bundle / "SKILL.md").write_text("---\nname: memo\ndescription: Notes\nautoload: true\n---\nBody\n")
    daemon.settings.bundles_root = tmp_path / "bundles"
    await make_agent(daemon, "ann", start=True)
    agent_dir = daemon.settings.data_dir / "agents" / "ann"
    (agent_dir / "workspace" / "skills" / "notes").mkdir(parents=True)
    (agent_dir / "workspace" / "skills" / "notes" / "SKILL.md").write_text("---\nname: notes\n---\nMine\n")
    (agent_dir / "cron.yaml").write_text(yaml.safe_dump([{"name": "brief", "schedule": "0 8 * * *",
                                                          "prompt": "Brief me."}]))
    config = yaml.safe_load((agent_dir / "quor.yaml").read_text())
    config["google"] = {"enabled": True}
    (agent_dir / "quor.yaml").write_text(yaml.safe_dump(config))
    daemon.app["quord.catalog.options"].demo_signin_seconds = 0
    daemon.app["quord.catalog.options"].play_accounts = True

    _, listing = await daemon.get("/skills?agent=ann", expect=200)
    assert all(_has(listing["workspace"][0], m) for m in OWN_SKILL)
    assert all(_has(s, m) for b in listing["bundles"] for s in b["skills"]
               for m in ("name", "description", "active", "autoload", "source_path", "front_matter_error"))

    for method, path, body, status, members in CATALOGUE:
        async with daemon.client.request(method, path, json=body) as resp:
            assert resp.status == status, (method, path, resp.status, await resp.text())
            if members == TEXT:
                assert resp.content_type.startswith("text/") and await resp.text()
                continue
            reply = await resp.json()
        if status >= 400:
            assert isinstance(reply.get("detail"), str) and reply["detail"], (method, path, reply)
            continue
        items = reply if isinstance(reply, list) else [reply]
        assert items or not members, (method, path)
        for item in items:
            missing = [m for m in members if not _has(item, m)]
            assert not missing, (method, path, missing, item)


async def test_bad_provider_account_routine_and_usage_requests_change_nothing(daemon):
    await make_agent(daemon, "ann", start=True)
    for path in ("/system/auth", "/system/update", "/system/codex", "/claude/cloud", "/openrouter"):
        await daemon.get(path, expect=200)
    await daemon.post("/openrouter/key", {"value": "sk-or-v1-" + "1" * 64}, expect=200)
    before = tree(daemon.settings.data_dir)
    cases = [
        ("POST", "/openrouter/key", {"value": 5}, 422),
        ("POST", "/openrouter/key", {}, 422),
        ("POST", "/openrouter/select", {"model": "../../etc/passwd"}, 422),
        ("POST", "/openrouter/select", {"model": ""}, 422),
        ("POST", "/openrouter/select", {"model": "openai/gpt-5", "fast_model": 3}, 422),
        ("GET", "/openrouter/models?refresh=maybe", None, 422),
        ("POST", "/claude/cloud/select", {"mode": "free"}, 422),
        ("POST", "/claude/cloud/select", {"mode": "subscription", "attempt_id": "../x"}, 422),
        ("POST", f"/claude/cloud/login/{'a' * 32}/code", {"code": "x"}, 404),
        ("POST", "/claude/cloud/login/NOT-HEX/code", {"code": "x"}, 422),
        ("DELETE", "/system/codex/login/..%2F..%2Fauth", None, 422),
        ("POST", f"/system/codex/login/{'b' * 32}/adopt", None, 404),
        ("DELETE", f"/system/gemini/login/{'c' * 32}", None, 404),
        ("POST", "/claude/login/zz/code", {"code": "x"}, 422),
        ("GET", "/agents/ann/usage?session_slug=..%2Fx", None, 422),
        ("GET", "/agents/ann/routines/..%2Fquor.yaml", None, 422),
        ("POST", "/agents/ann/cron/ghost/run", None, 404),
        ("POST", "/agents/ghost/cron/brief/run", None, 404),
        ("GET", "/agents/ann/routines/brief?source=x", None, 422),
    ]
    for method, path, body, expected in cases:
        status, reply = await daemon.call(method, path, body)
        assert status == expected, (method, path, reply)
        assert isinstance(reply, dict) and reply["detail"]
    assert tree(daemon.settings.data_dir) == before
