"""The nightly reflection: at its time in its zone, a turn in the agent's own session that reviews the
conversations since the last reflection and tidies MEMORY.md.

- A quiet night (no conversation since the last one) is skipped and costs nothing.
- The turn may change MEMORY.md without asking and no other file: every other write
  or command it tries is refused (``TurnOptions.may_write``); in a practice run
  (`dream.dry_run`) it runs in Plan mode and changes nothing.
- With `dream.self_edit` off it may only add lines: lines it changed or removed are
  put back, its new lines kept.
- Every version of MEMORY.md it replaces is kept and listed in the run's `changes`,
  and ``undo`` puts it back.
- With `dream.delivery` "telegram", a night that changed something sends its summary
  to the person's phone through the runtime's home delivery; the run says whether it
  went out.
"""

from __future__ import annotations

import logging
from typing import Optional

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


def after_turn(app, slug: str, before: Optional[str], *, read_only: bool, additions_only: bool) -> tuple[list, list]:
    """(changes, notes) of a turn that could change MEMORY.md, its rules applied: a practice run's change
    is undone, one that may only add keeps the old lines, and the version replaced is kept."""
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
        lines = memory.changes(before, after)
        if not lines.added and not lines.removed:
            return [], notes
        version = memory.keep(app, slug, before)
    except (OSError, StorageError) as e:
        log.error("could not check MEMORY.md of %s after its own work: %s", slug, e)
        return [], ["MEMORY.md could not be checked after the run."]
    notes.append(f"Changed {MEMORY_FILE} (+{len(lines.added)} −{len(lines.removed)}); the version before is "
                 "kept and can be put back.")
    return [{"file": MEMORY_FILE, "added": len(lines.added), "removed": len(lines.removed), "notes": lines.notes,
             "kept": version, "after": memory.digest(after)}], notes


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
        if rules.dry_run:
            task = (f"This is a practice run: change nothing. Say what you would add to {MEMORY_FILE}, and "
                    "which of its lines you would correct or remove, and why.")
        elif rules.self_edit:
            task = (f"Then tidy {MEMORY_FILE} in your workspace: add short, dated notes worth keeping, and "
                    "correct or remove lines that are wrong or out of date. Change no other file.")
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
        return Job(message, options, {"before": memory.read(app, slug)})

    async def finish(self, app, slug: str, job: Job, result: dict, outcome: str) -> dict:
        changed, notes = after_turn(app, slug, job.state.get("before"), read_only=self.settings.dry_run,
                                    additions_only=not self.settings.self_edit)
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
