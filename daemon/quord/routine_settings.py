"""What an agent does on its own, as quor.yaml sets it: the heartbeat, the nightly reflection and the
learning review, each read into one typed model here (with its defaults) and enforced by the routines.

Booleans may be written as texts ("true", "1", "yes", "on" are true) and numbers as texts that parse as
finite numbers. A value the daemon cannot use leaves the routine with a ``problem`` that says why, and
the routine does not run until it is fixed.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from datetime import datetime, timedelta
from typing import Any, Optional
from zoneinfo import ZoneInfo

from .agentconfig import number, truthy
from .catalog_cron import CronError, Schedule, zone_of

DEFAULT_ZONE = "America/Mexico_City"
WINDOW_RE = re.compile(r"^\s*(\d{1,2}):(\d{2})\s*-\s*(\d{1,2}):(\d{2})\s*$")
# The quiet markers: a check-in (or any routine run) that answers only this has nothing to say.
_QUIET_TRIM = "*_`~"


def is_quiet_marker(text: str) -> bool:
    """HEARTBEAT_OK (wrapped in *, _, ` or ~, with a trailing . or !) or __SILENT__ (in *, ` or ~)."""
    def trimmed(chars: str, trailing: bool) -> str:
        value = text.strip()
        while True:
            before = value
            value = value.strip(chars)
            if trailing:
                value = value.rstrip(".!")
            if value == before:
                return value
    return trimmed(_QUIET_TRIM, True) == "HEARTBEAT_OK" or trimmed("*`~", False) == "__SILENT__"


def _block(config: Optional[dict], key: str) -> dict:
    value = (config or {}).get(key)
    return value if isinstance(value, dict) else {}


def _zone(name: Any) -> tuple[str, Optional[str]]:
    """(zone name, problem)."""
    if name is None or name == "":
        return DEFAULT_ZONE, None
    if not isinstance(name, str):
        return DEFAULT_ZONE, "the time zone must be a name such as Europe/Paris"
    try:
        zone_of(name)
    except CronError as e:
        return name, str(e)
    return name, None


@dataclass(frozen=True)
class Heartbeat:
    enabled: bool = False
    interval_minutes: int = 30
    active_hours: str = "08:00-22:00"
    start: int = 8 * 60  # minutes after midnight
    end: int = 22 * 60
    timezone: str = DEFAULT_ZONE
    instructions: str = "Review and update your daily logs."
    max_budget_usd: Optional[float] = None
    problem: Optional[str] = None

    @classmethod
    def of(cls, config: Optional[dict]) -> "Heartbeat":
        block = _block(config, "heartbeat")
        problems = []
        interval = number(block.get("interval_minutes", 30))
        if interval is None or interval < 1 or interval != int(interval):
            problems.append("the interval must be a whole number of minutes above 0")
            interval = 30
        hours = block.get("active_hours", "08:00-22:00")
        match = WINDOW_RE.match(hours) if isinstance(hours, str) else None
        start, end = 8 * 60, 22 * 60
        if match is None or int(match[1]) > 23 or int(match[3]) > 23 or int(match[2]) > 59 or int(match[4]) > 59:
            problems.append(f"the active hours {hours!r} are not a window such as 08:00-22:00")
        else:
            start, end = int(match[1]) * 60 + int(match[2]), int(match[3]) * 60 + int(match[4])
            if start == end:
                problems.append("the active hours must start and end at different times")
        zone, zone_problem = _zone(block.get("timezone"))
        if zone_problem:
            problems.append(zone_problem)
        instructions = block.get("instructions")
        if not isinstance(instructions, str) or not instructions.strip():
            instructions = cls.instructions
        cap = block.get("max_budget_usd")
        budget = number(cap)
        if cap is not None and (budget is None or budget <= 0):
            problems.append("the spending cap per check-in must be an amount above 0")
            budget = None
        return cls(truthy(block.get("enabled"), False), int(interval), hours if isinstance(hours, str) else "",
                   start, end, zone, instructions.strip(), budget, "; ".join(problems) or None)

    def _minutes(self, moment: datetime) -> int:
        local = moment.astimezone(ZoneInfo(self.timezone))
        return local.hour * 60 + local.minute

    def in_window(self, moment: datetime) -> bool:
        """Inside the active hours in the heartbeat's zone; a window whose start is later than its end runs
        overnight, into the next day."""
        at = self._minutes(moment)
        if self.start < self.end:
            return self.start <= at < self.end
        return at >= self.start or at < self.end

    def next_in_window(self, moment: datetime) -> datetime:
        """``moment`` when it is inside the window, else the window's next opening."""
        if self.in_window(moment):
            return moment
        zone = ZoneInfo(self.timezone)
        local = moment.astimezone(zone)
        opening = local.replace(hour=self.start // 60, minute=self.start % 60, second=0, microsecond=0)
        if opening <= local:
            opening = (opening.replace(tzinfo=None) + timedelta(days=1)).replace(tzinfo=zone)
        return opening


@dataclass(frozen=True)
class Reflection:
    enabled: bool = True
    schedule: str = "30 2 * * *"
    timezone: str = DEFAULT_ZONE
    delivery: str = "telegram"
    self_edit: bool = True
    dry_run: bool = False
    problem: Optional[str] = None

    @classmethod
    def of(cls, config: Optional[dict]) -> "Reflection":
        block = _block(config, "dream")
        problems = []
        schedule = block.get("schedule", cls.schedule)
        try:
            Schedule(schedule)
        except CronError as e:
            problems.append(f"the schedule {schedule!r} is not valid: {e}")
        zone, zone_problem = _zone(block.get("timezone"))
        if zone_problem:
            problems.append(zone_problem)
        return cls(truthy(block.get("enabled"), True), schedule if isinstance(schedule, str) else "", zone,
                   "none" if block.get("delivery") == "none" else "telegram", truthy(block.get("self_edit"), True),
                   truthy(block.get("dry_run"), False), "; ".join(problems) or None)

    def parsed(self) -> Optional[Schedule]:
        if self.problem:
            return None
        return Schedule(self.schedule)


@dataclass(frozen=True)
class Learning:
    # None: the daemon decides (on with a plan, off with pay-per-use keys).
    explicit: Optional[bool] = None
    max_reviews_per_day: int = 4
    daily_budget_usd: float = 0.5

    @classmethod
    def of(cls, config: Optional[dict]) -> "Learning":
        block = _block(config, "learning")
        explicit = None if block.get("enabled") is None else truthy(block.get("enabled"), True)
        reviews = number(block.get("max_reviews_per_day"))
        budget = number(block.get("daily_budget_usd"))
        return cls(explicit,
                   int(reviews) if reviews is not None and 0 <= reviews <= 12 else cls.max_reviews_per_day,
                   budget if budget is not None and budget >= 0 else cls.daily_budget_usd)

    def enabled(self, metered: bool) -> bool:
        return self.explicit if self.explicit is not None else not metered
