"""The operator bot: a Telegram bot that reaches the people who approve senders, for every agent.

Its token is the application secret TAMSEL_OPERATOR_BOT_TOKEN; the people are
Telegram user ids kept in the daemon document "operator_bot". This daemon does
not talk to Telegram: the bot is played locally. It runs once it has a token
in Telegram's form and at least one person, after a moment to start, and a
test message is recorded in the document's outbox instead of being sent.
"""

from __future__ import annotations

import re
from typing import Any

from aiohttp import web

from ..catalog_common import clock, ensure_catalog, iso, read_doc, write_doc
from ..http import fail, get_storage, json_reply, read_object
from ..storage import StorageError

DOC = "operator_bot"
TOKEN = "TAMSEL_OPERATOR_BOT_TOKEN"
TOKEN_RE = re.compile(r"^\d{5,12}:[A-Za-z0-9_-]{30,64}$")
MAX_SAFE = 2 ** 53 - 1
START_SECONDS = 1.0
OUTBOX_KEPT = 50


def _token(app) -> tuple[str | None, float]:
    """The bot token and when it was saved."""
    try:
        entry = get_storage(app).read_secrets().get(TOKEN)
    except StorageError:
        entry = None
    if not entry:
        return None, 0.0
    saved = entry.get("updated_at")
    return entry["value"], float(saved) if isinstance(saved, (int, float)) else 0.0


def _status(app) -> dict:
    doc = read_doc(app, DOC, {})
    ids = [i for i in doc.get("user_ids", []) if isinstance(i, int) and not isinstance(i, bool)]
    token, token_saved = _token(app)
    error = None
    running = False
    if token and not TOKEN_RE.match(token):
        error = "The bot token isn't in Telegram's form (the bot's number, a colon, then letters). " \
                "Copy it again from @BotFather."
    elif token and ids:
        # A new token or new people restart the bot; it answers again after a moment.
        configured = doc.get("configured_at") if isinstance(doc.get("configured_at"), (int, float)) else 0
        running = clock(app).now() - max(configured, token_saved) >= START_SECONDS
    # Telegram is played locally: "running" means the played bot, which sends nothing anywhere.
    return {"available": True, "user_ids": ids, "token_set": bool(token), "running": running, "error": error,
            "simulated": True}


def _checked_ids(value: Any) -> list[int]:
    if not isinstance(value, list) or len(value) > 100:
        fail(422, "'user_ids' must be a list of at most 100 Telegram user ids")
    ids: list[int] = []
    for item in value:
        if isinstance(item, str) and item.strip().isdigit():
            item = int(item.strip())
        if isinstance(item, bool) or not isinstance(item, int) or not 0 < item <= MAX_SAFE:
            fail(422, f"{item!r} isn't a Telegram user ID — they're digits only.")
        if item not in ids:
            ids.append(item)
    return ids


async def get_bot(request: web.Request) -> web.Response:
    return json_reply(_status(request.app))


async def set_bot(request: web.Request) -> web.Response:
    body = await read_object(request)
    ids = _checked_ids(body.raw("user_ids"))
    doc = read_doc(request.app, DOC, {})
    if ids != doc.get("user_ids"):
        doc["configured_at"] = clock(request.app).now()
    doc["user_ids"] = ids
    write_doc(request.app, DOC, doc)
    return json_reply(_status(request.app))


async def test_bot(request: web.Request) -> web.Response:
    status = _status(request.app)
    if not status["running"]:
        fail(409, status["error"] or "The operator bot isn't running. Save a token and at least one user ID.")
    doc = read_doc(request.app, DOC, {})
    outbox = doc.get("outbox") if isinstance(doc.get("outbox"), list) else []
    now = iso(clock(request.app).now())
    for user_id in status["user_ids"]:
        outbox.append({"to": user_id, "text": "Tamsel operator bot test message.", "at": now})
    doc["outbox"] = outbox[-OUTBOX_KEPT:]
    write_doc(request.app, DOC, doc)
    # Recorded, not sent: the played bot reaches nobody on Telegram.
    return json_reply({"sent": len(status["user_ids"]), "failed": [], "simulated": True})


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    app.router.add_get("/operator-bot", get_bot)
    app.router.add_put("/operator-bot", set_bot)
    app.router.add_post("/operator-bot/test", test_bot)
