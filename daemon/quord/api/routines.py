"""Routines: the list, the runs, and the scheduler that starts what is due.

What a routine is, and how each kind runs, is catalog_routines (user and agent
routines, the heartbeat) and catalog_reflection (the nightly reflection). A run is a
turn in the routine's own session; its outcome (reported, quiet, failed, stopped) is
kept in the agent document "routine_runs". The scheduler looks every 20 seconds, on
the catalogue's clock, for routines of running agents whose time has come (and lets
the learning review look at conversations gone quiet); a routine already running is
not started twice, and a check-in never starts while its session is busy. Settings
are read afresh each time, so a change in quor.yaml applies within a minute.
"""

from __future__ import annotations

import asyncio
import logging
from datetime import timedelta
from typing import Optional

from aiohttp import web

from .. import catalog_learning as learning
from ..catalog_common import agent_slug, clock, ensure_catalog, is_agent_running, read_agent_config
from ..catalog_reflection import ReflectionRoutine, undo
from ..catalog_routines import (HeartbeatRoutine, Routine, Skip, find, load_routines, outcome_of, public,
                                record_run, record_skip, runs_of, set_once_status, skip_of, last_run_at)
from ..http import ApiFailure, fail, get_runtime, get_storage, json_reply, path_name, read_object
from ..routine_settings import Heartbeat, Reflection
from ..sessions import HEARTBEAT, REFLECTION
from ..util import cancel_tasks, now_iso, parse_time

log = logging.getLogger("quord.routines")

RUNNING_KEY = "quord.routines.running"
TASKS_KEY = "quord.routines.tasks"
SCHEDULER_KEY = "quord.routines.scheduler"
# Since when the scheduler has seen each agent's heartbeat on while the agent runs.
WATCH_KEY = "quord.routines.heartbeat_watch"
TICK_SECONDS = 20.0
MISSED_AFTER = timedelta(hours=12)


def routines_of(app, slug: str) -> list[Routine]:
    """The agent's routines: its heartbeat and nightly reflection first, then its cron file's and its own."""
    config, _ = get_storage(app).read_config(slug)
    own = [HeartbeatRoutine(Heartbeat.of(config), skip_of(app, slug, HEARTBEAT), app[WATCH_KEY].get(slug)),
           ReflectionRoutine(Reflection.of(config), skip_of(app, slug, REFLECTION))]
    return load_routines(app, slug, own_work=own)


# -- running ---------------------------------------------------------------------------

async def _run(app, slug: str, routine: Routine, trigger: str, started: float) -> None:
    running = app[RUNNING_KEY]
    runtime = get_runtime(app)
    outcome, summary, error, conversation, extra = "stopped", None, None, None, {}
    try:
        try:
            job = routine.job(app, slug, started, trigger)
        except Skip as skipped:
            record_skip(app, slug, routine, started, skipped.reason)
            return
        result = await runtime.run_prompt(slug, routine.session_slug, job.message, "cron", options=job.options)
        outcome, summary, error = outcome_of(result)
        conversation = result.get("conversation_id")
        extra = await routine.finish(app, slug, job, result, outcome)
    except asyncio.CancelledError:
        raise
    except ApiFailure as e:
        outcome, error = "failed", str(e.detail)
    except Exception as e:  # noqa: BLE001 - a failed run is recorded, not raised into the scheduler
        log.error("routine %s of %s failed: %s: %s", routine.name, slug, type(e).__name__, e)
        outcome, error = "failed", "The run could not start."
    finally:
        running.pop((slug, routine.key), None)
    notes = (["Started by hand"] if trigger != "schedule" else []) + extra.pop("notes", [])
    record = {"started_at": now_iso(started), "outcome": outcome,
              "duration_s": round(max(clock(app).now() - started, 0.0), 1), "summary": summary, "error": error,
              "note": " · ".join(notes) or None, "conversation_id": conversation, **extra}
    try:
        record_run(app, slug, routine.key, record)
        if routine.kind == "once":
            set_once_status(app, slug, routine.name, "failed" if outcome == "failed" else "done")
    except Exception as e:  # noqa: BLE001
        log.warning("could not record a run of %s for %s: %s", routine.name, slug, e)


def start_run(app, slug: str, routine: Routine, trigger: str) -> bool:
    """Starts a run unless one is already going; False when it was not started."""
    running = app[RUNNING_KEY]
    if (slug, routine.key) in running:
        return False
    started = clock(app).now()
    running[(slug, routine.key)] = started
    task = asyncio.get_running_loop().create_task(_run(app, slug, routine, trigger, started))
    tasks: set = app[TASKS_KEY]
    tasks.add(task)
    task.add_done_callback(tasks.discard)
    return True


def _session_free(app, slug: str, session_slug: str) -> bool:
    agent = get_runtime(app).agent(slug)
    return agent is not None and agent.session_idle(session_slug)


def _watch(app, slug: str, routine: HeartbeatRoutine, now: float) -> None:
    """Notes since when the heartbeat has been on for a running agent (the first check-in waits an interval)."""
    watch = app[WATCH_KEY]
    if routine.can_run():
        routine.watched_since = watch.setdefault(slug, now)
    else:
        watch.pop(slug, None)
        routine.watched_since = None


async def tick(app, since: float, now: float) -> None:
    """Starts the routines of running agents whose time came in (since, now]."""
    if get_runtime(app).closing:
        return  # the daemon is stopping: a run started now would only be cut short
    storage = get_storage(app)
    for slug in storage.list_agent_slugs():
        if not is_agent_running(app, slug):
            app[WATCH_KEY].pop(slug, None)
            continue
        try:
            routines = routines_of(app, slug)
            runs = runs_of(app, slug)
        except Exception as e:  # noqa: BLE001 - one agent's files must not stop the others
            log.warning("could not read the routines of %s: %s", slug, e)
            continue
        for routine in routines:
            if isinstance(routine, HeartbeatRoutine):
                _watch(app, slug, routine, now)
            if not routine.can_run():
                continue
            if routine.kind == "once":
                at = parse_time(routine.entry.get("at"))
                if at is None or routine.entry.get("status", "pending") != "pending" or at > now:
                    continue
                if now - at > MISSED_AFTER.total_seconds():
                    set_once_status(app, slug, routine.name, "missed")
                    continue
                start_run(app, slug, routine, "schedule")
                continue
            if not routine.due(since, now, last_run_at(runs.get(routine.key, []))):
                continue
            if isinstance(routine, HeartbeatRoutine) and not _session_free(app, slug, routine.session_slug):
                continue  # never over another check-in or a turn of that session: it waits for the next look
            start_run(app, slug, routine, "schedule")
        if (slug, REFLECTION) in app[RUNNING_KEY]:
            continue  # the night's reflection has MEMORY.md to itself
        try:
            await learning.tick(app, slug, now)
        except Exception as e:  # noqa: BLE001 - the review of one agent must not stop the others
            log.error("learning review of %s: %s: %s", slug, type(e).__name__, e)


async def _scheduler(app) -> None:
    since = clock(app).now()
    while True:
        await asyncio.sleep(TICK_SECONDS)
        now = clock(app).now()
        try:
            await tick(app, since, now)
        except Exception as e:  # noqa: BLE001 - the scheduler keeps going
            log.error("routine scheduler: %s: %s", type(e).__name__, e)
        since = now


# -- routes -----------------------------------------------------------------------------

def _public(app, slug: str, routine: Routine, runs: list[dict], now: float) -> dict:
    return public(routine, runs, now, app[RUNNING_KEY].get((slug, routine.key)))


async def list_routines(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    now = clock(request).now()
    runs = runs_of(request.app, slug)
    return json_reply([_public(request.app, slug, r, runs.get(r.key, []), now) for r in routines_of(request.app, slug)])


def _source(request: web.Request) -> Optional[str]:
    source = request.query.get("source") or None
    if source not in (None, "agent", "user"):
        fail(422, "query parameter 'source' must be agent or user")
    return source


async def get_routine(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = path_name(request, "name", "routine name")
    routine = find(routines_of(request.app, slug), name, _source(request))
    runs = runs_of(request.app, slug).get(routine.key, [])
    detail = _public(request.app, slug, routine, runs, clock(request).now())
    detail["runs"] = [r for r in runs if isinstance(r, dict)]
    return json_reply(detail)


async def trigger_routine(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = path_name(request, "name", "routine name")
    routine = find(routines_of(request.app, slug), name, "user")
    if routine.problem:
        where = "cron.yaml" if routine.source == "user" else "its settings"
        fail(409, f"{name} can't run until {where} is fixed: {routine.problem}")
    if not is_agent_running(request, slug):
        fail(409, f"Start {slug} to run this routine.")
    if not start_run(request.app, slug, routine, "manual"):
        fail(409, f"{name} is already running.")
    return json_reply({"started": True, "session_slug": routine.session_slug})


async def undo_run(request: web.Request) -> web.Response:
    """Puts back what one run of the agent's own work changed in its files."""
    slug = agent_slug(request)
    name = path_name(request, "name", "routine name")
    body = await read_object(request)
    started_at = body.str("started_at", max_len=64)
    routine = find(routines_of(request.app, slug), name, "user")
    if routine.source != "reflection":
        fail(409, f"{name} keeps no versions to put back.")
    if (slug, routine.key) in request.app[RUNNING_KEY]:
        fail(409, f"{name} is running; put a run back once it has finished.")
    return json_reply(undo(request.app, slug, routine.key, started_at))


async def learning_status(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply(learning.status(request.app, slug, read_agent_config(request, slug), clock(request).now()))


async def _scheduler_context(app: web.Application):
    app[SCHEDULER_KEY]["task"] = asyncio.get_running_loop().create_task(_scheduler(app))
    yield
    await cancel_tasks([*app[TASKS_KEY], app[SCHEDULER_KEY].get("task"), *learning.tasks(app)])


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    learning.setup(app)
    app[RUNNING_KEY] = {}
    app[TASKS_KEY] = set()
    app[SCHEDULER_KEY] = {}
    app[WATCH_KEY] = {}
    r = app.router
    r.add_get("/agents/{id}/routines", list_routines)
    r.add_get("/agents/{id}/routines/{name}", get_routine)
    r.add_post("/agents/{id}/routines/{name}/undo", undo_run)
    r.add_post("/agents/{id}/cron/{name}/run", trigger_routine)
    r.add_get("/agents/{id}/learning", learning_status)
    app.cleanup_ctx.append(_scheduler_context)
