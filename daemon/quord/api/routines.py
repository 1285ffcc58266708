"""Routines: scheduled work of an agent, its runs and the scheduler that starts them.

User routines live in the agent's cron.yaml, a list of
{name, schedule, timezone, prompt, description, enabled, delivery}
(also accepted: {"routines": [...]} or a mapping of names to settings).
Routines the agent set itself with its schedule tool live in the agent
document "schedules" (kind "once" with `at`, or a recurring `schedule`); they
are held while the agent's `schedules.enabled` is off.

A run is a turn in the routine's own session ("cron-<name>"); its outcome
(reported, quiet, failed, stopped) is kept in the agent document
"routine_runs". The scheduler looks every 20 seconds for routines whose time
has come among the running agents; a routine already running is not started
twice.
"""

from __future__ import annotations

import asyncio
import logging
import time
from datetime import datetime, timedelta, timezone
from typing import Any, Optional

import yaml
from aiohttp import web

from ..catalog_common import agent_slug, ensure_catalog, is_agent_running, read_agent_doc, write_agent_doc
from ..catalog_cron import CronError, Schedule, zone_of
from ..http import NAME_RE, ApiFailure, fail, get_runtime, get_storage, json_reply, path_name
from ..util import cancel_tasks, now_iso, parse_time, preview

log = logging.getLogger("quord.routines")

RUNNING_KEY = "quord.routines.running"
TASKS_KEY = "quord.routines.tasks"
SCHEDULER_KEY = "quord.routines.scheduler"
RUNS_DOC = "routine_runs"
SCHEDULES_DOC = "schedules"
RUNS_KEPT = 50
TICK_SECONDS = 20.0
MISSED_AFTER = timedelta(hours=12)
QUIET_REPLIES = ("nothing to report", "nothing_to_report", "quiet", "ok")
MAX_CRON_BYTES = 256 * 1024
NOT_DELIVERED = ("Not sent on Telegram: the agent's bot isn't connected, or it has no home chat (Settings → "
                 "Channels → Telegram)")


def _truthy(value: Any, default: bool) -> bool:
    if value is None:
        return default
    if isinstance(value, str):
        return value.strip().lower() in ("true", "1", "yes", "on")
    return bool(value)


# -- reading the routines -----------------------------------------------------------

def _cron_entries(app, slug: str) -> tuple[list[dict], Optional[str]]:
    """(entries of cron.yaml, why the file cannot be read)."""
    path = get_storage(app).agent_dir(slug) / "cron.yaml"
    try:
        if not path.is_file():
            return [], None
        if path.stat().st_size > MAX_CRON_BYTES:
            return [], "cron.yaml is too large"
        data = yaml.safe_load(path.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError):
        return [], "cron.yaml cannot be read"
    except yaml.YAMLError as e:
        mark = getattr(e, "problem_mark", None)
        return [], "cron.yaml is not valid YAML" + (f" (line {mark.line + 1})" if mark is not None else "")
    if data is None:
        return [], None
    if isinstance(data, dict) and isinstance(data.get("routines", data.get("jobs")), list):
        data = data.get("routines", data.get("jobs"))
    if isinstance(data, dict):
        data = [{"name": k, **v} if isinstance(v, dict) else {"name": k, "problem": "must be a block of settings"}
                for k, v in data.items()]
    if not isinstance(data, list):
        return [], "cron.yaml must hold a list of routines"
    return [e if isinstance(e, dict) else {"problem": "each routine must be a block of settings"} for e in data], None


def _problem_of(entry: dict) -> Optional[str]:
    if entry.get("problem"):
        return str(entry["problem"])
    name = entry.get("name")
    if not isinstance(name, str) or not NAME_RE.match(name) or len(name) > 100:
        return "the name must be letters, digits and dashes"
    prompt = entry.get("prompt", entry.get("instructions"))
    if not isinstance(prompt, str) or not prompt.strip():
        return "it has no prompt: say what to do under 'prompt'"
    schedule = entry.get("schedule")
    if schedule not in (None, ""):
        try:
            Schedule(str(schedule))
        except CronError as e:
            return f"the schedule '{schedule}' is not valid: {e}"
    if entry.get("timezone") not in (None, "") and not isinstance(entry.get("timezone"), str):
        return "the time zone must be a name such as Europe/Paris"
    try:
        zone_of(entry.get("timezone") if isinstance(entry.get("timezone"), str) else None)
    except CronError as e:
        return str(e)
    return None


class Routine:
    """One routine as the daemon sees it (user or agent), with what its runs need."""

    def __init__(self, key: str, name: str, source: str, entry: dict, problem: Optional[str], held: bool = False):
        self.key = key
        self.name = name
        self.source = source
        self.entry = entry
        self.problem = problem
        self.held = held
        self.kind = "once" if source == "agent" and entry.get("kind") == "once" else "recurring"
        schedule = entry.get("schedule")
        self.schedule_text = str(schedule) if schedule not in (None, "") and self.kind != "once" else ""
        self.timezone = entry.get("timezone") if isinstance(entry.get("timezone"), str) else "UTC"
        self.enabled = _truthy(entry.get("enabled"), True)
        self.prompt = entry.get("prompt", entry.get("instructions"))

    @property
    def session_slug(self) -> str:
        return f"cron-{self.name}" if self.source == "user" else f"cron-agent-{self.name}"

    def parsed(self) -> Optional[Schedule]:
        if self.problem or not self.schedule_text:
            return None
        try:
            return Schedule(self.schedule_text)
        except CronError:
            return None

    def can_run(self) -> bool:
        return self.problem is None and self.enabled and not self.held and isinstance(self.prompt, str)

    def next_run(self, now: float) -> Optional[float]:
        if not self.can_run():
            return None
        if self.kind == "once":
            at = parse_time(self.entry.get("at"))
            return at if at is not None and self.entry.get("status", "pending") == "pending" else None
        schedule = self.parsed()
        if schedule is None:
            return None
        found = schedule.next_after(datetime.fromtimestamp(now, tz=timezone.utc), zone_of(self.timezone))
        return found.timestamp() if found else None


def load_routines(app, slug: str) -> list[Routine]:
    storage = get_storage(app)
    config, _ = storage.read_config(slug)
    config = config or {}
    routines: list[Routine] = []
    entries, file_problem = _cron_entries(app, slug)
    seen: set[str] = set()
    if file_problem:
        # The routines it used to hold stay listed, each saying why it will not run.
        runs = read_agent_doc(app, slug, RUNS_DOC, {})
        for key in sorted(k for k in runs if isinstance(k, str) and NAME_RE.match(k)):
            routines.append(Routine(key, key, "user", {}, file_problem))
        if not routines:
            # With no routine to carry it, one entry stands for the file, or the list would just look empty.
            routines.append(Routine("cron-yaml", "cron-yaml", "user", {}, file_problem))
    for index, entry in enumerate(entries):
        problem = _problem_of(entry)
        name = entry.get("name") if isinstance(entry.get("name"), str) and NAME_RE.match(entry["name"]) \
            else f"routine-{index + 1}"
        if name in seen:
            problem = problem or "another routine in cron.yaml has the same name"
            name = f"{name}-{index + 1}"
        seen.add(name)
        routines.append(Routine(name, name, "user", entry, problem))
    block = config.get("schedules") if isinstance(config.get("schedules"), dict) else {}
    held = not _truthy(block.get("enabled"), True)
    for entry in read_agent_doc(app, slug, SCHEDULES_DOC, []):
        if not isinstance(entry, dict) or not isinstance(entry.get("name"), str) or not NAME_RE.match(entry["name"]):
            continue
        problem = entry.get("problem") if isinstance(entry.get("problem"), str) else None
        routines.append(Routine(f"schedule:{entry['name']}", entry["name"], "agent", entry, problem, held))
    return routines


def _runs(app, slug: str) -> dict:
    return read_agent_doc(app, slug, RUNS_DOC, {})


def _public(app, slug: str, routine: Routine, runs: list[dict], now: float) -> dict:
    running = app[RUNNING_KEY].get((slug, routine.key))
    last = runs[-1] if runs else None
    last_skip = routine.entry.get("last_skip") if isinstance(routine.entry.get("last_skip"), dict) else None
    failed = [r for r in runs if r.get("outcome") == "failed"]
    next_run = routine.next_run(now)
    entry = routine.entry
    return {
        "name": routine.name,
        "source": routine.source,
        "kind": routine.kind,
        "at": entry.get("at") if routine.kind == "once" else None,
        "schedule": routine.schedule_text,
        "timezone": routine.timezone,
        "enabled": routine.enabled,
        "held": routine.held,
        "problem": routine.problem,
        "status": entry.get("status", "pending") if routine.kind == "once" else None,
        "waiting_for": None,
        "next_run": now_iso(next_run) if next_run is not None else None,
        "last_run_at": last.get("started_at") if last else None,
        "recent": [r.get("outcome") for r in runs[-5:]],
        "last_skip": last_skip,
        "last_error": failed[-1].get("error") if failed else None,
        "description": entry.get("description") if isinstance(entry.get("description"), str) else None,
        "origin_label": entry.get("origin_label") if routine.source == "agent" else None,
        "deliver": entry.get("deliver") if routine.source == "agent" else None,
        "delivery": entry.get("delivery", "none") if routine.source == "user" else None,
        "running": {"started_at": now_iso(running)} if running else None,
        "session_slug": routine.session_slug,
    }


def _find(app, slug: str, name: str, source: Optional[str]) -> Routine:
    routines = load_routines(app, slug)
    for routine in routines:
        if routine.name == name and (source is None and routine.source == "user" or routine.source == source):
            return routine
    if source is None:
        for routine in routines:
            if routine.name == name:
                return routine
    fail(404, f"no routine named {name}")


# -- running ---------------------------------------------------------------------------

def _outcome_of(result: Optional[dict]) -> tuple[str, Optional[str], Optional[str]]:
    """(outcome, summary, error) of the turn result a session recorded."""
    if not isinstance(result, dict):
        return "failed", None, "The run ended without a result."
    if result.get("event_type") == "TurnCancelled":
        return "stopped", None, None
    if result.get("event_type") == "TurnFailed" or result.get("type") == "error":
        return "failed", None, result.get("message") or None
    response = result.get("response") if isinstance(result.get("response"), str) else ""
    if not response.strip() or response.strip().lower().rstrip(".") in QUIET_REPLIES:
        return "quiet", None, None
    return "reported", preview(response, 280), None


async def _run(app, slug: str, routine: Routine, trigger: str) -> None:
    running = app[RUNNING_KEY]
    started = time.time()
    runtime = get_runtime(app)
    outcome, summary, error, conversation = "stopped", None, None, None
    notes = [] if trigger == "schedule" else ["Started by hand"]
    try:
        result = await runtime.run_prompt(slug, routine.session_slug, routine.prompt.strip(), "cron")
        outcome, summary, error = _outcome_of(result)
        conversation = result.get("conversation_id")
        if outcome == "reported" and routine.source == "user" and routine.entry.get("delivery") == "telegram" \
                and not await runtime.deliver_home(slug, result["response"]):
            notes.append(NOT_DELIVERED)
    except asyncio.CancelledError:
        raise
    except ApiFailure as e:
        outcome, error = "failed", str(e.detail)
    except Exception as e:  # noqa: BLE001 - a failed run is recorded, not raised into the scheduler
        log.error("routine %s of %s failed: %s: %s", routine.name, slug, type(e).__name__, e)
        outcome, error = "failed", "The run could not start."
    finally:
        running.pop((slug, routine.key), None)
        record = {"started_at": now_iso(started), "outcome": outcome, "duration_s": round(time.time() - started, 1),
                  "summary": summary, "error": error,
                  "note": "; ".join(notes) or None, "conversation_id": conversation}
        try:
            runs = _runs(app, slug)
            runs[routine.key] = (runs.get(routine.key, []) + [record])[-RUNS_KEPT:]
            write_agent_doc(app, slug, RUNS_DOC, runs)
            if routine.kind == "once":
                _set_once_status(app, slug, routine.name, "failed" if outcome == "failed" else "done")
        except Exception as e:  # noqa: BLE001
            log.warning("could not record a run of %s for %s: %s", routine.name, slug, e)


def _set_once_status(app, slug: str, name: str, status: str) -> None:
    entries = read_agent_doc(app, slug, SCHEDULES_DOC, [])
    for entry in entries:
        if isinstance(entry, dict) and entry.get("name") == name:
            entry["status"] = status
    write_agent_doc(app, slug, SCHEDULES_DOC, entries)


def start_run(app, slug: str, routine: Routine, trigger: str) -> bool:
    """Starts a run unless one is already going; False when it was not started."""
    running = app[RUNNING_KEY]
    if (slug, routine.key) in running:
        return False
    running[(slug, routine.key)] = time.time()
    task = asyncio.get_running_loop().create_task(_run(app, slug, routine, trigger))
    tasks: set = app[TASKS_KEY]
    tasks.add(task)
    task.add_done_callback(tasks.discard)
    return True


async def tick(app, since: float, now: float) -> None:
    """Starts the routines of running agents whose time came in (since, now]."""
    if get_runtime(app).closing:
        return  # the daemon is stopping: a run started now would only be cut short
    storage = get_storage(app)
    start = datetime.fromtimestamp(since, tz=timezone.utc)
    for slug in storage.list_agent_slugs():
        if not is_agent_running(app, slug):
            continue
        try:
            routines = load_routines(app, slug)
        except Exception as e:  # noqa: BLE001 - one agent's files must not stop the others
            log.warning("could not read the routines of %s: %s", slug, e)
            continue
        for routine in routines:
            if not routine.can_run():
                continue
            if routine.kind == "once":
                at = parse_time(routine.entry.get("at"))
                if at is None or routine.entry.get("status", "pending") != "pending" or at > now:
                    continue
                if now - at > MISSED_AFTER.total_seconds():
                    _set_once_status(app, slug, routine.name, "missed")
                    continue
                start_run(app, slug, routine, "schedule")
                continue
            schedule = routine.parsed()
            if schedule is None:
                continue
            due = schedule.next_after(start, zone_of(routine.timezone))
            if due is not None and due.timestamp() <= now:
                start_run(app, slug, routine, "schedule")


async def _scheduler(app) -> None:
    since = time.time()
    while True:
        await asyncio.sleep(TICK_SECONDS)
        now = time.time()
        try:
            await tick(app, since, now)
        except Exception as e:  # noqa: BLE001 - the scheduler keeps going
            log.error("routine scheduler: %s: %s", type(e).__name__, e)
        since = now


# -- routes -----------------------------------------------------------------------------

async def list_routines(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    now = time.time()
    routines = load_routines(request.app, slug)
    runs = _runs(request.app, slug)
    return json_reply([_public(request.app, slug, r, runs.get(r.key, []), now) for r in routines])


async def get_routine(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = path_name(request, "name", "routine name")
    source = request.query.get("source") or None
    if source not in (None, "agent", "user"):
        fail(422, "query parameter 'source' must be agent or user")
    routine = _find(request.app, slug, name, source)
    runs = _runs(request.app, slug).get(routine.key, [])
    detail = _public(request.app, slug, routine, runs, time.time())
    detail["runs"] = [r for r in runs if isinstance(r, dict)]
    return json_reply(detail)


async def trigger_routine(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = path_name(request, "name", "routine name")
    routine = _find(request.app, slug, name, "user")
    if routine.problem:
        fail(409, f"{name} can't run until cron.yaml is fixed: {routine.problem}")
    if not is_agent_running(request, slug):
        fail(409, f"Start {slug} to run this routine.")
    if not start_run(request.app, slug, routine, "manual"):
        fail(409, f"{name} is already running.")
    return json_reply({"started": True, "session_slug": routine.session_slug})


async def _scheduler_context(app: web.Application):
    app[SCHEDULER_KEY]["task"] = asyncio.get_running_loop().create_task(_scheduler(app))
    yield
    await cancel_tasks([*app[TASKS_KEY], app[SCHEDULER_KEY].get("task")])


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    app[RUNNING_KEY] = {}
    app[TASKS_KEY] = set()
    app[SCHEDULER_KEY] = {}
    r = app.router
    r.add_get("/agents/{id}/routines", list_routines)
    r.add_get("/agents/{id}/routines/{name}", get_routine)
    r.add_post("/agents/{id}/cron/{name}/run", trigger_routine)
    app.cleanup_ctx.append(_scheduler_context)
