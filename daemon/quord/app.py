"""The application factory: everything the daemon holds lives on the application object."""

from __future__ import annotations

import asyncio
import importlib
import logging
import pkgutil
from typing import Optional

from aiohttp import web

from . import PROTOCOL, SERVICE, VERSION, api
from .http import get_rooms, get_runtime, get_settings, json_reply
from .rooms import RoomManager
from .runtime import Runtime
from .security import MIDDLEWARES, TOKEN_KEY
from .settings import Settings
from .storage import Storage

log = logging.getLogger("quord.app")


async def identity(request: web.Request) -> web.Response:
    """Tells a daemon of this system apart from any other service on the port."""
    response = json_reply({"service": SERVICE, "protocol": PROTOCOL, "version": VERSION})
    if request.version < (1, 1):
        # The shell's probe speaks HTTP/1.0 and reads until the connection closes.
        response.force_close()
    return response


def _route_modules() -> list[str]:
    return sorted(m.name for m in pkgutil.iter_modules(api.__path__) if not m.name.startswith("_"))


def create_app(settings: Settings, *, token: Optional[str] = None, storage: Optional[Storage] = None) -> web.Application:
    """Builds the daemon. Writes a fresh access token unless one is given (it is written then too)."""
    storage = storage or Storage(settings.data_dir)
    storage.prepare()
    token = storage.write_token(token)
    app = web.Application(middlewares=MIDDLEWARES, client_max_size=settings.max_upload_bytes + 64 * 1024)
    app["quord.settings"] = settings
    app["quord.storage"] = storage
    app[TOKEN_KEY] = token
    runtime = Runtime(settings, storage)
    app["quord.runtime"] = runtime
    app["quord.rooms"] = RoomManager(runtime)
    app.cleanup_ctx.append(_daemon_context)
    app.on_shutdown.append(_end_conversations)
    app.router.add_get("/identity", identity)
    for name in _route_modules():
        module = importlib.import_module(f"{api.__name__}.{name}")
        setup = getattr(module, "setup", None)
        if callable(setup):
            setup(app)
    return app


async def _daemon_context(app: web.Application):
    """The rooms and the agents come up with the daemon; what they hold is let go at its end."""
    get_rooms(app).load()
    runtime = get_runtime(app)
    await runtime.start()
    log.info("data directory %s", get_settings(app).data_dir)
    yield
    await runtime.close()


async def _end_conversations(app: web.Application) -> None:
    """Ends running turns (their partial replies are saved) and closes every socket and stream.

    This runs before aiohttp drops the connections still open, so each page hears
    how its turn ended and gets a proper close instead of a cut line.
    """
    await asyncio.gather(get_rooms(app).stop(), get_runtime(app).stop())
