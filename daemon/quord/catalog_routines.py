"""An agent's routines as the daemon sees them, and how each one runs.

- User routines: the agent's cron.yaml, a list of
  {name, schedule, timezone, prompt, description, enabled, delivery} (also accepted:
  {"routines": [...]} or a mapping of names to settings); session "cron-<name>".
- Agent routines: set by the agent with its schedule tool, in the agent document
  "schedules" (kind "once" with `at`, or a recurring `schedule`); held while the
  agent's `schedules.enabled` is off; session "cron-agent-<name>".
- The heartbeat (`heartbeat` in quor.yaml): a check-in every `interval_minutes`
  inside its active hours, in the session "heartbeat".
- The nightly reflection (`dream` in quor.yaml): catalog_reflection.

Every run of every routine is kept in the agent document "routine_runs" under the
routine's key, so they all show where routine runs show.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Optional

import yaml

from .agentconfig import truthy
from .catalog_common import read_agent_doc, write_agent_doc
from .catalog_cron import CronError, Schedule, zone_of
from .http import NAME_RE, fail, get_runtime, get_storage
from .routine_settings import Heartbeat, is_quiet_marker
from .sessions import HEARTBEAT, OWN_WORK
from .turn_model import TurnOptions
from .util import now_iso, parse_time, preview

RUNS_DOC = "routine_runs"
SCHEDULES_DOC = "schedules"
SKIPS_DOC = "routine_skips"
RUNS_KEPT = 50
QUIET_REPLIES = ("nothing to report", "nothing_to_report", "quiet", "ok")
MAX_CRON_BYTES = 256 * 1024
NOT_DELIVERED = ("The report was not sent: the agent's Telegram bot isn't connected, or it has no home chat "
                 "(Settings → Channels → Telegram).")
CHECK_IN_NOTE = ("(A scheduled check-in. If nothing needs your person's attention, answer with just "
                 "HEARTBEAT_OK and nothing else.)")


@dataclass
class Job:
    """What one run sends: the message, the session's channel and what the turn may do."""

    message: str
    options: TurnOptions = field(default_factory=TurnOptions)
    # Whatever the routine needs again once the turn has ended (what a file held before it).
    state: dict = field(default_factory=dict)


class Skip(Exception):
    """The run is not worth making now; ``reason`` is kept as the routine's last skip."""

    def __init__(self, reason: str):
        super().__init__(reason)
        self.reason = reason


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
    if name in OWN_WORK:
        return f"the name {name} belongs to the agent's {OWN_WORK[name].lower()}; give this routine another name"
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
    """One routine (user or agent), with what its runs need."""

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
        self.enabled = truthy(entry.get("enabled"), True)
        self.prompt = entry.get("prompt", entry.get("instructions"))
        self.description = entry.get("description") if isinstance(entry.get("description"), str) else None
        self.last_skip = entry.get("last_skip") if isinstance(entry.get("last_skip"), dict) else None
        # Run only when the scheduler finds it due (the heartbeat and reflection say so themselves).
        self.manual_only = False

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

    def next_run(self, now: float, last_run: Optional[float]) -> Optional[float]:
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

    def due(self, since: float, now: float, last_run: Optional[float]) -> bool:
        """Its time came in (since, now]."""
        schedule = self.parsed()
        if schedule is None:
            return False
        found = schedule.next_after(datetime.fromtimestamp(since, tz=timezone.utc), zone_of(self.timezone))
        return found is not None and found.timestamp() <= now

    def job(self, app, slug: str, now: float, trigger: str) -> Job:
        return Job(str(self.prompt).strip())

    async def finish(self, app, slug: str, job: Job, result: dict, outcome: str) -> dict:
        """What the run's record says beyond its outcome: a user routine's report that goes to Telegram."""
        if self.source != "user" or self.entry.get("delivery") != "telegram" or outcome != "reported":
            return {}
        sent = await get_runtime(app).deliver_home(slug, str(result.get("response") or ""))
        return {"delivered": sent, "notes": ["The report went to Telegram." if sent else NOT_DELIVERED]}

    def public(self) -> dict:
        """Members of the list entry beyond those every routine has."""
        entry = self.entry
        return {
            "at": entry.get("at") if self.kind == "once" else None,
            "status": entry.get("status", "pending") if self.kind == "once" else None,
            "origin_label": entry.get("origin_label") if self.source == "agent" else None,
            "deliver": entry.get("deliver") if self.source == "agent" else None,
            "delivery": entry.get("delivery", "none") if self.source == "user" else None,
        }


class HeartbeatRoutine(Routine):
    """A check-in every ``interval_minutes`` inside the active hours, in the agent's Heartbeat session, on its
    background model and within its cap per check-in; one with nothing to say answers HEARTBEAT_OK."""

    def __init__(self, settings: Heartbeat, skip: Optional[dict], watched_since: Optional[float]):
        super().__init__(HEARTBEAT, HEARTBEAT, "heartbeat", {}, settings.problem)
        self.settings = settings
        self.kind = "interval"
        self.timezone = settings.timezone
        self.enabled = settings.enabled
        self.prompt = settings.instructions
        self.description = f"Checks in on a timer: {settings.instructions}"
        self.last_skip = skip
        # Since when the scheduler has seen it on and the agent running: the first check-in comes one
        # interval later, not the moment it is switched on.
        self.watched_since = watched_since

    @property
    def session_slug(self) -> str:
        return HEARTBEAT

    def _earliest(self, last_run: Optional[float]) -> Optional[float]:
        anchors = [t for t in (last_run, self.watched_since) if t is not None]
        return max(anchors) + self.settings.interval_minutes * 60 if anchors else None

    def next_run(self, now: float, last_run: Optional[float]) -> Optional[float]:
        if not self.can_run():
            return None
        earliest = self._earliest(last_run)
        if earliest is None:
            earliest = now + self.settings.interval_minutes * 60  # the scheduler has not seen it on yet
        moment = datetime.fromtimestamp(max(earliest, now), tz=timezone.utc)
        return self.settings.next_in_window(moment).timestamp()

    def due(self, since: float, now: float, last_run: Optional[float]) -> bool:
        earliest = self._earliest(last_run)
        return earliest is not None and earliest <= now and \
            self.settings.in_window(datetime.fromtimestamp(now, tz=timezone.utc))

    def job(self, app, slug: str, now: float, trigger: str) -> Job:
        return Job(f"{self.settings.instructions}\n\n{CHECK_IN_NOTE}",
                   TurnOptions(budget_usd=self.settings.max_budget_usd, background=True))

    def public(self) -> dict:
        return {**super().public(), "interval_minutes": self.settings.interval_minutes,
                "active_hours": self.settings.active_hours, "max_budget_usd": self.settings.max_budget_usd,
                "delivery": "none"}


def load_routines(app, slug: str, *, own_work: list[Routine] = ()) -> list[Routine]:
    """The agent's routines: its own work first (``own_work``), then cron.yaml's, then those it set."""
    storage = get_storage(app)
    config, _ = storage.read_config(slug)
    config = config or {}
    routines: list[Routine] = list(own_work)
    entries, file_problem = _cron_entries(app, slug)
    seen: set[str] = set()
    if file_problem:
        # The routines it used to hold stay listed, each saying why it will not run.
        runs = read_agent_doc(app, slug, RUNS_DOC, {})
        for key in sorted(k for k in runs if isinstance(k, str) and NAME_RE.match(k) and k not in OWN_WORK):
            routines.append(Routine(key, key, "user", {}, file_problem))
        if len(routines) == len(own_work):
            # With no routine to carry it, one entry stands for the file, or the list would just look empty.
            routines.append(Routine("cron-yaml", "cron-yaml", "user", {}, file_problem))
    for index, entry in enumerate(entries):
        problem = _problem_of(entry)
        name = entry.get("name") if isinstance(entry.get("name"), str) and NAME_RE.match(entry["name"]) \
            else f"routine-{index + 1}"
        if name in seen or name in OWN_WORK:
            problem = problem or "another routine in cron.yaml has the same name"
            name = f"{name}-{index + 1}"
        seen.add(name)
        routines.append(Routine(name, name, "user", entry, problem))
    block = config.get("schedules") if isinstance(config.get("schedules"), dict) else {}
    held = not truthy(block.get("enabled"), True)
    for entry in read_agent_doc(app, slug, SCHEDULES_DOC, []):
        if not isinstance(entry, dict) or not isinstance(entry.get("name"), str) or not NAME_RE.match(entry["name"]):
            continue
        problem = entry.get("problem") if isinstance(entry.get("problem"), str) else None
        routines.append(Routine(f"schedule:{entry['name']}", entry["name"], "agent", entry, problem, held))
    return routines


def runs_of(app, slug: str) -> dict:
    return read_agent_doc(app, slug, RUNS_DOC, {})


def last_run_at(runs: list[dict]) -> Optional[float]:
    return parse_time(runs[-1].get("started_at")) if runs and isinstance(runs[-1], dict) else None


def public(routine: Routine, runs: list[dict], now: float, running: Optional[float]) -> dict:
    last = runs[-1] if runs else None
    failed = [r for r in runs if r.get("outcome") == "failed"]
    next_run = routine.next_run(now, last_run_at(runs))
    return {
        "name": routine.name,
        "source": routine.source,
        "kind": routine.kind,
        "schedule": routine.schedule_text,
        "timezone": routine.timezone,
        "enabled": routine.enabled,
        "held": routine.held,
        "problem": routine.problem,
        "waiting_for": None,
        "next_run": now_iso(next_run) if next_run is not None else None,
        "last_run_at": last.get("started_at") if last else None,
        "recent": [r.get("outcome") for r in runs[-5:]],
        "last_skip": routine.last_skip,
        "last_error": failed[-1].get("error") if failed else None,
        "description": routine.description,
        "running": {"started_at": now_iso(running)} if running else None,
        "session_slug": routine.session_slug,
        **routine.public(),
    }


def find(routines: list[Routine], name: str, source: Optional[str]) -> Routine:
    """The routine a request names: the agent's own with ``source`` "agent", otherwise one of its
    cron file or its own work, else (without a source) an agent routine of that name."""
    for routine in routines:
        if routine.name == name and (routine.source == source if source == "agent" else routine.source != "agent"):
            return routine
    if source is None:
        for routine in routines:
            if routine.name == name:
                return routine
    fail(404, f"no routine named {name}")


# -- runs ------------------------------------------------------------------------------

def outcome_of(result: Optional[dict]) -> tuple[str, Optional[str], Optional[str]]:
    """(outcome, summary, error) of the turn result a session recorded."""
    if not isinstance(result, dict):
        return "failed", None, "The run ended without a result."
    if result.get("event_type") == "TurnCancelled":
        return "stopped", None, None
    if result.get("event_type") == "TurnFailed" or result.get("type") == "error":
        return "failed", None, result.get("message") or None
    response = result.get("response") if isinstance(result.get("response"), str) else ""
    if not response.strip() or response.strip().lower().rstrip(".") in QUIET_REPLIES or is_quiet_marker(response):
        return "quiet", None, None
    return "reported", preview(response, 280), None


def record_run(app, slug: str, key: str, record: dict) -> None:
    runs = runs_of(app, slug)
    runs[key] = (runs.get(key, []) + [record])[-RUNS_KEPT:]
    write_agent_doc(app, slug, RUNS_DOC, runs)


def update_run(app, slug: str, key: str, started_at: str, changes: dict) -> Optional[dict]:
    """Adds ``changes`` to the kept run that started at ``started_at``; the run, or None when not kept."""
    runs = runs_of(app, slug)
    for run in runs.get(key, []):
        if isinstance(run, dict) and run.get("started_at") == started_at:
            run.update(changes)
            write_agent_doc(app, slug, RUNS_DOC, runs)
            return run
    return None


def record_skip(app, slug: str, routine: Routine, at: float, reason: str) -> None:
    skip = {"at": now_iso(at), "reason": reason}
    if routine.source == "agent":
        entries = read_agent_doc(app, slug, SCHEDULES_DOC, [])
        for entry in entries:
            if isinstance(entry, dict) and entry.get("name") == routine.name:
                entry["last_skip"] = skip
        write_agent_doc(app, slug, SCHEDULES_DOC, entries)
    else:
        skips = read_agent_doc(app, slug, SKIPS_DOC, {})
        skips[routine.key] = skip
        write_agent_doc(app, slug, SKIPS_DOC, skips)


def skip_of(app, slug: str, key: str) -> Optional[dict]:
    value = read_agent_doc(app, slug, SKIPS_DOC, {}).get(key)
    return value if isinstance(value, dict) else None


def set_once_status(app, slug: str, name: str, status: str) -> None:
    entries = read_agent_doc(app, slug, SCHEDULES_DOC, [])
    for entry in entries:
        if isinstance(entry, dict) and entry.get("name") == name:
            entry["status"] = status
    write_agent_doc(app, slug, SCHEDULES_DOC, entries)
