"""The heartbeat: check-ins on a timer inside the active hours, on the catalogue's clock."""

import asyncio
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

import pytest

from catalog_helpers import clock, make_agent, wait_for
from helpers import send
from quord.api.routines import RUNNING_KEY, tick
from quord.catalog_routines import HeartbeatRoutine
from quord.routine_settings import Heartbeat, is_quiet_marker

UTC = timezone.utc


def at(text: str) -> datetime:
    return datetime.fromisoformat(text)


@pytest.mark.parametrize("hours, zone, moment, inside", [
    ("08:00-22:00", "UTC", "2025-03-03T07:59:00+00:00", False),
    ("08:00-22:00", "UTC", "2025-03-03T08:00:00+00:00", True),
    ("08:00-22:00", "UTC", "2025-03-03T22:00:00+00:00", False),
    # Overnight: from 22:00 until 06:00 the next day.
    ("22:00-06:00", "UTC", "2025-03-03T23:30:00+00:00", True),
    ("22:00-06:00", "UTC", "2025-03-04T05:59:00+00:00", True),
    ("22:00-06:00", "UTC", "2025-03-04T06:00:00+00:00", False),
    ("22:00-06:00", "UTC", "2025-03-04T12:00:00+00:00", False),
    # The same moment in another zone: 20:00 UTC is 14:00 in Mexico City, 05:00 in Tokyo.
    ("08:00-22:00", "America/Mexico_City", "2025-03-03T20:00:00+00:00", True),
    ("08:00-22:00", "Asia/Tokyo", "2025-03-03T20:00:00+00:00", False),
])
def test_the_window_is_read_in_its_zone(hours, zone, moment, inside):
    beat = Heartbeat.of({"heartbeat": {"active_hours": hours, "timezone": zone}})
    assert beat.problem is None and beat.in_window(at(moment)) is inside
    opening = beat.next_in_window(at(moment))
    assert beat.in_window(opening) and (opening == at(moment)) is inside


@pytest.mark.parametrize("block, problem", [
    ({"interval_minutes": 0}, "whole number of minutes"),
    ({"interval_minutes": "2.5"}, "whole number of minutes"),
    ({"active_hours": "8 to 10"}, "not a window"),
    ({"active_hours": "25:00-26:00"}, "not a window"),
    ({"active_hours": "09:00-09:00"}, "different times"),
    ({"timezone": "Mars/Olympus"}, "unknown time zone"),
    ({"max_budget_usd": 0}, "above 0"),
])
def test_settings_it_cannot_use_are_named(block, problem):
    assert problem in Heartbeat.of({"heartbeat": {"enabled": True, **block}}).problem


@pytest.mark.parametrize("reply, quiet", [
    ("HEARTBEAT_OK", True), ("**HEARTBEAT_OK**.", True), ("  _HEARTBEAT_OK_!  ", True), ("`__SILENT__`", True),
    ("~~__SILENT__~~", True), ("__SILENT__.", False), ("HEARTBEAT_OK, and the printer is out of paper.", False),
    ("heartbeat_ok", False), ("", False),
])
def test_quiet_markers(reply, quiet):
    assert is_quiet_marker(reply) is quiet


def test_texts_are_read_as_the_file_may_write_them():
    beat = Heartbeat.of({"heartbeat": {"enabled": "yes", "interval_minutes": "45", "max_budget_usd": "0.25"}})
    assert (beat.enabled, beat.interval_minutes, beat.max_budget_usd, beat.problem) == (True, 45, 0.25, None)
    job = HeartbeatRoutine(beat, None, None).job(None, "ana", 0.0, "schedule")
    # The cap and the background model travel with the check-in's turn, for the engine to hold it to.
    assert job.options.budget_usd == 0.25 and job.options.background is True
    assert job.message.startswith("Review and update your daily logs.") and "HEARTBEAT_OK" in job.message


def _window_around(now: float, zone: str = "UTC") -> str:
    """Active hours from an hour before ``now`` to three hours after, in ``zone``."""
    local = datetime.fromtimestamp(now, tz=UTC).astimezone(ZoneInfo(zone))
    start, end = (local.hour - 1) % 24, (local.hour + 3) % 24
    return f"{start:02d}:00-{end:02d}:00"


async def _heartbeat_agent(daemon, model_server, **heartbeat):
    await make_agent(daemon, "ana")
    now = clock(daemon).now()
    block = {"enabled": True, "interval_minutes": 30, "active_hours": _window_around(now), "timezone": "UTC",
             "instructions": "Check the inbox.", **heartbeat}
    await daemon.patch("/agents/ana/config", {"heartbeat": block,
                                             "openai": {"base_url": model_server.base_url, "model": "local-7b"}},
                       expect=200)
    await daemon.post("/agents/ana/start", expect=200)


async def _runs(daemon, count):
    async def enough():
        _, detail = await daemon.get("/agents/ana/routines/heartbeat", expect=200)
        return detail if len(detail["runs"]) >= count and detail["running"] is None else None
    return await wait_for(enough)


async def _tick_after(daemon, minutes):
    before = clock(daemon).now()
    clock(daemon).advance(minutes * 60)
    await tick(daemon.app, before, clock(daemon).now())


async def test_a_check_in_comes_every_interval_and_a_quiet_one_costs_one_call(daemon, model_server):
    await _heartbeat_agent(daemon, model_server)
    model_server.script = [("text", ["**HEARTBEAT_OK**."], 0), ("text", ["The printer is out of paper."], 0)]
    await _tick_after(daemon, 0)   # the scheduler sees it on: the first check-in is an interval away
    await _tick_after(daemon, 29)
    assert len(model_server.requests) == 0
    await _tick_after(daemon, 1)
    detail = await _runs(daemon, 1)
    run = detail["runs"][0]
    assert (run["outcome"], run["note"], detail["recent"]) == ("quiet", None, ["quiet"])
    assert len(model_server.requests) == 1
    sent = model_server.requests[0]["body"]["messages"][-1]["content"]
    assert sent.startswith("Check the inbox.") and "HEARTBEAT_OK" in sent
    assert detail["session_slug"] == "heartbeat" and detail["kind"] == "interval"

    await _tick_after(daemon, 10)
    assert len(model_server.requests) == 1
    await _tick_after(daemon, 20)
    detail = await _runs(daemon, 2)
    assert detail["runs"][1]["outcome"] == "reported" and "printer" in detail["runs"][1]["summary"]
    # Its own session, titled as the conversations column shows it.
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    row = next(s for s in sessions if s["slug"] == "heartbeat")
    assert (row["display_name"], row["chat_type"]) == ("Heartbeat", "cron")


async def test_outside_its_window_or_zone_and_while_stopped_nothing_runs(daemon, model_server):
    await _heartbeat_agent(daemon, model_server)
    await _tick_after(daemon, 0)
    # The same window in a zone fourteen hours ahead lies outside it: a setting read on the next look.
    await daemon.patch("/agents/ana/config", {"heartbeat": {"timezone": "Pacific/Kiritimati"}}, expect=200)
    await _tick_after(daemon, 31)
    assert model_server.requests == []
    _, listed = await daemon.get("/agents/ana/routines", expect=200)
    beat = next(r for r in listed if r["name"] == "heartbeat")
    assert beat["next_run"] is not None and beat["problem"] is None
    await daemon.patch("/agents/ana/config", {"heartbeat": {"timezone": "UTC"}}, expect=200)
    await daemon.post("/agents/ana/stop", expect=200)
    await _tick_after(daemon, 31)
    assert model_server.requests == []
    await daemon.post("/agents/ana/start", expect=200)
    await _tick_after(daemon, 0)
    await _tick_after(daemon, 31)
    await _runs(daemon, 1)


async def test_a_check_in_never_overlaps_another_or_a_turn_of_its_session(daemon, model_server):
    await _heartbeat_agent(daemon, model_server, interval_minutes=5)
    model_server.script = [("hang",)]
    await _tick_after(daemon, 0)
    await _tick_after(daemon, 5)
    await wait_for(lambda: asyncio.sleep(0, result=len(model_server.requests) == 1))
    await _tick_after(daemon, 6)
    await asyncio.sleep(0.2)
    assert len(model_server.requests) == 1 and ("ana", "heartbeat") in daemon.app[RUNNING_KEY]
    daemon.runtime.agent("ana").cancel_turns(session_slug="heartbeat")
    await _runs(daemon, 1)

    # A turn of the agent's own in the Heartbeat session holds the next check-in back.
    model_server.script = [("hang",), ("text", ["ok"], 0)]
    ws = await daemon.ws("/agents/ana/chat?session_slug=heartbeat")
    await send(ws, "what did you find?", session_slug="heartbeat")
    await wait_for(lambda: asyncio.sleep(0, result=len(model_server.requests) == 2))
    await _tick_after(daemon, 6)
    await asyncio.sleep(0.2)
    assert ("ana", "heartbeat") not in daemon.app[RUNNING_KEY] and len(model_server.requests) == 2
    daemon.runtime.agent("ana").cancel_turns(session_slug="heartbeat")
    await wait_for(lambda: asyncio.sleep(0, result=daemon.runtime.agent("ana").session_idle("heartbeat")))
    await _tick_after(daemon, 0)
    await _runs(daemon, 2)


async def test_check_ins_run_on_the_background_model(daemon, model_server):
    daemon.settings.engine.openrouter_base_url = model_server.base_url
    daemon.storage.set_secret("OPENROUTER_API_KEY", "sk-or-v1-" + "7" * 64)
    daemon.storage.write_doc("openrouter", {"model": "acme/big", "fast_model": "acme/cheap"})
    await make_agent(daemon, "ana", engine="openrouter", start=True)
    await daemon.patch("/agents/ana/config", {"heartbeat": {"enabled": True, "interval_minutes": 1, "timezone": "UTC",
                                                            "active_hours": _window_around(clock(daemon).now())}},
                       expect=200)
    await _tick_after(daemon, 0)
    await _tick_after(daemon, 1)
    await _runs(daemon, 1)
    assert model_server.requests[0]["body"]["model"] == "acme/cheap"
