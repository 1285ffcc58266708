"""Cron schedules: parsing five-field expressions and finding their next run in a time zone."""

from __future__ import annotations

from datetime import datetime, timedelta
from typing import Optional
from zoneinfo import ZoneInfo, ZoneInfoNotFoundError

_MONTHS = {m: i for i, m in enumerate(
    ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"], start=1)}
_DAYS = {d: i for i, d in enumerate(["sun", "mon", "tue", "wed", "thu", "fri", "sat"])}
# Far enough to find the next 29 February of a schedule that wants one.
_SEARCH_DAYS = 366 * 4 + 1


class CronError(ValueError):
    pass


def _value(text: str, low: int, high: int, names: Optional[dict]) -> int:
    key = text.lower()
    if names and key in names:
        return names[key]
    if not text.isdigit():
        raise CronError(f"'{text}' is not a number")
    value = int(text)
    if not low <= value <= high:
        raise CronError(f"{value} is outside {low}-{high}")
    return value


def _field(text: str, low: int, high: int, names: Optional[dict] = None) -> tuple[frozenset, bool]:
    """(allowed values, restricted) of one field."""
    values: set[int] = set()
    for part in text.split(","):
        if not part:
            raise CronError("empty list entry")
        base, slash, step_text = part.partition("/")
        step = 1
        if slash:
            if not step_text.isdigit() or int(step_text) < 1:
                raise CronError(f"bad step '{step_text}'")
            step = int(step_text)
        if base == "*":
            start, end = low, high
        elif "-" in base:
            a, b = base.split("-", 1)
            start, end = _value(a, low, high, names), _value(b, low, high, names)
            if start > end:
                raise CronError(f"range {base} runs backwards")
        else:
            start = _value(base, low, high, names)
            end = high if slash else start
        values.update(range(start, end + 1, step))
    return frozenset(values), text != "*"


class Schedule:
    def __init__(self, expression: str):
        if not isinstance(expression, str):
            raise CronError("the schedule must be text")
        fields = expression.split()
        if len(fields) != 5:
            raise CronError("a schedule has five fields: minute hour day-of-month month day-of-week")
        self.minutes, _ = _field(fields[0], 0, 59)
        self.hours, _ = _field(fields[1], 0, 23)
        self.days, self.days_restricted = _field(fields[2], 1, 31)
        self.months, _ = _field(fields[3], 1, 12, _MONTHS)
        weekdays, self.weekdays_restricted = _field(fields[4], 0, 7, _DAYS)
        self.weekdays = frozenset(0 if d == 7 else d for d in weekdays)
        self.expression = expression

    def day_matches(self, day: datetime) -> bool:
        if day.month not in self.months:
            return False
        dom = day.day in self.days
        dow = (day.isoweekday() % 7) in self.weekdays
        if self.days_restricted and self.weekdays_restricted:
            return dom or dow
        if self.days_restricted:
            return dom
        if self.weekdays_restricted:
            return dow
        return True

    def next_after(self, after: datetime, zone: ZoneInfo) -> Optional[datetime]:
        """The first run strictly after ``after`` (aware), as an aware time in ``zone``."""
        local = after.astimezone(zone)
        day = local.replace(hour=0, minute=0, second=0, microsecond=0, tzinfo=None)
        hours, minutes = sorted(self.hours), sorted(self.minutes)
        for _ in range(_SEARCH_DAYS):
            if self.day_matches(day):
                for h in hours:
                    for m in minutes:
                        candidate = day.replace(hour=h, minute=m).replace(tzinfo=zone)
                        if candidate > after:
                            return candidate
            day += timedelta(days=1)
        return None

    def matches(self, moment: datetime, zone: ZoneInfo) -> bool:
        local = moment.astimezone(zone)
        return (local.minute in self.minutes and local.hour in self.hours
                and self.day_matches(local.replace(tzinfo=None)))


def zone_of(name: Optional[str]) -> ZoneInfo:
    if not name:
        return ZoneInfo("UTC")
    try:
        return ZoneInfo(name)
    except (ZoneInfoNotFoundError, ValueError, TypeError) as e:
        raise CronError(f"unknown time zone '{name}'") from e
