"""Agents: the list, creation and removal, configuration, run state, soul, posture, prompt sections.

The learning review's status (GET /agents/{id}/learning) is with the routines (api/routines.py)."""

from __future__ import annotations

import copy
import os

from aiohttp import web

from .. import agentconfig
from ..agentconfig import (PERMISSION_MODES, PERSONA_AXES, config_errors, deep_merge,
                           engine_of, model_of, permission_mode_of)
from ..http import (Body, fail, get_runtime, get_storage, json_reply, path_name, path_slug, query_int,
                    read_json, read_object, validate_slug)
from ..prompt import SECTIONS, joined
from ..util import parse_time

ENGINE_CHOICES = ("claude", "codex", "gemini", "openrouter", "demo")
MAX_IDENTITY = 20_000

# Each engine's models: (id, display name, default, supported efforts, default effort).
MODEL_CATALOGUE = {
    "claude": [("default", "Default", True, ["low", "medium", "high", "xhigh", "max"], "xhigh"),
               ("opus", "Opus", False, ["low", "medium", "high", "xhigh", "max"], "xhigh"),
               ("sonnet", "Sonnet", False, ["low", "medium", "high", "xhigh", "max"], "xhigh"),
               ("haiku", "Haiku", False, ["low", "medium", "high"], "high")],
    "codex": [("gpt-5-codex", "GPT-5-Codex", True, ["low", "medium", "high"], "medium"),
              ("gpt-5", "GPT-5", False, ["minimal", "low", "medium", "high"], "medium")],
    "gemini": [("gemini-2.5-pro", "Gemini 2.5 Pro", True, [], None),
               ("gemini-2.5-flash", "Gemini 2.5 Flash", False, [], None)],
    "demo": [("demo", "Demo", True, [], None)],
}


def _agent_slug(request: web.Request) -> str:
    slug = path_slug(request)
    get_runtime(request).require_agent(slug)
    return slug


def _config_type_errors(config: dict) -> list[str]:
    """Problems with values of the wrong type: refused outright (nothing is written)."""
    return [f"{e['field']} {e['reason']}" for e in config_errors(config)
            if e["reason"].startswith("must be ") and e["field"] in agentconfig._TYPED_FIELDS]


async def list_agents(request: web.Request) -> web.Response:
    runtime = get_runtime(request)
    context = runtime.route_context()
    return json_reply([runtime.agent_summary(slug, context) for slug in runtime.ordered_slugs()])


async def create_agent(request: web.Request) -> web.Response:
    runtime = get_runtime(request)
    storage = get_storage(request)
    body = await read_object(request)
    slug = validate_slug(body.str("slug"), "agent")
    name = body.str("name", required=False, max_len=200, strip=True)
    emoji = body.str("emoji", required=False, max_len=32, strip=True)
    identity = body.str("identity", required=False, max_len=MAX_IDENTITY, strip=True)
    voice = body.str("voice_samples", required=False, max_len=MAX_IDENTITY, strip=True)
    anchor = body.str("register_anchor", required=False, max_len=MAX_IDENTITY, strip=True)
    engine = body.choice("engine", ENGINE_CHOICES, required=False)
    axes = body.obj("persona_axes", required=False)
    if axes is not None:
        for key, value in axes.items():
            if key not in PERSONA_AXES:
                fail(422, f"unknown persona axis '{key}'")
            if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= 5:
                fail(422, f"persona axis '{key}' must be a whole number from 1 to 5")
    if storage.agent_exists(slug):
        fail(409, f"agent '{slug}' already exists")
    config = agentconfig.new_config(slug, name=name, emoji=emoji, identity=identity, persona_axes=axes,
                                    voice_samples=voice, register_anchor=anchor, engine=engine)
    folder = storage.create_agent(slug, config, agentconfig.new_soul(config["name"], identity))
    runtime.agent(slug)
    order = storage.read_doc("agent_order", [])
    if isinstance(order, list) and order and slug not in order:
        storage.write_doc("agent_order", order + [slug])
    return json_reply({"slug": slug, "directory": str(folder), "name": config["name"]})


async def get_agent(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    return json_reply(get_runtime(request).agent_summary(slug))


async def delete_agent(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    body = await read_object(request, allow_empty=True)
    delete_workspace = body.bool("delete_workspace", required=False, default=False)
    copy_to = body.str("copy_to", required=False, nullable=True, max_len=4096, strip=True) or None
    if copy_to is not None:
        target = os.path.expanduser(copy_to)
        if not os.path.isabs(target) or not os.path.isdir(target):
            fail(422, f"copy_to must be an existing folder: {copy_to}")
    result = await get_runtime(request).delete_agent(slug, delete_workspace=delete_workspace, copy_to=copy_to)
    return json_reply(result)


async def reorder_agents(request: web.Request) -> web.Response:
    body = await read_object(request)
    order = body.str_list("order", max_items=10_000, max_len=64)
    for slug in order:
        validate_slug(slug, "agent")
    get_storage(request).write_doc("agent_order", list(dict.fromkeys(order)))
    return json_reply({"order": list(dict.fromkeys(order))})


async def agent_status(request: web.Request) -> web.Response:
    slug = path_slug(request)
    runtime = get_runtime(request)
    runtime.require_agent(slug)
    return json_reply({"status": runtime.agent_status(slug)})


async def get_config(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    return json_reply(get_runtime(request).read_config(slug))


async def patch_config(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    runtime = get_runtime(request)
    patch = await read_json(request)
    if not isinstance(patch, dict):
        fail(422, "the configuration change must be a JSON object")
    before = runtime.read_config(slug)
    after = deep_merge(before, patch)
    problems = _config_type_errors(after)
    if problems:
        fail(422, "; ".join(problems))
    reply = await runtime.save_config(slug, after, changes=agentconfig.changed_keys(before, after))
    return json_reply(reply)


_WRAPPER_KEYS = {"config", "description", "summary_provider_choice", "remove"}


async def put_config(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    runtime = get_runtime(request)
    value = await read_json(request)
    if not isinstance(value, dict):
        fail(422, "the configuration must be a JSON object")
    remove: list[str] = []
    if isinstance(value.get("config"), dict) and set(value) <= _WRAPPER_KEYS:
        body = Body(value)
        body.str("description", required=False, nullable=True, max_len=500)
        body.str("summary_provider_choice", required=False, nullable=True, max_len=40)
        remove = body.str_list("remove", required=False, default=[], max_items=200, max_len=200)
        config = copy.deepcopy(value["config"])
    else:
        config = copy.deepcopy(value)
    for path in remove:
        if not path or any(not part for part in path.split(".")):
            fail(422, f"'{path}' is not a dotted key path")
        agentconfig.remove_path(config, path)
    problems = _config_type_errors(config)
    if problems:
        fail(422, "; ".join(problems))
    before, _ = get_storage(request).read_config(slug)
    reply = await runtime.save_config(slug, config, changes=agentconfig.changed_keys(before or {}, config))
    return json_reply(reply)


async def get_config_errors(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    config, error = get_storage(request).read_config(slug)
    return json_reply({"config_errors": config_errors(config, error)})


async def start_agent(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    await get_runtime(request).start_agent(slug)
    return json_reply({"status": get_runtime(request).agent_status(slug)})


async def stop_agent(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    await get_runtime(request).stop_agent(slug)
    return json_reply({"status": get_runtime(request).agent_status(slug)})


async def enable_agent(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    await get_runtime(request).set_enabled(slug, True)
    return json_reply({"status": get_runtime(request).agent_status(slug), "enabled": True})


async def disable_agent(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    await get_runtime(request).set_enabled(slug, False)
    return json_reply({"status": get_runtime(request).agent_status(slug), "enabled": False})


async def runtime_models(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    config = get_runtime(request).read_config(slug)
    engine = engine_of(config)
    if engine == "openrouter":
        chosen = model_of(config)
        account = get_storage(request).read_doc("openrouter", {}) or {}
        model = chosen or (account.get("model") if isinstance(account, dict) else None) or "anthropic/claude-sonnet-4"
        models = [{"model": model, "displayName": model, "isDefault": True, "supportedReasoningEfforts": [],
                   "defaultReasoningEffort": None}]
    else:
        models = [{"model": m, "displayName": name, "isDefault": d, "supportedReasoningEfforts": e,
                   "defaultReasoningEffort": default_effort}
                  for m, name, d, e, default_effort in MODEL_CATALOGUE.get(engine, MODEL_CATALOGUE["claude"])]
    return json_reply({"engine": engine, "models": models})


async def get_soul(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    content = get_storage(request).read_soul(slug)
    exists = content is not None
    return json_reply({"content": content or "", "filename": "SOUL.md", "exists": exists,
                       "hatched": exists and "<hatching>" not in content})


async def put_soul(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    body = await read_object(request)
    content = body.str("content", max_len=500_000)
    get_storage(request).write_soul(slug, content)
    return json_reply({"filename": "SOUL.md", "exists": True, "hatched": "<hatching>" not in content})


async def get_permission(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    return json_reply({"permission_mode": permission_mode_of(get_runtime(request).read_config(slug))})


async def put_permission(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    runtime = get_runtime(request)
    body = await read_object(request)
    mode = body.choice("permission_mode", PERMISSION_MODES)
    config = runtime.read_config(slug)
    before = permission_mode_of(config)
    config["permission_mode"] = mode
    reply = await runtime.save_config(slug, config, changes=["permission_mode"])
    if before != mode:
        agent = runtime.require_agent(slug)
        agent.session_allows.clear()  # a new posture starts without earlier per-chat allows
        runtime.questions.record_decision(agent, tool="PermissionMode", summary=f"{before} → {mode}",
                                decision="allow", basis="mode_change", scope="once")
    return json_reply({"permission_mode": mode, "reloaded": reply["reloaded"] is not None})


_SHOW = ("all", "people", "denied")
BAD_CURSOR = "cursor must be the next value of an earlier page (a record's id and time)"


def decision_cursor(record: dict) -> str:
    """Where the next page starts: the id and the time of the last record shown."""
    return f"{record.get('id') or ''}@{record.get('at') or ''}"


def decisions_after(newest_first: list[dict], cursor: str) -> list[dict]:
    """The records older than the one the cursor names.

    Decisions made while the user reads one page are added at the new end of the list, so the
    next page is found from the record it follows rather than by counting: counting would
    shift by the new ones and show records twice. A record pruned meanwhile is looked for by
    its time instead.
    """
    record_id, sep, at = cursor.partition("@")
    when = parse_time(at) if at else None
    if not sep or (not record_id and when is None) or (at and when is None):
        fail(422, BAD_CURSOR)
    if record_id:
        for index, record in enumerate(newest_first):
            if record.get("id") == record_id:
                return newest_first[index + 1:]
    if when is None:
        return []
    for index, record in enumerate(newest_first):
        stamp = parse_time(record.get("at"))
        if stamp is None or stamp < when:
            return newest_first[index:]
    return []


async def permission_decisions(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    limit = query_int(request, "limit", default=50, minimum=1, maximum=500)
    cursor = request.query.get("cursor") or ""
    show = request.query.get("show") or "all"
    if show not in _SHOW:
        fail(422, f"show must be one of: {', '.join(_SHOW)}")
    records = get_storage(request).read_agent_doc(slug, "decisions", [])
    if not isinstance(records, list):
        records = []
    newest_first = [r for r in reversed(records) if isinstance(r, dict)]
    if show == "people":
        newest_first = [r for r in newest_first if r.get("basis") in ("person", "mode_change")]
    elif show == "denied":
        newest_first = [r for r in newest_first if r.get("decision") == "deny"]
    rest = decisions_after(newest_first, cursor) if cursor else newest_first
    page = rest[:limit]
    following = decision_cursor(page[-1]) if len(rest) > limit else None
    return json_reply({"decisions": page, "next": following})


async def prompt_sections(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    runtime = get_runtime(request)
    found = runtime.prompt_sections(slug)
    # The text is shown while the agent runs: then it is what its next turn sends.
    running = runtime.is_running(slug)
    reply = {"sections": [s.public(running) for s in found], "rendered": running}
    if running:
        reply["text"] = joined(found)
    return json_reply(reply)


async def set_prompt_section(request: web.Request) -> web.Response:
    slug = _agent_slug(request)
    key = path_name(request, "key", "prompt section")
    if key not in dict(SECTIONS):
        fail(404, f"no prompt section '{key}'")
    body = await read_object(request)
    enabled = body.bool("enabled", required=False, default=True)
    content = body.str("content", required=False, default="", max_len=100_000)
    runtime = get_runtime(request)
    config = runtime.read_config(slug)
    sections = config.get("prompt_sections") if isinstance(config.get("prompt_sections"), dict) else {}
    if enabled and not content:
        sections.pop(key, None)
    else:
        sections[key] = {"enabled": enabled, "content": content}
    if sections:
        config["prompt_sections"] = sections
    else:
        config.pop("prompt_sections", None)
    reply = await runtime.save_config(slug, config, changes=[f"prompt_sections.{key}"])
    return json_reply(reply)


def setup(app: web.Application) -> None:
    r = app.router
    r.add_get("/agents", list_agents)
    r.add_post("/agents", create_agent)
    r.add_patch("/agents/order", reorder_agents)
    r.add_get("/agents/{id}", get_agent)
    r.add_delete("/agents/{id}", delete_agent)
    r.add_get("/agents/{id}/status", agent_status)
    r.add_get("/agents/{id}/config", get_config)
    r.add_patch("/agents/{id}/config", patch_config)
    r.add_put("/agents/{id}/config", put_config)
    r.add_get("/agents/{id}/config/errors", get_config_errors)
    r.add_post("/agents/{id}/start", start_agent)
    r.add_post("/agents/{id}/stop", stop_agent)
    r.add_post("/agents/{id}/enable", enable_agent)
    r.add_post("/agents/{id}/disable", disable_agent)
    r.add_get("/agents/{id}/runtime/models", runtime_models)
    r.add_get("/agents/{id}/soul", get_soul)
    r.add_put("/agents/{id}/soul", put_soul)
    r.add_get("/agents/{id}/permission", get_permission)
    r.add_put("/agents/{id}/permission", put_permission)
    r.add_get("/agents/{id}/permission-decisions", permission_decisions)
    r.add_get("/agents/{id}/prompt-sections", prompt_sections)
    r.add_put("/agents/{id}/prompt-sections/{key}", set_prompt_section)
