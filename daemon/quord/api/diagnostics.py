"""The daemon's sign-in state and diagnostics: what the interface reads at start and every roster poll."""

from __future__ import annotations

import shutil

from aiohttp import web

from .. import VERSION
from .. import catalog_accounts as accounts
from ..catalog_common import ensure_catalog, is_hosted
from ..http import get_settings, json_reply
from ..not_enforced import NOT_ENFORCED


async def get_auth(request: web.Request) -> web.Response:
    return json_reply(await accounts.auth_summary(request.app))


async def get_not_enforced(request: web.Request) -> web.Response:
    """The settings this installation keeps but does not act on, with the line the screens show beside each."""
    return json_reply({"settings": dict(NOT_ENFORCED)})


async def verify_auth(request: web.Request) -> web.Response:
    """Checks the credentials the agents run on, as far as this machine can tell.

    Whether Anthropic accepts a well-formed key can only be answered by
    Anthropic, which this daemon does not contact: such a key is reported
    unchecked. A missing or malformed key, or the subscription's sign-in, is
    known here and reported checked.
    """
    app = request.app
    doc = accounts.load(app)
    mode = doc["auth_mode"]
    if mode == "openrouter":
        summary = await accounts.auth_summary(app, doc)
        return json_reply({"auth_state": summary["auth_state"], "checked": summary["auth_state"] != "ok"})
    if mode == "subscription" and not (is_hosted(app) and accounts.secret_set(app, "ANTHROPIC_API_KEY")):
        summary = await accounts.auth_summary(app, doc)
        return json_reply({"auth_state": summary["auth_state"], "checked": summary["auth_state"] != "unknown"})
    problem = accounts.anthropic_key_problem(app)
    if problem is not None:
        return json_reply({"auth_state": problem, "checked": True})
    return json_reply({"auth_state": "ok", "checked": False,
                       "message": "The key is saved; Anthropic can't be asked from here."})


async def get_diagnostics(request: web.Request) -> web.Response:
    app = request.app
    doc = accounts.load(app)
    summary = await accounts.auth_summary(app, doc)
    codex = accounts.codex_record(app, doc)
    gemini = accounts.gemini_record(app, doc)
    claude = await accounts.claude_code(app).state()
    search_path = get_settings(app).engine.search_path
    summary.update({
        "version": VERSION,
        "claude_auth": await accounts.claude_auth(app, doc),
        "tools": [
            {"name": "claude", "available": claude.installed, "version": claude.version, "path": claude.program},
            {"name": "codex", "available": codex["installed"], "version": codex["cli"]["version"],
             "simulated": accounts.played(app)},
            {"name": "antigravity", "available": gemini["installed"], "version": None, "simulated": accounts.played(app)},
            {"name": "git", "available": shutil.which("git", path=search_path) is not None, "version": None},
        ],
    })
    return json_reply(summary)


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    accounts.setup_state(app)
    app.router.add_get("/system/auth", get_auth)
    app.router.add_post("/system/auth/verify", verify_auth)
    app.router.add_get("/diagnostics", get_diagnostics)
    app.router.add_get("/system/not-enforced", get_not_enforced)
