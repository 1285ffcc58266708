"""Routines: cron schedules, the routine list with its problems, runs by hand and by the scheduler."""

import json
import time
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

import pytest
import yaml

from catalog_helpers import make_agent, wait_for
from quord.api.routines import RUNNING_KEY, tick
from quord.catalog_cron import CronError, Schedule

UTC = timezone.utc


@pytest.mark.parametrize("expression, zone, after, expected", [
    ("*/15 * * * *", "UTC", "2025-03-03T10:07:00+00:00", "2025-03-03T10:15:00+00:00"),
    ("0 * * * *", "UTC", "2025-03-03T10:00:00+00:00", "2025-03-03T11:00:00+00:00"),
    # Weekdays at 07:30 in Mexico City (UTC-6): Friday evening gives Monday morning.
    ("30 7 * * 1-5", "America/Mexico_City", "2025-03-07T20:00:00+00:00", "2025-03-10T13:30:00+00:00"),
    ("0 9 1 * *", "UTC", "2025-01-15T00:00:00+00:00", "2025-02-01T09:00:00+00:00"),
    ("0 9 * * 6,0", "UTC", "2025-03-03T00:00:00+00:00", "2025-03-08T09:00:00+00:00"),
    ("0 9 * * sun", "UTC", "2025-03-03T00:00:00+00:00", "2025-03-09T09:00:00+00:00"),
    ("0 0 29 2 *", "UTC", "2025-03-01T00:00:00+00:00", "2028-02-29T00:00:00+00:00"),
    # Day of month and day of week both set: either one will do.
    ("0 12 13 * 5", "UTC", "2025-06-01T00:00:00+00:00", "2025-06-06T12:00:00+00:00"),
])
def test_next_run(expression, zone, after, expected):
    found = Schedule(expression).next_after(datetime.fromisoformat(after), ZoneInfo(zone))
    assert found.astimezone(UTC) == datetime.fromisoformat(expected)


@pytest.mark.parametrize("expression", ["5 4 * * 5-2", "61 * * * *", "* * *", "*/0 * * * *", "0 0 32 * *",
                                        "0 0 * * mon-fri-sat", "0 0 * 13 *", ""])
def test_bad_schedules_are_refused(expression):
    with pytest.raises(CronError):
        Schedule(expression)


def _cron(daemon, slug, routines):
    (daemon.settings.data_dir / "agents" / slug / "cron.yaml").write_text(yaml.safe_dump(routines))


async def _routines(daemon, slug="ann", *, own_work=False):
    """The agent's routines by name; its heartbeat and nightly reflection only with ``own_work``."""
    _, listed = await daemon.get(f"/agents/{slug}/routines", expect=200)
    return {r["name"]: r for r in listed if own_work or r["source"] in ("user", "agent")}


async def test_the_list_says_why_a_routine_will_not_run(daemon):
    await make_agent(daemon, "ann")
    _cron(daemon, "ann", [
        {"name": "brief", "schedule": "30 7 * * 1-5", "timezone": "Europe/Paris", "prompt": "Brief me.",
         "description": "Morning brief", "delivery": "telegram"},
        {"name": "bad-time", "schedule": "5 4 * * 5-2", "prompt": "x"},
        {"name": "no-prompt", "schedule": "0 * * * *"},
        {"name": "nowhere", "schedule": "0 * * * *", "timezone": "Mars/Olympus", "prompt": "x"},
        {"name": "by-hand", "prompt": "Only when asked."},
        {"name": "off", "schedule": "0 * * * *", "prompt": "x", "enabled": False},
        # The name of the agent's own heartbeat is taken.
        {"name": "heartbeat", "schedule": "0 * * * *", "prompt": "x"},
    ])
    routines = await _routines(daemon)
    brief = routines["brief"]
    assert (brief["source"], brief["schedule"], brief["timezone"], brief["problem"], brief["delivery"]) == \
        ("user", "30 7 * * 1-5", "Europe/Paris", None, "telegram")
    assert datetime.fromisoformat(brief["next_run"].replace("Z", "+00:00")) > datetime.now(UTC)
    assert brief["recent"] == [] and brief["last_run_at"] is None
    assert "belongs to the agent's heartbeat" in routines["heartbeat-7"]["problem"]
    own = await _routines(daemon, own_work=True)
    assert (own["heartbeat"]["source"], own["nightly-reflection"]["source"]) == ("heartbeat", "reflection")
    for name in ("bad-time", "no-prompt", "nowhere"):
        assert routines[name]["problem"] and routines[name]["next_run"] is None
    assert routines["by-hand"]["next_run"] is None and routines["by-hand"]["problem"] is None
    assert routines["off"]["enabled"] is False and routines["off"]["next_run"] is None

    _, detail = await daemon.get("/agents/ann/routines/brief", expect=200)
    assert detail["runs"] == [] and detail["description"] == "Morning brief"
    await daemon.get("/agents/ann/routines/ghost", expect=404)


@pytest.mark.parametrize("text, problem", [
    ("every morning at eight\n", "cron.yaml must hold a list of routines"),
    ("- name: brief\n  schedule: [0, 8\n", "cron.yaml is not valid YAML"),
    ("42\n", "cron.yaml must hold a list of routines"),
])
async def test_a_cron_yaml_that_cannot_be_read_says_so_and_is_kept(daemon, text, problem):
    """Even with no run recorded, the list says why nothing will run; the file stays as written."""
    await make_agent(daemon, "ann")
    path = daemon.settings.data_dir / "agents" / "ann" / "cron.yaml"
    path.write_text(text)
    listed = list((await _routines(daemon)).values())
    assert len(listed) == 1 and listed[0]["problem"].startswith(problem) and listed[0]["next_run"] is None
    await daemon.post(f"/agents/ann/cron/{listed[0]['name']}/run", None)
    assert path.read_text() == text


async def test_routines_with_fields_of_the_wrong_type_say_why(daemon):
    await make_agent(daemon, "ann")
    _cron(daemon, "ann", [
        {"name": 7, "schedule": "0 8 * * *", "prompt": "x"},
        {"name": "listy", "schedule": "0 8 * * *", "prompt": ["say", "hi"]},
        {"name": "numbered", "schedule": 8, "prompt": "x"},
        {"name": "zoned", "schedule": "0 8 * * *", "timezone": 2, "prompt": "x"},
        "just text",
    ])
    routines = list((await _routines(daemon)).values())
    assert len(routines) == 5 and all(r["problem"] and r["next_run"] is None for r in routines)


async def test_runs_by_hand_and_by_schedule_are_recorded(daemon):
    await make_agent(daemon, "ann")
    _cron(daemon, "ann", [{"name": "brief", "schedule": "* * * * *", "prompt": "Say hello."}])
    status, reply = await daemon.post("/agents/ann/cron/brief/run")
    assert status == 409 and "Start" in reply["detail"]
    await daemon.post("/agents/ann/start", expect=200)
    _, started = await daemon.post("/agents/ann/cron/brief/run", expect=200)
    assert started["session_slug"] == "cron-brief"

    async def runs(count):
        _, detail = await daemon.get("/agents/ann/routines/brief", expect=200)
        return detail if len(detail["runs"]) >= count and detail["running"] is None else None
    detail = await wait_for(lambda: runs(1))
    run = detail["runs"][0]
    assert run["outcome"] == "reported" and run["summary"] and run["conversation_id"]
    assert run["note"] == "Started by hand" and detail["recent"] == ["reported"]

    now = time.time()
    await tick(daemon.app, now - 120, now)
    detail = await wait_for(lambda: runs(2))
    assert detail["runs"][1]["note"] is None and detail["last_run_at"] == detail["runs"][1]["started_at"]

    # A broken cron.yaml keeps the routine listed with the reason it will not run.
    (daemon.settings.data_dir / "agents" / "ann" / "cron.yaml").write_text("- name: [unclosed\n")
    routines = await _routines(daemon)
    assert "not valid YAML" in routines["brief"]["problem"]
    status, reply = await daemon.post("/agents/ann/cron/brief/run")
    assert status == 409


async def test_agent_schedules_run_once_are_missed_or_held(daemon):
    await make_agent(daemon, "ann", start=True)
    now = time.time()

    def at(offset):
        return datetime.fromtimestamp(now + offset, UTC).isoformat()
    doc = daemon.settings.data_dir / "agents" / "ann" / ".quord" / "schedules.json"
    doc.write_text(json.dumps([
        {"name": "due", "kind": "once", "at": at(-30), "prompt": "Remind me.", "status": "pending",
         "origin_label": "Main chat"},
        {"name": "stale", "kind": "once", "at": at(-13 * 3600), "prompt": "Too late.", "status": "pending"},
        {"name": "later", "kind": "once", "at": at(3600), "prompt": "Not yet.", "status": "pending"},
    ]))
    await tick(daemon.app, now - 60, now)

    async def settled():
        routines = await _routines(daemon)
        return routines if routines["due"]["status"] == "done" else None
    routines = await wait_for(settled)
    assert routines["stale"]["status"] == "missed" and routines["later"]["status"] == "pending"
    assert routines["due"]["source"] == "agent" and routines["due"]["origin_label"] == "Main chat"
    _, detail = await daemon.get("/agents/ann/routines/due?source=agent", expect=200)
    assert [r["outcome"] for r in detail["runs"]] == ["reported"]

    config_path = daemon.settings.data_dir / "agents" / "ann" / "quor.yaml"
    config = yaml.safe_load(config_path.read_text())
    config["schedules"] = {"enabled": False}
    config_path.write_text(yaml.safe_dump(config))
    routines = await _routines(daemon)
    assert routines["later"]["held"] is True and routines["later"]["next_run"] is None
    await daemon.get("/agents/ann/routines/due?source=elsewhere", expect=422)


async def test_no_routine_starts_once_the_daemon_is_stopping(daemon):
    await make_agent(daemon, "ann", start=True)
    _cron(daemon, "ann", [{"name": "brief", "schedule": "* * * * *", "prompt": "Say hello."}])
    await daemon.runtime.stop()
    now = time.time()
    await tick(daemon.app, now - 120, now)
    assert not daemon.app[RUNNING_KEY]
    _, detail = await daemon.get("/agents/ann/routines/brief", expect=200)
    assert detail["runs"] == [] and detail["running"] is None
