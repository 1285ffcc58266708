"""Token and cost totals of an agent, from the model calls its turns recorded (agent document "usage")."""

from __future__ import annotations

from datetime import datetime
from typing import Any, Iterable
from zoneinfo import ZoneInfo, ZoneInfoNotFoundError

from aiohttp import web

from ..catalog_common import agent_slug, ensure_catalog, read_agent_doc
from ..http import NAME_RE, fail, json_reply
from ..util import now_iso, parse_time

# Engines whose plans do not report what a call cost.
UNREPORTED_ENGINES = ("codex", "gemini")
COUNTERS = ("input", "output", "cache_read", "cache_creation", "total", "cost_usd", "metered_cost_usd",
            "metered_turns", "estimated_cost_usd", "estimated_turns", "unavailable_cost_turns", "openrouter_turns",
            "openrouter_billed_usd", "openrouter_billed_calls", "openrouter_pending_calls",
            "openrouter_unbilled_calls", "openrouter_byok_upstream_usd")


def _num(entry: dict, key: str) -> float:
    value = entry.get(key)
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0 else 0.0


def totals(entries: Iterable[dict]) -> dict:
    out: dict[str, Any] = {k: 0 for k in COUNTERS}
    money = ("cost_usd", "metered_cost_usd", "estimated_cost_usd", "openrouter_billed_usd",
             "openrouter_byok_upstream_usd")
    for key in money:
        out[key] = 0.0
    engines: dict[str, bool] = {}
    turns: set = set()
    metered_turns: set = set()
    openrouter_turns: set = set()
    for entry in entries:
        engine = entry.get("engine") if isinstance(entry.get("engine"), str) else "unknown"
        turn = entry.get("turn_id") or id(entry)
        tokens_in, tokens_out = int(_num(entry, "input_tokens")), int(_num(entry, "output_tokens"))
        cache_read, cache_creation = int(_num(entry, "cache_read_tokens")), int(_num(entry, "cache_creation_tokens"))
        cost = _num(entry, "cost_usd")
        out["input"] += tokens_in
        out["output"] += tokens_out
        out["cache_read"] += cache_read
        out["cache_creation"] += cache_creation
        out["total"] += tokens_in + tokens_out + cache_read + cache_creation
        out["cost_usd"] += cost
        turns.add(turn)
        engines[engine] = engines.get(engine, True) and engine not in UNREPORTED_ENGINES
        if engine == "openrouter":
            openrouter_turns.add(turn)
            if cost > 0:
                out["openrouter_billed_usd"] += cost
                out["openrouter_billed_calls"] += 1
            else:
                out["openrouter_unbilled_calls"] += 1
        elif entry.get("metered") is True:
            out["metered_cost_usd"] += cost
            metered_turns.add(turn)
    out["metered_turns"] = len(metered_turns)
    out["openrouter_turns"] = len(openrouter_turns)
    out["turns"] = len(turns)
    for key in money:
        out[key] = round(out[key], 6)
    out["by_engine"] = [{"engine": e, "cost_reported": reported} for e, reported in sorted(engines.items())]
    return out


def _entries(request: web.Request, slug: str) -> list[dict]:
    return [e for e in read_agent_doc(request, slug, "usage", []) if isinstance(e, dict)]


async def get_usage(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    session = request.query.get("session_slug") or "main"
    conversation = request.query.get("conversation_id") or None
    for key, value in (("session_slug", session), ("conversation_id", conversation)):
        if value is not None and not NAME_RE.match(value):
            fail(422, f"query parameter '{key}' is not a valid id")
    zone_name = request.query.get("tz") or "UTC"
    try:
        zone = ZoneInfo(zone_name)
    except (ZoneInfoNotFoundError, ValueError):
        fail(422, f"unknown time zone '{zone_name}'")
    midnight = datetime.now(zone).replace(hour=0, minute=0, second=0, microsecond=0).timestamp()
    entries = _entries(request, slug)
    in_session = [e for e in entries if e.get("session_slug") == session
                  and (conversation is None or e.get("conversation_id") == conversation)]
    today = [e for e in entries if (parse_time(e.get("at")) or 0) >= midnight]
    return json_reply({"session": totals(in_session), "today": totals(today), "session_slug": session,
                       "tz": zone_name, "since": now_iso(midnight)})


async def ran_models(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    newest: dict[str, tuple[float, str]] = {}
    for entry in _entries(request, slug):
        model = entry.get("model")
        if not isinstance(model, str) or not model:
            continue
        at = parse_time(entry.get("at")) or 0.0
        engine = entry.get("engine") if isinstance(entry.get("engine"), str) else None
        if model not in newest or at >= newest[model][0]:
            newest[model] = (at, engine)
    ordered = sorted(newest.items(), key=lambda item: item[1][0], reverse=True)
    return json_reply({"models": [{"model": m, "engine": engine, "last_used_at": now_iso(at) if at else None}
                                  for m, (at, engine) in ordered]})


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    app.router.add_get("/agents/{id}/usage", get_usage)
    app.router.add_get("/agents/{id}/usage/models", ran_models)
