"""Secrets: the application's keys and each agent's own, kept in private files (0600).

A secret's value goes in and never comes out: lists say whether a key is set,
where it comes from and, for long keys, its last four characters.
"""

from __future__ import annotations

from typing import Optional

from aiohttp import web

from ..catalog_common import (agent_slug, ensure_catalog, is_agent_running, iso, masked, reload_agent,
                              reload_running_agents, validate_secret_key, validate_secret_value)
from ..claude_cli import OAUTH_TOKEN_SECRET
from ..http import fail, get_storage, json_reply, read_object
from .operator_bot import token_changed

SEARCH_PROVIDERS = {"brave": "Brave", "exa": "Exa"}
# Keys the provider screens manage; listed even while unset so they can show "not set".
WELL_KNOWN = ("ANTHROPIC_API_KEY", "OPENROUTER_API_KEY")
# A connection's key: written when the connection is made, not replaced or deleted by hand.
MANAGED = {"TAMSEL_CRM_TOKEN": "Tamsel CRM", "LOCAL_MODEL_API_KEY": "Local model server",
           OAUTH_TOKEN_SECRET: "Claude sign-in"}
# A sign-in is not a key: not even its last characters are listed.
UNLISTED = (OAUTH_TOKEN_SECRET,)
# Keys that belong in an agent's secret store (the settings screens have a field for each).
AGENT_KEYS = ("TAMSEL_TELEGRAM_BOT_TOKEN", "TAMSEL_ELEVENLABS_API_KEY", "TAMSEL_GEMINI_API_KEY",
              "TAMSEL_OBSIDIAN_API_KEY", "WHATSAPP_ACCESS_TOKEN", "WHATSAPP_APP_SECRET", "WHATSAPP_SIDECAR_SECRET")
# Channels read these when they start: a change takes effect after a restart.
RESTART_KEYS = ("TAMSEL_TELEGRAM_BOT_TOKEN", "WHATSAPP_ACCESS_TOKEN", "WHATSAPP_APP_SECRET",
                "WHATSAPP_SIDECAR_SECRET")
# Changing these switches what every agent thinks with.
PROVIDER_KEYS = ("ANTHROPIC_API_KEY", "OPENROUTER_API_KEY")


def _row(name: str, entry: Optional[dict]) -> dict:
    provider = entry.get("provider") if entry else None
    kind = "connection" if name in MANAGED else ("search_provider" if provider in SEARCH_PROVIDERS else "api_key")
    label = MANAGED.get(name)
    if kind == "search_provider":
        label = f"{name} ({SEARCH_PROVIDERS[provider]})"
    return {
        "key": name,
        "set": entry is not None,
        "scope": "global",
        "kind": kind,
        "provider": provider if provider in SEARCH_PROVIDERS else None,
        "label": label,
        "masked": masked(entry["value"]) if entry else None,
        "updated_at": iso(entry.get("updated_at")) if entry and isinstance(entry.get("updated_at"), (int, float))
        else None,
    }


async def list_secrets(request: web.Request) -> web.Response:
    entries = get_storage(request).read_secrets()
    names = sorted((set(entries) | set(WELL_KNOWN)) - set(UNLISTED))
    return json_reply({"secrets": [_row(n, entries.get(n)) for n in names]})


async def set_secret(request: web.Request) -> web.Response:
    name = validate_secret_key(request.match_info.get("name"))
    body = await read_object(request)
    value = validate_secret_value(body.raw("value"))
    provider = body.str("provider", required=False, nullable=True)
    if provider is not None and provider not in SEARCH_PROVIDERS:
        fail(422, f"'provider' must be one of: {', '.join(SEARCH_PROVIDERS)}")
    if name in MANAGED:
        fail(409, f"{MANAGED[name]} manages {name}; it can't be replaced here.")
    get_storage(request).set_secret(name, value, provider=provider)
    token_changed(request, name)
    failed = await reload_running_agents(request.app, [f"key {name}"]) if name in PROVIDER_KEYS else []
    entry = get_storage(request).read_secrets().get(name)
    return json_reply({**_row(name, entry), "reload": {"failed": failed}})


async def delete_secret(request: web.Request) -> web.Response:
    name = validate_secret_key(request.match_info.get("name"))
    if name in MANAGED:
        fail(409, f"{MANAGED[name]} manages {name}; disconnect it there instead.")
    deleted = get_storage(request).delete_secret(name)
    token_changed(request, name)
    failed = await reload_running_agents(request.app, [f"key {name}"]) if deleted and name in PROVIDER_KEYS else []
    return json_reply({"key": name, "deleted": deleted, "set": False, "reload": {"failed": failed}})


# -- an agent's own secrets ------------------------------------------------------------

def _agent_rows(request: web.Request, slug: str) -> list[dict]:
    storage = get_storage(request)
    own = storage.read_secrets(slug)
    shared = storage.read_secrets()
    rows = []
    for name in sorted(set(AGENT_KEYS) | set(own)):
        mine, app_wide = own.get(name), shared.get(name)
        scope = "agent" if mine else ("global" if app_wide else None)
        rows.append({
            "key": name,
            "set": bool(mine or app_wide),
            "scope": scope,
            # The application's key takes over when the agent's own is removed.
            "fallback": "global" if app_wide else None,
            "masked": masked((mine or app_wide or {}).get("value")),
        })
    return rows


async def list_agent_secrets(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply({"secrets": _agent_rows(request, slug)})


async def _reload_reply(request: web.Request, slug: str, name: str) -> dict:
    change = f"{name} (requires restart)" if name in RESTART_KEYS else name
    if not is_agent_running(request, slug):
        return {"reloaded": None, "reload_failed": False}
    ok = await reload_agent(request, slug, [change])
    return {"reloaded": {"changes": [change]} if ok else None, "reload_failed": not ok}


async def set_agent_secret(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = validate_secret_key(request.match_info.get("name"))
    body = await read_object(request)
    value = validate_secret_value(body.raw("value"))
    get_storage(request).set_secret(name, value, agent=slug)
    reply = await _reload_reply(request, slug, name)
    return json_reply({"key": name, "set": True, "scope": "agent", **reply})


async def delete_agent_secret(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    name = validate_secret_key(request.match_info.get("name"))
    deleted = get_storage(request).delete_secret(name, agent=slug)
    reply = await _reload_reply(request, slug, name) if deleted else {"reloaded": None, "reload_failed": False}
    return json_reply({"key": name, "deleted": deleted, **reply})


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    r = app.router
    r.add_get("/secrets", list_secrets)
    r.add_put("/secrets/{name}", set_secret)
    r.add_delete("/secrets/{name}", delete_secret)
    r.add_get("/agents/{id}/secrets", list_agent_secrets)
    r.add_put("/agents/{id}/secrets/{name}", set_agent_secret)
    r.add_delete("/agents/{id}/secrets/{name}", delete_agent_secret)
