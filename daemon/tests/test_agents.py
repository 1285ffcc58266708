"""The Agents group: every operation with the reply members the interface reads."""

import asyncio
from urllib.parse import urlencode

import yaml

from helpers import make_agent

SUMMARY_MEMBERS = {"slug", "status", "directory", "hidden", "engine", "supervisor_state", "restart_count",
                   "has_pending_permission", "completion_seq", "busy"}


async def test_create_list_and_config(daemon):
    _, created = await daemon.post("/agents", {
        "slug": "my-assistant", "name": "My Assistant", "emoji": "🦊", "identity": "Calm and precise.",
        "persona_axes": {"warmth": 5, "edge": 1, "register": 3, "verbosity": 2, "deference": 4, "drive": 3},
        "voice_samples": "Short.", "register_anchor": "Plain English.", "engine": "codex"}, expect=200)
    assert created["directory"].endswith("/agents/my-assistant")
    status, body = await daemon.post("/agents", {"slug": "my-assistant"})
    assert status == 409 and body["detail"] == "agent 'my-assistant' already exists"
    _, agents = await daemon.get("/agents", expect=200)
    (summary,) = agents
    assert SUMMARY_MEMBERS <= set(summary)
    assert summary["status"] == "stopped" and summary["engine"] == "codex" and summary["hidden"] is False
    assert summary["supervisor_state"] != "failed" and summary["restart_count"] == 0
    _, config = await daemon.get("/agents/my-assistant/config", expect=200)
    assert config["name"] == "My Assistant" and config["emoji"] == "🦊" and config["enabled"] is True
    assert config["engine"] == "codex" and config["persona_axes"]["warmth"] == 5
    assert (daemon.storage.agent_dir("my-assistant") / "workspace").is_dir()
    _, soul = await daemon.get("/agents/my-assistant/soul", expect=200)
    assert soul["exists"] and not soul["hatched"] and "Calm and precise." in soul["content"]
    assert soul["filename"] == "SOUL.md"


async def test_patch_and_put_config(daemon):
    await make_agent(daemon)
    _, reply = await daemon.patch("/agents/ana/config", {"hidden": True, "busy_mode": {"desktop": "queue"}},
                                  expect=200)
    assert reply["reloaded"] == {"changes": ["busy_mode.desktop", "hidden"]}
    _, agents = await daemon.get("/agents", expect=200)
    assert agents[0]["hidden"] is True
    _, config = await daemon.get("/agents/ana/config", expect=200)
    config["claude"] = {"model": "opus", "max_budget_usd": 12.5, "effort": "high"}
    _, reply = await daemon.put("/agents/ana/config", config, expect=200)
    assert set(reply) >= {"reloaded", "reload_failed", "reload_blocked_by"}
    assert reply["reload_failed"] is False and "claude.model" in reply["reloaded"]["changes"]
    # The wrapped form with a description and removed key paths.
    _, config = await daemon.get("/agents/ana/config", expect=200)
    _, reply = await daemon.put("/agents/ana/config", {"config": config, "description": "Remove spending cap",
                                                       "remove": ["claude.max_budget_usd"]}, expect=200)
    on_disk = yaml.safe_load((daemon.storage.agent_dir("ana") / "quor.yaml").read_text())
    assert on_disk["claude"] == {"model": "opus", "effort": "high"}
    # A value the agent cannot run with is saved but not live, and named.
    config = on_disk
    config["engine"] = "teleport"
    _, reply = await daemon.put("/agents/ana/config", config, expect=200)
    assert reply["reload_failed"] is True and reply["reload_blocked_by"] == ["engine"]
    _, errors = await daemon.get("/agents/ana/config/errors", expect=200)
    (problem,) = errors["config_errors"]
    assert problem["field"] == "engine" and problem["blocks_start"] is True and problem["reason"] and problem["effect"]
    # Stopped, it cannot start again until fixed.
    await daemon.post("/agents/ana/stop", expect=200)
    status, body = await daemon.post("/agents/ana/start")
    assert status == 409 and "engine" in body["detail"]
    _, agents = await daemon.get("/agents", expect=200)
    assert agents[0]["status"] == "crashed" and agents[0]["supervisor_state"] == "failed"
    config["engine"] = "claude"
    await daemon.put("/agents/ana/config", config, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    _, status_body = await daemon.get("/agents/ana/status", expect=200)
    assert status_body == {"status": "running"}


async def test_a_hand_broken_quor_yaml_is_reported_not_fatal(daemon):
    await make_agent(daemon, start=False)
    (daemon.storage.agent_dir("ana") / "quor.yaml").write_text("name: [unclosed\n")
    status, body = await daemon.get("/agents/ana/config")
    assert status == 422 and "YAML" in body["detail"]
    _, errors = await daemon.get("/agents/ana/config/errors", expect=200)
    assert errors["config_errors"][0]["field"] == "quor.yaml" and errors["config_errors"][0]["blocks_start"]
    _, agents = await daemon.get("/agents", expect=200)
    assert agents[0]["slug"] == "ana"
    status, _ = await daemon.post("/agents/ana/start")
    assert status == 409


async def test_start_stop_enable_disable(daemon):
    await make_agent(daemon, start=False)
    for path, expected in [("start", "running"), ("stop", "stopped"), ("enable", "running"),
                           ("disable", "stopped")]:
        await daemon.post(f"/agents/ana/{path}", expect=200)
        _, body = await daemon.get("/agents/ana/status", expect=200)
        assert body["status"] == expected, path
    _, config = await daemon.get("/agents/ana/config", expect=200)
    assert config["enabled"] is False


async def test_stop_that_does_not_finish_in_time_is_504(daemon, monkeypatch):
    from quord.engines import demo

    async def stubborn(self, turn, _match):
        await turn.text("holding on")
        while True:
            try:
                await asyncio.sleep(60)
            except asyncio.CancelledError:
                await asyncio.sleep(5)  # ignores the first cancel for a while

    monkeypatch.setattr(demo.DemoEngine, "_do_tools", stubborn)
    daemon.settings.stop_timeout = 0.3
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    from helpers import frames_until, kind, send

    await send(ws, "demo tools")
    await frames_until(ws, lambda f: kind(f) == "TextDelta")
    status, body = await daemon.post("/agents/ana/stop")
    assert status == 504 and body["detail"]


async def test_reorder_and_delete(daemon, tmp_path):
    for slug in ("ana", "bo", "cy"):
        await make_agent(daemon, slug, start=False)
    await daemon.patch("/agents/order", {"order": ["cy", "ana"]}, expect=200)
    _, agents = await daemon.get("/agents", expect=200)
    assert [a["slug"] for a in agents] == ["cy", "ana", "bo"]
    # keep: the files move to the archive, never through a link put in its place
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (daemon.storage.root / "archive").symlink_to(elsewhere)
    status, reply = await daemon.delete("/agents/cy", {"delete_workspace": False, "copy_to": None})
    assert status == 409 and "archive is a link" in reply["detail"] and list(elsewhere.iterdir()) == []
    assert daemon.storage.agent_dir("cy").is_dir()
    (daemon.storage.root / "archive").unlink()
    _, reply = await daemon.delete("/agents/cy", {"delete_workspace": False, "copy_to": None}, expect=200)
    assert "archived_to" in reply and (daemon.storage.root / "archive").is_dir()
    # copy then delete
    target = tmp_path / "backup"
    target.mkdir()
    _, reply = await daemon.delete("/agents/ana", {"delete_workspace": True, "copy_to": str(target)}, expect=200)
    assert (target / "ana" / "quor.yaml").is_file() and not daemon.storage.agent_dir("ana").exists()
    # delete without a body
    await daemon.delete("/agents/bo", expect=200)
    _, agents = await daemon.get("/agents", expect=200)
    assert agents == []
    status, _ = await daemon.delete("/agents/bo")
    assert status == 404


async def test_permission_mode(daemon):
    await make_agent(daemon)
    _, body = await daemon.get("/agents/ana/permission", expect=200)
    assert body == {"permission_mode": "default"}
    _, body = await daemon.put("/agents/ana/permission", {"permission_mode": "acceptEdits"}, expect=200)
    assert body == {"permission_mode": "acceptEdits", "reloaded": True}
    await daemon.post("/agents/ana/stop", expect=200)
    _, body = await daemon.put("/agents/ana/permission", {"permission_mode": "plan"}, expect=200)
    assert body == {"permission_mode": "plan", "reloaded": False}
    _, page = await daemon.get("/agents/ana/permission-decisions?show=people", expect=200)
    assert [d["basis"] for d in page["decisions"]] == ["mode_change", "mode_change"]


async def test_approval_history_pages_from_the_last_record_shown(daemon):
    await make_agent(daemon)
    modes = ["acceptEdits", "plan", "default", "acceptEdits", "plan"]
    for mode in modes:
        await daemon.put("/agents/ana/permission", {"permission_mode": mode}, expect=200)
    _, first = await daemon.get("/agents/ana/permission-decisions?limit=2", expect=200)
    # A decision made while the first page is read must not push a record of it onto the second.
    await daemon.put("/agents/ana/permission", {"permission_mode": "default"}, expect=200)
    seen = [d["id"] for d in first["decisions"]]
    cursor = first["next"]
    while cursor:
        _, page = await daemon.get(f"/agents/ana/permission-decisions?{urlencode({'limit': 2, 'cursor': cursor})}",
                                   expect=200)
        seen += [d["id"] for d in page["decisions"]]
        cursor = page["next"]
    assert len(seen) == len(set(seen)) == len(modes)
    # The record a cursor names was pruned meanwhile: the page goes on from its time.
    records = daemon.storage.read_agent_doc("ana", "decisions", [])
    newest_first = records[::-1]
    daemon.storage.write_agent_doc("ana", "decisions", [r for r in records if r["id"] != newest_first[2]["id"]])
    cursor = f"{newest_first[2]['id']}@{newest_first[2]['at']}"
    _, page = await daemon.get(f"/agents/ana/permission-decisions?{urlencode({'cursor': cursor})}", expect=200)
    assert [d["id"] for d in page["decisions"]] == [r["id"] for r in newest_first[3:]]
    assert page["next"] is None


async def test_soul_prompt_sections_models_learning(daemon):
    await make_agent(daemon)
    await daemon.put("/agents/ana/soul", {"content": "# Ana\nHatched now."}, expect=200)
    _, soul = await daemon.get("/agents/ana/soul", expect=200)
    assert soul == {"content": "# Ana\nHatched now.", "filename": "SOUL.md", "exists": True, "hatched": True}
    _, sections = await daemon.get("/agents/ana/prompt-sections", expect=200)
    assert sections["rendered"] is True
    keys = [s["key"] for s in sections["sections"]]
    await daemon.put(f"/agents/ana/prompt-sections/{keys[0]}", {"enabled": True, "content": "## Mine"}, expect=200)
    await daemon.put(f"/agents/ana/prompt-sections/{keys[1]}", {"enabled": False, "content": ""}, expect=200)
    _, sections = await daemon.get("/agents/ana/prompt-sections", expect=200)
    first, second = sections["sections"][:2]
    assert first["overridden"] and first["rendered"] == "## Mine"
    assert second["overridden"] and not second["enabled"] and second["rendered"] == ""
    await daemon.put(f"/agents/ana/prompt-sections/{keys[0]}", {"enabled": True, "content": ""}, expect=200)
    _, sections = await daemon.get("/agents/ana/prompt-sections", expect=200)
    assert not sections["sections"][0]["overridden"]
    status, _ = await daemon.put("/agents/ana/prompt-sections/nope", {"enabled": False})
    assert status == 404
    _, models = await daemon.get("/agents/ana/runtime/models", expect=200)
    assert models["engine"] == "claude"
    assert all({"model", "displayName", "isDefault", "supportedReasoningEfforts", "defaultReasoningEffort"} <= set(m)
               for m in models["models"])
    assert sum(m["isDefault"] for m in models["models"]) == 1
    # The account's catalogue names its models and says which effort each takes by default.
    await daemon.patch("/agents/ana/config", {"engine": "codex"}, expect=200)
    _, codex = await daemon.get("/agents/ana/runtime/models", expect=200)
    first = codex["models"][0]
    assert (first["model"], first["displayName"], first["defaultReasoningEffort"]) == ("gpt-5-codex", "GPT-5-Codex", "medium")
    _, learning = await daemon.get("/agents/ana/learning", expect=200)
    assert {"enabled", "mode", "why", "daily_budget_usd", "today", "recent"} <= set(learning)


async def test_agents_start_with_the_daemon_unless_disabled(settings, loop):
    from conftest import Daemon

    first = Daemon(settings)
    await first.start()
    await make_agent(first, "ana")
    await make_agent(first, "bo")
    await first.post("/agents/bo/disable", expect=200)
    await first.close()
    second = Daemon(settings)
    await second.start()
    _, agents = await second.get("/agents", expect=200)
    assert {a["slug"]: a["status"] for a in agents} == {"ana": "running", "bo": "stopped"}
    await second.close()
