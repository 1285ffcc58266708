"""OpenRouter: its key, the four models and "Use OpenRouter for all agents".

A key is saved once OpenRouter's key endpoint takes it (a refused key is not
saved; one that cannot be checked, offline, is saved and said to be unchecked).
The model catalogue is OpenRouter's, kept on disk (daemon document
"openrouter_models") and fetched again on request or once it is a day old; it
is marked stale only while the last refresh failed. Until OpenRouter has been
reached once, the few models this daemon ships with stand in, marked stale.
"""

from __future__ import annotations

import asyncio
import logging
import re
from typing import Optional

from aiohttp import web

from .. import catalog_accounts as accounts
from .. import local_model
from ..catalog_common import (clock, ensure_catalog, read_doc, reload_running_agents, validate_secret_value,
                              write_doc)
from ..http import fail, get_settings, get_storage, json_reply, query_bool, read_object
from ..openrouter import CATALOGUE_DOC, CatalogueError, check_key, fetch_models

log = logging.getLogger("quord.openrouter")

OPENROUTER_DOC = "openrouter"
OPENROUTER_KEY = "OPENROUTER_API_KEY"
OPENROUTER_MODEL_RE = re.compile(r"^[a-z0-9][a-z0-9._-]{0,63}/[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$")
OPENROUTER_ROLES = ("model", "summary_model", "fast_model", "subagent_model")
CATALOGUE_LOCK = "quord.openrouter.catalogue_lock"
CATALOGUE_MAX_AGE = 24 * 3600.0
# After a failed refresh, the catalogue on disk is served as it is for a while before OpenRouter is
# asked again by itself (a refresh on request always asks).
RETRY_AFTER_FAILURE = 600.0


def _model(mid: str, name: str, context: int, max_out: Optional[int], prompt: str, completion: str, *,
           tools: bool = True, efforts: Optional[list] = None, vision: bool = False) -> dict:
    parameters = ["max_tokens", "temperature", "stop"]
    if tools:
        parameters += ["tools", "tool_choice"]
    if efforts:
        parameters += ["reasoning", "include_reasoning"]
    return {
        "id": mid,
        "name": name,
        "context_length": context,
        "max_completion_tokens": max_out,
        "architecture": {"input_modalities": ["text", "image"] if vision else ["text"],
                         "output_modalities": ["text"]},
        "supported_parameters": parameters,
        "pricing": {"prompt": prompt, "completion": completion},
        "reasoning": {"supported_efforts": list(efforts)} if efforts else None,
        "top_provider": {"context_length": context, "max_completion_tokens": max_out},
    }


# The models that stand in until OpenRouter's own catalogue has been fetched once (prices per token,
# as OpenRouter lists them).
SHIPPED_MODELS: list[dict] = [
    _model("anthropic/claude-sonnet-4.5", "Anthropic: Claude Sonnet 4.5", 1_000_000, 64_000, "0.000003",
           "0.000015", efforts=["low", "medium", "high"], vision=True),
    _model("anthropic/claude-opus-4.1", "Anthropic: Claude Opus 4.1", 200_000, 32_000, "0.000015", "0.000075",
           efforts=["low", "medium", "high"], vision=True),
    _model("anthropic/claude-haiku-4.5", "Anthropic: Claude Haiku 4.5", 200_000, 64_000, "0.000001", "0.000005",
           efforts=["low", "medium", "high"], vision=True),
    _model("openai/gpt-5", "OpenAI: GPT-5", 400_000, 128_000, "0.00000125", "0.00001",
           efforts=["low", "medium", "high"], vision=True),
    _model("openai/gpt-5-mini", "OpenAI: GPT-5 Mini", 400_000, 128_000, "0.00000025", "0.000002",
           efforts=["low", "medium", "high"]),
    _model("google/gemini-2.5-pro", "Google: Gemini 2.5 Pro", 1_048_576, 65_536, "0.00000125", "0.00001",
           efforts=["low", "medium", "high"], vision=True),
    _model("google/gemini-2.5-flash", "Google: Gemini 2.5 Flash", 1_048_576, 65_535, "0.0000003", "0.0000025",
           efforts=["low", "medium", "high"], vision=True),
    _model("deepseek/deepseek-chat-v3.1", "DeepSeek: DeepSeek V3.1", 163_840, 163_840, "0.0000002", "0.0000008",
           efforts=["high"]),
    _model("qwen/qwen3-coder", "Qwen: Qwen3 Coder 480B A35B", 262_144, 262_144, "0.00000022", "0.00000095"),
    _model("x-ai/grok-4-fast", "xAI: Grok 4 Fast", 2_000_000, 30_000, "0.0000002", "0.0000005",
           efforts=["low", "medium", "high"]),
    _model("meta-llama/llama-3.3-70b-instruct", "Meta: Llama 3.3 70B Instruct", 131_072, 16_384, "0.00000013",
           "0.0000004"),
    _model("mistralai/mistral-7b-instruct", "Mistral: Mistral 7B Instruct", 8_192, None, "0.000000028",
           "0.000000054", tools=False),
]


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


def _base_url(app: web.Application) -> str:
    return get_settings(app).engine.openrouter_base_url


def _number(value: object) -> Optional[float]:
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else None


async def catalogue(app: web.Application, *, refresh: bool) -> tuple[list[dict], bool]:
    """(models, stale): OpenRouter's catalogue, fetched again when asked or a day old."""
    async with app[CATALOGUE_LOCK]:
        doc = read_doc(app, CATALOGUE_DOC, {})
        now = clock(app).now()
        models = doc.get("models") if isinstance(doc.get("models"), list) and doc["models"] else None
        fetched, failed = _number(doc.get("fetched_at")), _number(doc.get("failed_at"))
        due = models is None or fetched is None or now - fetched >= CATALOGUE_MAX_AGE
        if refresh or (due and (failed is None or now - failed >= RETRY_AFTER_FAILURE)):
            try:
                models = await fetch_models(_base_url(app))
                doc = {"fetched_at": now, "models": models}
            except CatalogueError as e:
                log.warning("could not refresh the OpenRouter catalogue: %s", e)
                doc = {**doc, "failed_at": now, "error": str(e)}
            write_doc(app, CATALOGUE_DOC, doc)
        return (models or SHIPPED_MODELS), "failed_at" in doc


async def openrouter_models(request: web.Request) -> web.Response:
    models, stale = await catalogue(request.app, refresh=query_bool(request, "refresh", False))
    return json_reply({"models": models, "stale": stale})


async def openrouter_key(request: web.Request) -> web.Response:
    body = await read_object(request)
    value = validate_secret_value(body.raw("value"))
    if not value.startswith("sk-or-") or len(value) < 20:
        fail(422, "That doesn't look like an OpenRouter key. OpenRouter keys start with sk-or-.")
    check = await check_key(_base_url(request.app), value)
    if check.outcome == "refused":
        fail(422, f"{check.message} Nothing was saved.")
    get_storage(request).set_secret(OPENROUTER_KEY, value)
    failed = await reload_running_agents(request.app, ["openrouter key"])
    # Offline the key is kept, and the reply says it could not be checked.
    return json_reply({"key_set": True, "checked": check.outcome == "ok",
                       "warning": None if check.outcome == "ok" else f"{check.message} The key is saved.",
                       "reload": {"failed": failed}})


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
    app[CATALOGUE_LOCK] = asyncio.Lock()
    app.router.add_get("/openrouter", get_openrouter)
    app.router.add_get("/openrouter/models", openrouter_models)
    app.router.add_post("/openrouter/key", openrouter_key)
    app.router.add_post("/openrouter/select", openrouter_select)
    app.router.add_post("/openrouter/restore", openrouter_restore)
    app.router.add_post("/openrouter/reload", openrouter_reload)
