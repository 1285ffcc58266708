"""The application update: release check, background download and the update job."""

import json

import pytest

from catalog_helpers import make_agent, options, wait_for


def _publish(daemon, tmp_path, version="0.4.33", **extra):
    feed = tmp_path / "feed.json"
    feed.write_text(json.dumps({"version": version, "notes_url": "https://example.com/notes", **extra}))
    opts = options(daemon)
    opts.update_feed = feed
    opts.update_download_seconds = 0.0
    opts.update_step_seconds = 0.0
    return feed


async def _ready(daemon, version="0.4.33"):
    async def check():
        _, state = await daemon.get("/system/update", expect=200)
        return state if state["download"] and state["download"]["state"] == "ready" else None
    state = await wait_for(check)
    assert state["download"]["version"] == version
    return state


async def _staged(daemon):
    async def check():
        _, state = await daemon.get("/system/update", expect=200)
        job = state["job"]
        assert job is not None and job["state"] not in ("failed", "cancelled"), job
        return state if job["state"] == "staged" else None
    return await wait_for(check)


async def test_without_a_job_cancelling_answers_no_job(daemon):
    _, body = await daemon.delete("/system/update/job", expect=200)
    assert body == {"job": None}


async def test_states_without_and_with_a_release(daemon, tmp_path):
    options(daemon).update_feed = tmp_path / "missing.json"
    _, state = await daemon.put("/system/update/settings", {"check": False}, expect=200)
    assert state["check"] is False
    _, state = await daemon.post("/system/update/check", expect=200)
    assert (state["state"], state["reason"], state["installed"]) == ("unknown", "no_platform", "0.4.32")
    assert state["checked_at"] is not None

    for version, expected in (("0.4.31", "ahead"), ("0.4.32", "up_to_date"), ("0.5.0", "available")):
        _publish(daemon, tmp_path, version)
        _, state = await daemon.post("/system/update/check", expect=200)
        assert (state["state"], state["latest"]) == (expected, version)
        assert state["notes_url"] == "https://example.com/notes"
    await _ready(daemon, "0.5.0")


async def test_job_walks_from_download_to_hand_over_and_can_be_cancelled(daemon, tmp_path):
    _publish(daemon, tmp_path)
    options(daemon).update_download_seconds = 0.3
    _, state = await daemon.post("/system/update/check", expect=200)
    assert state["download"]["state"] == "downloading"
    status, body = await daemon.post("/system/update/prepare", {"version": "0.4.33", "anyway": False})
    assert status == 202 and body["job"]["state"] == "downloading"
    # A second preparation while one runs is refused.
    status, body = await daemon.post("/system/update/prepare", {"version": "0.4.33", "anyway": False})
    assert status == 409 and body["detail"]
    state = await _staged(daemon)
    backup = state["job"]["backup"]
    assert backup and (daemon.settings.data_dir / "update" / "downloads" / "tamsel-0.4.33.json").is_file()

    status, body = await daemon.post("/system/update/install", {"version": "0.4.33"})
    assert status == 200 and body["started_by"] == "app" and body["job"]["state"] == "handing_over"
    # The shell on this platform refuses; the interface then cancels the job.
    status, body = await daemon.delete("/system/update/job")
    assert status == 200 and body["job"]["state"] == "cancelled"
    status, body = await daemon.post("/system/update/install", {"version": "0.4.33"})
    assert status == 409 and body["detail"]
    _, state = await daemon.get("/system/update", expect=200)
    assert state["job"]["state"] == "cancelled"
    # A cancelled job can be prepared again.
    await daemon.post("/system/update/prepare", {"version": "0.4.33"}, expect=202)


async def test_busy_agents_ask_for_confirmation(daemon, tmp_path, monkeypatch):
    _publish(daemon, tmp_path)
    await _ready(daemon)
    monkeypatch.setattr(daemon.runtime, "busy_agents", lambda: ["bea", "al"])
    status, body = await daemon.post("/system/update/prepare", {"version": "0.4.33", "anyway": False})
    assert status == 409 and body["busy"] == ["al", "bea"]
    _, state = await daemon.get("/system/update", expect=200)
    assert state["job"] is None
    status, body = await daemon.post("/system/update/prepare", {"version": "0.4.33", "anyway": True})
    assert status == 202


async def test_backup_keeps_every_agents_settings(daemon, tmp_path):
    await make_agent(daemon, "ann")
    daemon.storage.set_secret("OPENROUTER_API_KEY", "sk-or-v1-" + "k" * 40)
    soul = daemon.settings.data_dir / "agents" / "ann" / "SOUL.md"
    soul.unlink()
    soul.symlink_to("../../auth/secrets.json")  # a link where a file should be is never copied
    _publish(daemon, tmp_path)
    await _ready(daemon)
    await daemon.post("/system/update/prepare", {"version": "0.4.33"}, expect=202)
    state = await _staged(daemon)
    from pathlib import Path
    backup = Path(state["job"]["backup"])
    assert (backup / "ann" / "quor.yaml").read_text() == \
        (daemon.settings.data_dir / "agents" / "ann" / "quor.yaml").read_text()
    assert sorted(p.name for p in (backup / "ann").iterdir()) == ["quor.yaml"]


@pytest.mark.parametrize("helper, status, outcome", [
    (None, 500, "failed"),
    ("/nonexistent/tamsel-installer", 500, "failed"),
    ("/bin/true", 200, "done"),
    ("/bin/false", 200, "failed"),
])
async def test_installing_through_a_helper(daemon, tmp_path, helper, status, outcome):
    _publish(daemon, tmp_path)
    opts = options(daemon)
    opts.update_handover, opts.update_helper = "quord", helper
    await _ready(daemon)
    await daemon.post("/system/update/prepare", {"version": "0.4.33"}, expect=202)
    await _staged(daemon)
    got, body = await daemon.post("/system/update/install", {"version": "0.4.33"})
    assert got == status
    if status == 500:
        assert body == {"detail": "helper_start_failed"}
    else:
        assert body["started_by"] == "quord"

    async def finished():
        _, state = await daemon.get("/system/update", expect=200)
        return state if state["last_result"] else None
    state = await wait_for(finished)
    assert state["last_result"]["state"] == outcome
    assert state["last_result"]["version"] == "0.4.33" and state["last_result"]["from_version"] == "0.4.32"
    if helper is None:
        assert state["last_result"]["reason"] == "helper_start_failed"
    # Only a helper that reported success changes what is installed; the release is then no update any more.
    if outcome == "done":
        assert (state["installed"], state["state"], state["download"]) == ("0.4.33", "up_to_date", None)
    else:
        assert (state["installed"], state["state"]) == ("0.4.32", "available")
    assert state["simulated"] is True


async def test_retry_only_after_a_rolled_back_installation(daemon, tmp_path):
    _publish(daemon, tmp_path)
    await _ready(daemon)
    status, body = await daemon.post("/system/update/retry", {"version": "0.4.33"})
    assert status == 409
    doc_path = daemon.settings.data_dir / "quord" / "update.json"
    doc = json.loads(doc_path.read_text())
    doc["last_result"] = {"state": "rolled_back", "version": "0.4.33", "from_version": "0.4.32",
                          "reason": "not_healthy", "finished_at": "2025-01-01T00:00:00Z", "retry": False}
    doc_path.write_text(json.dumps(doc))
    _, state = await daemon.post("/system/update/retry", {"version": "0.4.33"}, expect=200)
    assert state["last_result"]["retry"] is True and state["download"]["state"] in ("downloading", "ready")


async def test_refusals_change_nothing(daemon, tmp_path):
    _publish(daemon, tmp_path)
    await _ready(daemon)
    doc_path = daemon.settings.data_dir / "quord" / "update.json"
    before = doc_path.read_bytes()
    cases = [
        ("POST", "/system/update/prepare", {"version": "../../etc"}, 400),
        ("POST", "/system/update/prepare", {"version": 7}, 422),
        ("POST", "/system/update/prepare", {"version": "0.4.33", "anyway": "yes"}, 422),
        ("POST", "/system/update/prepare", {"version": "9.9.9"}, 409),
        ("POST", "/system/update/install", {"version": "0.4.33"}, 409),
        ("POST", "/system/update/install", {}, 422),
        ("PUT", "/system/update/settings", {"check": "off"}, 422),
        ("POST", "/system/update/retry", [1, 2], 422),
    ]
    for method, path, body, expected in cases:
        status, reply = await daemon.call(method, path, body)
        assert status == expected, (path, body, reply)
        assert isinstance(reply["detail"], str) and reply["detail"]
    assert doc_path.read_bytes() == before


@pytest.mark.parametrize("version", ["latest", "0.4.33; rm -rf /", "", 433, None, "../../0.4.33", "1.2.3.4.5", "v0.4.33"])
async def test_a_feed_whose_version_is_no_version_publishes_nothing(daemon, tmp_path, version):
    _publish(daemon, tmp_path, version)
    _, state = await daemon.post("/system/update/check", expect=200)
    assert (state["state"], state["reason"], state["latest"], state["download"]) == ("unknown", "feed_unreadable", None, None)
    status, _ = await daemon.post("/system/update/prepare", {"version": "0.4.33"})
    assert status == 409
