"""The agents' Telegram bots: they come and go with the agents, and the Channels tab asks how each one is.

`GET /agents/{id}/telegram` answers {state, error, bot_username, restart_required}:
state is "off" (Telegram is off, or was when the agent started), "stopped" (the
agent is), "starting", "running", "retrying" (a failure it waits out, said in
`error`) or "failed" (it has stopped: a refused token, no token).
"""

from __future__ import annotations

from aiohttp import web

from ..catalog_common import agent_slug
from ..http import app_of, get_runtime, get_settings, get_storage, json_reply
from ..telegram import TelegramChannels

KEY = "quord.telegram"


def get_telegram(request_or_app) -> TelegramChannels:
    return app_of(request_or_app)[KEY]


async def telegram_status(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply(get_telegram(request).status(slug))


async def _bots_context(app: web.Application):
    yield
    await get_telegram(app).close()


def setup(app: web.Application) -> None:
    app[KEY] = TelegramChannels(get_runtime(app), get_storage(app), get_settings(app))
    app.cleanup_ctx.append(_bots_context)
    app.router.add_get("/agents/{id}/telegram", telegram_status)
