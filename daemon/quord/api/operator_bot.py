"""The operator bot's settings and test: GET/PUT /operator-bot, POST /operator-bot/test.

Its token is the application secret TAMSEL_OPERATOR_BOT_TOKEN (saved through the
secrets routes, which tell the bot); the people are Telegram user ids kept in the
daemon document "operator_bot". The bot itself is quord.telegram.operator.
"""

from __future__ import annotations

from typing import Any

from aiohttp import web

from ..catalog_common import ensure_catalog, read_doc, write_doc
from ..http import app_of, fail, get_settings, get_storage, json_reply, read_object
from ..telegram import OperatorBot
from ..telegram.operator import DOC, TOKEN

KEY = "quord.operator_bot"
MAX_SAFE = 2 ** 53 - 1


def get_operator_bot(request_or_app) -> OperatorBot:
    return app_of(request_or_app)[KEY]


def token_changed(request_or_app, name: str) -> None:
    """Tells the operator bot when its token was saved or removed."""
    if name == TOKEN:
        get_operator_bot(request_or_app).refresh()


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
    return json_reply(get_operator_bot(request).status())


async def set_bot(request: web.Request) -> web.Response:
    body = await read_object(request)
    ids = _checked_ids(body.raw("user_ids"))
    doc = read_doc(request.app, DOC, {})
    doc = doc if isinstance(doc, dict) else {}
    doc["user_ids"] = ids
    write_doc(request.app, DOC, doc)
    bot = get_operator_bot(request)
    bot.refresh()
    return json_reply(bot.status())


async def test_bot(request: web.Request) -> web.Response:
    bot = get_operator_bot(request)
    status = bot.status()
    if not status["running"]:
        fail(409, status["error"] or "The operator bot isn't running. Save a token and at least one user ID.")
    return json_reply(await bot.send_test())


async def _bot_context(app: web.Application):
    bot = get_operator_bot(app)
    bot.refresh()
    yield
    await bot.close()


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    app[KEY] = OperatorBot(get_storage(app), get_settings(app))
    app.cleanup_ctx.append(_bot_context)
    app.router.add_get("/operator-bot", get_bot)
    app.router.add_put("/operator-bot", set_bot)
    app.router.add_post("/operator-bot/test", test_bot)
