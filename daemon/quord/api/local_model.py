"""The local model server of "AI providers": its address, key and model, its model list, a test, and
"Use for all agents".

    GET  /local-model            the settings ({"base_url", "saved", "default_base_url", "model",
                                 "key_set", "active", "environment"})
    PUT  /local-model            {"base_url", "model"?, "api_key"?}: saves them (api_key: text sets it,
                                 null removes it, absent keeps it while the address stays the same)
    GET  /local-model/models     the server's models ({"base_url", "models": [{"id", "owned_by"}]});
                                 ?base_url= asks another address (without the key); 502 with the reason
    POST /local-model/models     {"base_url", "api_key"?}: the models of that address, asked with that
                                 key (or the one saved for it); nothing is saved
    GET  /local-model/detect     the model servers found on this computer's usual ports
                                 ({"servers", "others", "ports"}; see local_servers)
    POST /local-model/use        {"base_url", "model", "api_key"?}: "Use this server": saves it as the
                                 local model server and uses it for all agents, once the server lists
                                 the model
    POST /local-model/test       {"model"?}: a one-token request; {"ok", "model", "reply", "latency_ms",
                                 "error"}
    POST /local-model/select     every agent's turns go to this server ({"active", "auth_mode", "reload"})
    POST /local-model/release    back to each agent's own provider
"""

from __future__ import annotations

from aiohttp import web

from .. import catalog_accounts as accounts
from .. import local_model, local_servers
from ..catalog_common import ensure_catalog, reload_running_agents, validate_secret_value
from ..http import fail, get_runtime, get_settings, get_storage, json_reply, read_object
from ..model_server import ServerError, list_models, normalize_base_url, one_token

MAX_MODEL_CHARS = 300


def _state(request: web.Request) -> dict:
    return local_model.public_state(get_storage(request), get_settings(request).engine)


async def get_local_model(request: web.Request) -> web.Response:
    return json_reply(_state(request))


def _base_url(value: object) -> str:
    try:
        return normalize_base_url(value)
    except ValueError as e:
        fail(422, str(e))


def _model(value: object) -> str | None:
    if value is None:
        return None
    if not isinstance(value, str) or len(value) > MAX_MODEL_CHARS or any(ord(c) < 32 for c in value):
        fail(422, "'model' must be a model name from the server's list")
    return value.strip() or None


async def put_local_model(request: web.Request) -> web.Response:
    storage = get_storage(request)
    body = await read_object(request)
    base_url = _base_url(body.raw("base_url"))
    model = _model(body.raw("model")) if "model" in body.data else local_model.stored(storage)["model"]
    api_key: object = local_model.KEEP
    if "api_key" in body.data:
        api_key = _given_key(body)
    was_active = local_model.stored(storage)["active"]
    local_model.save(storage, base_url=base_url, model=model, api_key=api_key)
    if was_active:
        await reload_running_agents(request.app, ["local model server"])
    return json_reply(_state(request))


def _saved_or_fail(request: web.Request) -> dict:
    saved = local_model.stored(get_storage(request))
    if saved["base_url"] is None:
        fail(409, "Save the server's address first.")
    return saved


async def _models_of(request: web.Request, base_url: str, key: str | None) -> list[dict]:
    try:
        return await list_models(get_runtime(request).turns.http(), base_url, key)
    except ServerError as e:
        fail(502, e.message)


def _given_key(body) -> str | None:
    raw = body.raw("api_key") if "api_key" in body.data else None
    if raw is None or (isinstance(raw, str) and not raw.strip()):
        return None
    return validate_secret_value(raw, "api_key")


async def get_models(request: web.Request) -> web.Response:
    storage = get_storage(request)
    asked = request.query.get("base_url")
    if asked:
        base_url = _base_url(asked)
    else:
        base_url = _saved_or_fail(request)["base_url"]
    models = await _models_of(request, base_url, local_model.key_for(storage, base_url))
    return json_reply({"base_url": base_url, "models": models})


async def post_models(request: web.Request) -> web.Response:
    body = await read_object(request)
    base_url = _base_url(body.raw("base_url"))
    key = _given_key(body) or local_model.key_for(get_storage(request), base_url)
    return json_reply({"base_url": base_url, "models": await _models_of(request, base_url, key)})


async def detect(request: web.Request) -> web.Response:
    settings = get_settings(request).engine
    found = await local_servers.look(get_runtime(request).turns.http(), settings.local_server_ports)
    in_use = local_model.effective(get_storage(request), settings)
    for server in found["servers"]:
        server["in_use"] = in_use is not None and in_use.base_url == server["base_url"]
    return json_reply(found)


async def test_connection(request: web.Request) -> web.Response:
    storage = get_storage(request)
    body = await read_object(request, allow_empty=True)
    saved = _saved_or_fail(request)
    model = _model(body.raw("model")) if "model" in body.data else None
    model = model or saved["model"]
    if not model:
        fail(409, "Choose a model first.")
    try:
        answer = await one_token(get_runtime(request).turns.http(), saved["base_url"],
                                 local_model.key_for(storage, saved["base_url"]), model)
    except ServerError as e:
        return json_reply({"ok": False, "model": model, "reply": None, "latency_ms": None, "error": e.message})
    return json_reply({"ok": True, **answer, "error": None})


async def _use_for_all(app: web.Application) -> dict:
    local_model.set_active(get_storage(app), True)
    # One provider serves every agent at a time: OpenRouter steps back.
    doc = accounts.load(app)
    if doc["auth_mode"] == "openrouter":
        previous = doc.pop("previous_auth_mode", None)
        accounts.set_auth_mode(app, doc, previous if previous in ("subscription", "api_key") else "subscription")
    failed = await reload_running_agents(app, ["provider: local model server"])
    return {"active": True, "auth_mode": doc["auth_mode"], "reload": {"failed": failed}}


async def select(request: web.Request) -> web.Response:
    saved = _saved_or_fail(request)
    if not saved["model"]:
        fail(409, "Choose a model first.")
    return json_reply(await _use_for_all(request.app))


async def use(request: web.Request) -> web.Response:
    storage = get_storage(request)
    body = await read_object(request)
    base_url = _base_url(body.raw("base_url"))
    model = _model(body.raw("model"))
    if not model:
        fail(422, "'model' must name one of the server's models")
    given = _given_key(body)
    listed = await _models_of(request, base_url, given or local_model.key_for(storage, base_url))
    if model not in {m["id"] for m in listed}:
        fail(409, f"The server at {base_url} doesn't list {model}. Look again and choose one of its models.")
    local_model.save(storage, base_url=base_url, model=model, api_key=given if given else local_model.KEEP)
    return json_reply({**await _use_for_all(request.app), "model": model, "base_url": base_url})


async def release(request: web.Request) -> web.Response:
    local_model.set_active(get_storage(request), False)
    failed = await reload_running_agents(request.app, ["provider: each agent's own"])
    return json_reply({"active": False, "auth_mode": accounts.load(request.app)["auth_mode"],
                       "reload": {"failed": failed}})


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    accounts.setup_state(app)
    app.router.add_get("/local-model", get_local_model)
    app.router.add_put("/local-model", put_local_model)
    app.router.add_get("/local-model/models", get_models)
    app.router.add_post("/local-model/models", post_models)
    app.router.add_get("/local-model/detect", detect)
    app.router.add_post("/local-model/use", use)
    app.router.add_post("/local-model/test", test_connection)
    app.router.add_post("/local-model/select", select)
    app.router.add_post("/local-model/release", release)
