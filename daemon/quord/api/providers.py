"""OpenRouter: its key, the four models and "Use OpenRouter for all agents".

The model catalogue is built in: OpenRouter is not asked for it.
"""

from __future__ import annotations

import re
from typing import Optional

from aiohttp import web

from .. import catalog_accounts as accounts
from .. import local_model
from ..catalog_common import ensure_catalog, read_doc, reload_running_agents, validate_secret_value, write_doc
from ..http import fail, get_storage, json_reply, query_bool, read_object
from ..openrouter_catalog import OPENROUTER_MODELS

OPENROUTER_DOC = "openrouter"
OPENROUTER_KEY = "OPENROUTER_API_KEY"
OPENROUTER_MODEL_RE = re.compile(r"^[a-z0-9][a-z0-9._-]{0,63}/[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$")
OPENROUTER_ROLES = ("model", "summary_model", "fast_model", "subagent_model")


# -- OpenRouter -------------------------------------------------------------------------

def _openrouter_doc(app: web.Application) -> dict:
    return read_doc(app, OPENROUTER_DOC, {})


def _openrouter_state(app: web.Application) -> dict:
    doc = _openrouter_doc(app)
    mode = accounts.load(app)["auth_mode"]
    key_set = accounts.secret_set(app, OPENROUTER_KEY)
    auth_error = None
    if mode == "openrouter" and not key_set:
        auth_error = "No OpenRouter key is saved. Add one to keep your agents working."
    state = {role: doc.get(role) if isinstance(doc.get(role), str) and doc.get(role) else None
             for role in OPENROUTER_ROLES}
    state.update(key_set=key_set, auth_error=auth_error, auth_mode=mode)
    return state


async def get_openrouter(request: web.Request) -> web.Response:
    return json_reply(_openrouter_state(request.app))


async def openrouter_models(request: web.Request) -> web.Response:
    refresh = query_bool(request, "refresh", False)
    # The daemon does not reach OpenRouter: a refresh can only offer the catalogue it has.
    return json_reply({"models": OPENROUTER_MODELS, "stale": refresh})


async def openrouter_key(request: web.Request) -> web.Response:
    body = await read_object(request)
    value = validate_secret_value(body.raw("value"))
    if not value.startswith("sk-or-") or len(value) < 20:
        fail(422, "That doesn't look like an OpenRouter key. OpenRouter keys start with sk-or-.")
    get_storage(request).set_secret(OPENROUTER_KEY, value)
    failed = await reload_running_agents(request.app, ["openrouter key"])
    return json_reply({"key_set": True, "reload": {"failed": failed}})


def _model_choice(body, key: str, required: bool) -> Optional[str]:
    value = body.str(key, required=required, nullable=not required, strip=True, max_len=200)
    if value in (None, ""):
        if required:
            fail(422, f"'{key}' must name a model")
        return None
    if not OPENROUTER_MODEL_RE.match(value):
        fail(422, f"'{key}' must be an OpenRouter model id such as anthropic/claude-sonnet-4.5")
    return value


async def openrouter_select(request: web.Request) -> web.Response:
    app = request.app
    body = await read_object(request)
    choice = {"model": _model_choice(body, "model", True)}
    for role in OPENROUTER_ROLES[1:]:
        choice[role] = _model_choice(body, role, False)
    if not accounts.secret_set(app, OPENROUTER_KEY):
        fail(409, "Save an OpenRouter key first.")
    doc = _openrouter_doc(app)
    for role, value in choice.items():
        if value is None:
            doc.pop(role, None)
        else:
            doc[role] = value
    write_doc(app, OPENROUTER_DOC, doc)
    accounts.set_auth_mode(app, accounts.load(app), "openrouter")
    # One provider serves every agent at a time: the local model server steps back.
    local_model.set_active(get_storage(request), False)
    failed = await reload_running_agents(app, ["provider: openrouter"])
    return json_reply({"auth_mode": "openrouter", "reload": {"failed": failed}})


async def openrouter_restore(request: web.Request) -> web.Response:
    app = request.app
    state = accounts.load(app)
    if state["auth_mode"] == "openrouter":
        previous = state.pop("previous_auth_mode", None)
        accounts.set_auth_mode(app, state, previous if previous in ("subscription", "api_key") else "subscription")
    failed = await reload_running_agents(app, [f"provider: {state['auth_mode']}"])
    return json_reply({"auth_mode": state["auth_mode"], "reload": {"failed": failed}})


async def openrouter_reload(request: web.Request) -> web.Response:
    failed = await reload_running_agents(request.app, ["provider settings"])
    return json_reply({"reload": {"failed": failed}})


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    accounts.setup_state(app)
    app.router.add_get("/openrouter", get_openrouter)
    app.router.add_get("/openrouter/models", openrouter_models)
    app.router.add_post("/openrouter/key", openrouter_key)
    app.router.add_post("/openrouter/select", openrouter_select)
    app.router.add_post("/openrouter/restore", openrouter_restore)
    app.router.add_post("/openrouter/reload", openrouter_reload)
