"""The nightly reflection: at its time in its zone, a turn in the agent's own session that reviews the
conversations since the last reflection and tidies MEMORY.md.

- A quiet night (no conversation since the last one) is skipped and costs nothing.
- The turn may change MEMORY.md without asking and no other file: every other write
  or command it tries is refused (``TurnOptions.may_write``); in a practice run
  (`dream.dry_run`) it runs in Plan mode and changes nothing.
- With `dream.self_edit` off it may only add lines: lines it changed or removed are
  put back, its new lines kept.
- With `dream.self_edit` on it may also try one new behaviour rule a week: a dated line
  under "## Rules on trial", which later reflections keep or drop. A second rule in the
  same week, or any rule put on trial without self-edit, is taken out again.
- Every version of MEMORY.md it replaces is kept and listed in the run's `changes`,
  and ``undo`` puts it back.
- With `dream.delivery` "telegram", a night that changed something sends its summary
  to the person's phone through the runtime's home delivery; the run says whether it
  went out.
"""

from __future__ import annotations

import logging
import re
from datetime import datetime, timezone
from typing import Optional
from zoneinfo import ZoneInfo

from . import catalog_memory as memory
from .catalog_common import clock
from .catalog_routines import Job, Routine, Skip, last_run_at, runs_of, update_run
from .http import fail, get_runtime, get_storage
from .prompt import MEMORY_FILE
from .routine_settings import Reflection
from .sessions import OWN_WORK, REFLECTION
from .storage import StorageError
from .turn_model import TurnOptions
from .util import now_iso, parse_time, preview

log = logging.getLogger("quord.reflection")

MAX_CONVERSATIONS = 20
MAX_MESSAGES = 30
MAX_MESSAGE_CHARS = 1_200
MAX_REVIEW_CHARS = 60_000
SUMMARY_CHARS = 1_000
NOTHING_HAPPENED = "Nothing happened since the last reflection."
TRIAL_HEADING = "## Rules on trial"
TRIAL_DAYS = 7
_TRIAL_LINE = re.compile(r"^(\s*[-*]\s*)\(on trial since (\d{4}-\d{2}-\d{2})\)\s*(.*)$")


def conversations_since(app, slug: str, since: Optional[float]) -> list[tuple[str, list[dict]]]:
    """(title, messages) of the conversations with messages after ``since`` (all of them when None),
    newest first; the agent's own work (check-ins, reflections, reviews) is not among them."""
    storage = get_storage(app)
    book = get_runtime(app).require_agent(slug).book
    found = []
    for chat in book.chats.values():
        if chat.get("session_slug") in OWN_WORK or not chat.get("message_count"):
            continue
        last = parse_time(chat.get("last_message_at"))
        if last is None or (since is not None and last <= since):
            continue
        messages = [m for m in storage.load_messages(slug, chat["id"])
                    if m.get("role") in ("user", "assistant") and isinstance(m.get("content"), str)
                    and (since is None or (parse_time(m.get("created_at")) or 0) > since)]
        if messages:
            session = book.get(chat["session_slug"]) or {}
            title = chat.get("title") or session.get("display_name") or chat["session_slug"]
            found.append((last, f"{title} ({chat['session_slug']})", messages))
    found.sort(key=lambda f: -f[0])
    return [(title, messages) for _, title, messages in found[:MAX_CONVERSATIONS]]


def transcript_text(conversations: list[tuple[str, list[dict]]]) -> str:
    parts, room = [], MAX_REVIEW_CHARS
    for title, messages in conversations:
        lines = [f"### {title}"]
        for m in messages[-MAX_MESSAGES:]:
            text = m["content"].strip()
            if len(text) > MAX_MESSAGE_CHARS:
                text = text[:MAX_MESSAGE_CHARS] + " […]"
            lines.append(f"{'Person' if m['role'] == 'user' else 'You'}: {text}")
        block = "\n".join(lines)
        if len(block) > room:
            parts.append(block[:room] + "\n[…the rest is cut here]")
            break
        parts.append(block)
        room -= len(block)
    return "\n\n".join(parts)


def _trials(text: Optional[str]) -> dict[str, str]:
    """The rules on trial in ``text``: each rule's words → its line."""
    found = {}
    for line in (text or "").splitlines():
        match = _TRIAL_LINE.match(line)
        if match:
            found.setdefault(match.group(3).strip(), line)
    return found


def new_trials(before: Optional[str], after: str) -> list[str]:
    """The rules on trial in ``after`` that were not on trial in ``before``, in their order."""
    old = _trials(before)
    return [rule for rule in _trials(after) if rule not in old]


def limit_trials(before: Optional[str], after: str, may_add: bool, today: str) -> tuple[str, Optional[str], int]:
    """``after`` with at most one new rule on trial (none unless ``may_add``), the one kept dated ``today``,
    and every rule already on trial keeping its own date: (text, the rule kept or None, how many were
    taken out)."""
    old = _trials(before)
    added = new_trials(before, after)
    kept = added[0] if may_add and added else None
    lines, placed = [], False
    for line in after.splitlines():
        match = _TRIAL_LINE.match(line)
        rule = match.group(3).strip() if match else None
        if rule is None:
            lines.append(line)
        elif rule in old:
            lines.append(old[rule])
        elif rule == kept and not placed:
            lines.append(f"{match.group(1)}(on trial since {today}) {rule}")
            placed = True
        # Any other new rule is taken out.
    text = "\n".join(lines) + ("\n" if lines else "")
    return text, kept, len(added) - (kept is not None)


def after_turn(app, slug: str, before: Optional[str], *, read_only: bool, additions_only: bool,
               trials: Optional[tuple[bool, str]] = None) -> tuple[list, list]:
    """(changes, notes) of a turn that could change MEMORY.md, its rules applied: a practice run's change
    is undone, one that may only add keeps the old lines, and the version replaced is kept. With
    ``trials`` (whether a new rule may go on trial, today's date) the rules beyond that are taken out."""
    notes: list[str] = []
    try:
        after = memory.read(app, slug)
        if after == before:
            return [], notes
        if read_only:
            memory.write(app, slug, before)
            return [], ["It was a practice run, so its change to MEMORY.md was undone."]
        if additions_only and memory.changes(before, after).removed:
            after = memory.additions_only(before, after)
            memory.write(app, slug, after)
            notes.append("It may only add notes, so the lines it changed or removed were put back.")
        if trials is not None and after is not None:
            limited, rule, dropped = limit_trials(before, after, *trials)
            if limited != after:
                after = limited
                memory.write(app, slug, after)
            if rule is not None:
                notes.append(f"It put a new rule on trial: {rule}")
            if dropped:
                notes.append("Only one new rule a week may go on trial, so "
                             f"{'the rule' if dropped == 1 else f'{dropped} rules'} it added there "
                             f"{'was' if dropped == 1 else 'were'} taken out again.")
        lines = memory.changes(before, after)
        if not lines.added and not lines.removed:
            return [], notes
        version = memory.keep(app, slug, before)
    except (OSError, StorageError) as e:
        log.error("could not check MEMORY.md of %s after its own work: %s", slug, e)
        return [], ["MEMORY.md could not be checked after the run."]
    notes.append(f"Changed {MEMORY_FILE} (+{len(lines.added)} −{len(lines.removed)}); the version before is "
                 "kept and can be put back.")
    change = {"file": MEMORY_FILE, "added": len(lines.added), "removed": len(lines.removed), "notes": lines.notes,
              "kept": version, "after": memory.digest(after)}
    if trials is not None:
        change["trials"] = new_trials(before, after)
    return [change], notes


class ReflectionRoutine(Routine):
    def __init__(self, settings: Reflection, skip: Optional[dict]):
        super().__init__(REFLECTION, REFLECTION, "reflection", {}, settings.problem)
        self.settings = settings
        self.schedule_text = settings.schedule
        self.timezone = settings.timezone
        self.enabled = settings.enabled
        self.prompt = "the nightly reflection"
        self.description = ("Once a night, reviews the conversations since the last reflection and tidies "
                            f"{MEMORY_FILE}. A quiet night is skipped.")
        self.last_skip = skip

    @property
    def session_slug(self) -> str:
        return REFLECTION

    def public(self) -> dict:
        return {**super().public(), "delivery": self.settings.delivery, "self_edit": self.settings.self_edit,
                "dry_run": self.settings.dry_run}

    def job(self, app, slug: str, now: float, trigger: str) -> Job:
        since = last_run_at(runs_of(app, slug).get(self.key, []))
        conversations = conversations_since(app, slug, since)
        if not conversations and trigger == "schedule":
            raise Skip(NOTHING_HAPPENED)
        rules = self.settings
        before = memory.read(app, slug)
        may_try = self.trial_allowed(app, slug, now, before)
        if rules.dry_run:
            task = (f"This is a practice run: change nothing. Say what you would add to {MEMORY_FILE}, and "
                    "which of its lines you would correct or remove, and why.")
        elif rules.self_edit:
            task = (f"Then tidy {MEMORY_FILE} in your workspace: add short, dated notes worth keeping, and "
                    "correct or remove lines that are wrong or out of date. Change no other file. "
                    + self.trial_task(now, may_try))
        else:
            task = (f"Then add short, dated notes worth keeping to {MEMORY_FILE} in your workspace. Only add "
                    "lines: leave every line already there as it is. Change no other file.")
        when = f"since your last one ({now_iso(since)})" if since is not None else "so far"
        review = transcript_text(conversations) or "(No conversation since then.)"
        message = (f"It is time for your nightly reflection. These are the conversations {when}:\n\n{review}\n\n"
                   "Look back at them: what went wrong, what your person corrected or told you they prefer, "
                   f"which mistakes came back. {task} End with a short summary in plain words of what you "
                   "changed, or say that nothing needed changing.")
        options = TurnOptions(read_only=True) if rules.dry_run else TurnOptions(may_write=(MEMORY_FILE,))
        return Job(message, options, {"before": before, "today": self.today(now), "trial_allowed": may_try})

    def today(self, now: float) -> str:
        return datetime.fromtimestamp(now, ZoneInfo(self.timezone)).date().isoformat()

    def last_trial(self, app, slug: str, memory_text: Optional[str]) -> Optional[float]:
        """When a rule last went on trial: the latest run that put one there and was not undone, or the
        latest date on a rule on trial in MEMORY.md."""
        times = [parse_time(run.get("started_at")) for run in runs_of(app, slug).get(self.key, [])
                 if isinstance(run, dict) and not run.get("undone_at")
                 and any(change.get("trials") for change in run.get("changes") or [] if isinstance(change, dict))]
        for line in (memory_text or "").splitlines():
            found = _TRIAL_LINE.match(line)
            if found:
                times.append(datetime.fromisoformat(found.group(2)).replace(tzinfo=timezone.utc).timestamp())
        times = [t for t in times if t is not None]
        return max(times) if times else None

    def trial_allowed(self, app, slug: str, now: float, memory_text: Optional[str]) -> bool:
        if not self.settings.self_edit or self.settings.dry_run:
            return False
        last = self.last_trial(app, slug, memory_text)
        # A day's slack for the date written without its hour.
        return last is None or now - last >= (TRIAL_DAYS - 1) * 86_400

    def trial_task(self, now: float, may_try: bool) -> str:
        review = (f"Look at the rules under \"{TRIAL_HEADING}\" that have been on trial for a week or more: "
                  "keep one that helped by moving it out of that heading without its trial mark, and remove one "
                  "that did not.")
        if not may_try:
            return f"{review} No new rule goes on trial this week: one already did."
        return (f"{review} If the conversations call for it, you may try one new behaviour rule for yourself: add "
                f"it under \"{TRIAL_HEADING}\" as one line \"- (on trial since {self.today(now)}) <the rule>\". "
                "Only one new rule a week may go on trial.")

    async def finish(self, app, slug: str, job: Job, result: dict, outcome: str) -> dict:
        trials = None if self.settings.dry_run else (job.state["trial_allowed"], job.state["today"])
        changed, notes = after_turn(app, slug, job.state.get("before"), read_only=self.settings.dry_run,
                                    additions_only=not self.settings.self_edit, trials=trials)
        extra: dict = {"changes": changed} if changed else {}
        if changed and self.settings.delivery == "telegram":
            reply = result.get("response") if isinstance(result.get("response"), str) else ""
            summary = preview(reply, SUMMARY_CHARS) or f"{MEMORY_FILE} changed overnight."
            sent = await get_runtime(app).deliver_home(slug, summary)
            extra["delivered"] = sent
            notes.append("The morning summary went to Telegram." if sent else
                         "The morning summary was not sent: Telegram is not connected.")
        if notes:
            extra["notes"] = notes
        return extra


def undo(app, slug: str, key: str, started_at: str) -> dict:
    """Puts back the files a run changed, as they were before it; 409 when one changed since."""
    run = next((r for r in runs_of(app, slug).get(key, []) if isinstance(r, dict)
                and r.get("started_at") == started_at), None)
    if run is None:
        fail(404, f"no run of {key} started at {started_at}")
    changed = [c for c in run.get("changes") or [] if isinstance(c, dict)]
    if not changed:
        fail(409, "This run changed no file, so there is nothing to put back.")
    if run.get("undone_at"):
        fail(409, "This run's changes were already put back.")
    for change in changed:
        current = memory.read(app, slug)
        if memory.digest(current) != change.get("after"):
            fail(409, f"{MEMORY_FILE} changed after this run, so it was left as it is now. Put back later runs "
                      "first, or edit it by hand.")
        still, text = memory.kept(app, slug, change.get("kept"))
        if not still:
            fail(409, f"The version of {MEMORY_FILE} before this run is no longer kept.")
        try:
            memory.write(app, slug, text)
        except (OSError, StorageError) as e:
            fail(409, f"{MEMORY_FILE} could not be put back: {e}")
    return update_run(app, slug, key, started_at, {"undone_at": now_iso(clock(app).now())}) or run
