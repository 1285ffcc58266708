"""The learning review: after a conversation has gone quiet, a quick check looks for something to learn
in what the person said (a correction, a preference, a mistake that came back); when it finds a sign,
a review turn in the agent's session "learning-review" saves what is worth keeping to MEMORY.md.

The quick check is the daemon's own reading of the person's messages and costs nothing; each counts
against the day's quick checks (four per review). A review runs on the background model, may add
lines to MEMORY.md and change nothing else, and counts against `learning.max_reviews_per_day` and,
on a pay-per-use key, `learning.daily_budget_usd` (what today's reviews cost, as their model calls
recorded it). The review is on by default with a plan and off by default with a pay-per-use key.

The agent document "learning" keeps how far each conversation was looked at and the log of quick
checks and reviews, from which the status counts today.
"""

from __future__ import annotations

import asyncio
import logging
import re
from datetime import datetime
from typing import Optional

from . import catalog_accounts as accounts
from . import catalog_memory as memory
from .catalog_common import read_agent_doc, write_agent_doc
from .catalog_reflection import after_turn
from .catalog_routines import outcome_of
from .engines import route_for
from .http import get_runtime, get_storage
from .prompt import MEMORY_FILE
from .routine_settings import Learning
from .sessions import LEARNING, OWN_WORK, ROOM_PREFIX
from .turn_model import TurnOptions
from .util import now_iso, parse_time

log = logging.getLogger("quord.learning")

LEARNING_DOC = "learning"
REVIEWS_KEY = "quord.learning.reviews"
QUIET_SECONDS = 20 * 60
# A conversation never looked at before is read from this far back, not from its very beginning.
FIRST_LOOK_SECONDS = 24 * 3600
CHECKS_PER_REVIEW = 4
LOG_KEPT = 400
RECENT_SHOWN = 10
MAX_REVIEW_CHARS = 30_000
_SIGNS = re.compile(
    r"(^|\W)(no[,.!]|nope|not quite|not what i|that'?s (not|wrong)|that is (not|wrong)|wrong|actually|instead|"
    r"i (would|'d) (rather|prefer)|i prefer|prefer|please (always|never|don'?t|do not)|from now on|"
    r"remember (that|to)|don'?t ever|never again|again\?|i (already )?told you|as i said|you keep|"
    r"stop (doing|using|saying))(\W|$)", re.IGNORECASE)


def has_sign(text: str) -> bool:
    """Whether a message of the person's shows something to learn: a correction, a preference, a repeat."""
    return bool(_SIGNS.search(text))


def is_metered(app, slug: str, config: dict) -> bool:
    """The agent's turns are paid per use: OpenRouter, or Claude on an Anthropic API key."""
    route = route_for(config, slug, get_runtime(app).route_context())
    if route.provider == "openrouter":
        return True
    return route.provider == "claude_code" and accounts.load(app)["auth_mode"] == "api_key"


def _state(app, slug: str) -> dict:
    doc = read_agent_doc(app, slug, LEARNING_DOC, {})
    if not isinstance(doc.get("checked"), dict):
        doc["checked"] = {}
    if not isinstance(doc.get("log"), list):
        doc["log"] = []
    return doc


def _day_start(now: float) -> float:
    local = datetime.fromtimestamp(now).astimezone()
    return local.replace(hour=0, minute=0, second=0, microsecond=0).timestamp()


def today(app, slug: str, settings: Learning, metered: bool, now: float, state: Optional[dict] = None) -> dict:
    state = state or _state(app, slug)
    start = _day_start(now)
    entries = [e for e in state["log"] if isinstance(e, dict) and (parse_time(e.get("ts")) or 0) >= start]
    usage = get_storage(app).read_agent_doc(slug, "usage", []) or []
    calls = [u for u in usage if isinstance(u, dict) and u.get("session_slug") == LEARNING
             and (parse_time(u.get("at")) or 0) >= start]
    reviews = sum(1 for e in entries if e.get("kind") == "review")
    triage = sum(1 for e in entries if e.get("kind") == "triage")
    cost = round(sum(float(u.get("cost_usd") or 0) for u in calls), 6)
    capped = (reviews >= settings.max_reviews_per_day or triage >= CHECKS_PER_REVIEW * settings.max_reviews_per_day
              or (metered and cost >= settings.daily_budget_usd))
    return {"reviews_cap": settings.max_reviews_per_day, "reviews": reviews, "triage": triage,
            "input_tokens": sum(int(u.get("input_tokens") or 0) for u in calls),
            "output_tokens": sum(int(u.get("output_tokens") or 0) for u in calls),
            "metered": metered, "cost_usd": cost, "capped": capped}


def status(app, slug: str, config: dict, now: float) -> dict:
    settings = Learning.of(config)
    metered = is_metered(app, slug, config)
    state = _state(app, slug)
    if settings.explicit is None:
        why = ("Off by default: this agent runs on a pay-per-use key, so each review would cost money."
               if metered else "On by default: reviews run on your plan, not on a pay-per-use key.")
    else:
        why = None
    recent = [e for e in state["log"] if isinstance(e, dict) and e.get("kind") != "triage"][-RECENT_SHOWN:]
    return {"enabled": settings.enabled(metered), "mode": "auto" if settings.explicit is None else "manual",
            "why": why, "daily_budget_usd": settings.daily_budget_usd,
            "max_reviews_per_day": settings.max_reviews_per_day,
            "today": today(app, slug, settings, metered, now, state),
            "recent": [{k: e.get(k) for k in ("ts", "title", "session_slug", "outcome", "applied", "proposals",
                                               "reason")} for e in reversed(recent)]}


def _log(state: dict, entry: dict) -> None:
    state["log"] = (state["log"] + [entry])[-LOG_KEPT:]


def _candidates(app, slug: str, state: dict, now: float) -> list[tuple[dict, list[dict]]]:
    """Conversations gone quiet with messages not looked at yet: (chat, those messages), oldest first."""
    storage = get_storage(app)
    book = get_runtime(app).require_agent(slug).book
    found = []
    for chat in book.chats.values():
        session = chat.get("session_slug") or ""
        if session in OWN_WORK or session.startswith(("cron-", ROOM_PREFIX)) or not chat.get("message_count"):
            continue
        last = parse_time(chat.get("last_message_at"))
        if last is None or now - last < QUIET_SECONDS:
            continue
        seen = state["checked"].get(chat["id"])
        messages = [m for m in storage.load_messages(slug, chat["id"]) if isinstance(m.get("seq"), int)
                    and (m["seq"] > seen if isinstance(seen, int)
                         else (parse_time(m.get("created_at")) or 0) >= now - FIRST_LOOK_SECONDS)]
        if messages:
            found.append((last, chat, messages))
    found.sort(key=lambda f: f[0])
    return [(chat, messages) for _, chat, messages in found]


def _title(app, slug: str, chat: dict) -> str:
    session = get_runtime(app).require_agent(slug).book.get(chat["session_slug"]) or {}
    return chat.get("title") or session.get("display_name") or chat["session_slug"]


async def tick(app, slug: str, now: float) -> None:
    """Looks at the running agent's conversations gone quiet; starts at most one review at a time."""
    running = app[REVIEWS_KEY].get(slug)
    if running is not None and not running.done():
        return
    config, _ = get_storage(app).read_config(slug)
    config = config or {}
    settings = Learning.of(config)
    metered = is_metered(app, slug, config)
    if not settings.enabled(metered) or settings.max_reviews_per_day == 0:
        return
    agent = get_runtime(app).agent(slug)
    if agent is None or not agent.session_idle(LEARNING):
        return
    state = _state(app, slug)
    for chat, messages in _candidates(app, slug, state, now):
        counts = today(app, slug, settings, metered, now, state)
        if counts["triage"] >= CHECKS_PER_REVIEW * settings.max_reviews_per_day:
            break  # today's quick checks are spent; the rest waits for tomorrow (or tonight's reflection)
        said = [m for m in messages if m.get("role") == "user" and isinstance(m.get("content"), str)]
        worth = any(has_sign(m["content"]) for m in said)
        state["checked"][chat["id"]] = messages[-1]["seq"]
        _log(state, {"kind": "triage", "ts": now_iso(now), "session_slug": chat["session_slug"], "worth": worth})
        if not worth:
            continue
        title = _title(app, slug, chat)
        entry = {"kind": "review", "ts": now_iso(now), "title": title, "session_slug": chat["session_slug"],
                 "proposals": 0, "applied": 0}
        if counts["reviews"] >= settings.max_reviews_per_day or (metered and counts["cost_usd"] >= settings.daily_budget_usd):
            _log(state, {**entry, "kind": "skipped", "outcome": "capped", "reason": "daily_limit"})
            continue
        _log(state, {**entry, "outcome": "running"})
        write_agent_doc(app, slug, LEARNING_DOC, state)
        app[REVIEWS_KEY][slug] = asyncio.get_running_loop().create_task(
            _review(app, slug, entry["ts"], title, messages))
        return
    write_agent_doc(app, slug, LEARNING_DOC, state)


def _review_message(title: str, messages: list[dict]) -> str:
    lines, room = [], MAX_REVIEW_CHARS
    for m in messages:
        if m.get("role") not in ("user", "assistant") or not isinstance(m.get("content"), str):
            continue
        line = f"{'Person' if m['role'] == 'user' else 'You'}: {m['content'].strip()}"
        if len(line) > room:
            lines.append(line[:room] + " […]")
            break
        lines.append(line)
        room -= len(line)
    return (f"Look back at this conversation ({title}) now that it has gone quiet:\n\n" + "\n".join(lines) +
            f"\n\nIf your person corrected you, told you what they prefer, or a mistake came back, add short, dated "
            f"notes to {MEMORY_FILE} in your workspace so you do better next time. Only add lines, and change no "
            "other file. If nothing is worth keeping, change nothing and say so.")


async def _review(app, slug: str, ts: str, title: str, messages: list[dict]) -> None:
    before = memory.read(app, slug)
    # Until the review says otherwise, it did not finish (the daemon may stop in the middle of it).
    outcome, applied, reason = "failed", 0, "it stopped before it finished"
    try:
        result = await get_runtime(app).run_prompt(
            slug, LEARNING, _review_message(title, messages), "cron",
            options=TurnOptions(background=True, may_write=(MEMORY_FILE,)))
        changed, _notes = after_turn(app, slug, before, read_only=False, additions_only=True)
        applied = sum(c["notes"] for c in changed)
        turn_outcome, _summary, error = outcome_of(result)
        if turn_outcome in ("failed", "stopped") and not changed:
            reason = error or "the review was stopped"
        else:
            outcome, reason = ("saved" if applied else "nothing"), None
    except asyncio.CancelledError:
        raise
    except Exception as e:  # noqa: BLE001 - a failed review is recorded, never raised into the scheduler
        log.error("learning review of %s failed: %s: %s", slug, type(e).__name__, e)
        reason = getattr(e, "detail", None) or "the review could not start"
    finally:
        state = _state(app, slug)
        for entry in reversed(state["log"]):
            if isinstance(entry, dict) and entry.get("kind") == "review" and entry.get("ts") == ts:
                entry.update(outcome=outcome, applied=applied, reason=reason)
                break
        write_agent_doc(app, slug, LEARNING_DOC, state)


def tasks(app) -> list[asyncio.Task]:
    return list(app[REVIEWS_KEY].values())


def setup(app) -> None:
    app[REVIEWS_KEY] = {}
