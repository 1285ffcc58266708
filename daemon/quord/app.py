"""The application factory: everything the daemon holds lives on the application object."""

from __future__ import annotations

import importlib
import logging
import pkgutil
from typing import Optional

from aiohttp import web

from . import PROTOCOL, SERVICE, VERSION, api
from .http import get_settings, json_reply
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
    app["quord.runtime"] = Runtime(app)
    app.router.add_get("/identity", identity)
    for name in _route_modules():
        module = importlib.import_module(f"{api.__name__}.{name}")
        setup = getattr(module, "setup", None)
        if callable(setup):
            setup(app)
    app.on_startup.append(_on_startup)
    app.on_shutdown.append(_on_shutdown)
    return app


async def _on_startup(app: web.Application) -> None:
    await app["quord.runtime"].start()
    settings = get_settings(app)
    log.info("data directory %s", settings.data_dir)


async def _on_shutdown(app: web.Application) -> None:
    await app["quord.runtime"].shutdown()
