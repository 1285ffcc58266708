"""An agent's tools: web search keys and the automated browser (install, login capture, stored logins).

Web search settings live in the agent's `web_search` block; the keys it
names are application secrets (search keys with a provider).

The browser install is shared by all agents and played locally: it takes a
few seconds and records the install in the daemon document "browser". A
login capture is played too (no browser window opens): saving it stores an
empty browser storage-state file (0600) for one allowed origin under the
agent's folder; revoking it deletes the file. Both say `simulated: true`.
"""

from __future__ import annotations

import os
import re
import time
import urllib.parse
from typing import Any, Optional

from aiohttp import web

from ..catalog_common import (agent_slug, clock, ensure_catalog, iso, read_agent_config,
                              read_agent_doc, read_doc, save_agent_config, write_agent_doc, write_doc)
from ..http import SECRET_NAME_RE, fail, get_storage, json_reply, read_object
from ..atomic_files import atomic_write_json

MAX_SEARCH_KEYS = 20
BROWSER_DOC = "browser"
SESSIONS_DOC = "browser_sessions"
CAPTURES_KEY = "quord.tools.captures"
INSTALL_SECONDS = 4.0
CAPTURE_EXPIRY = 600.0
STALE_AFTER = 30 * 24 * 3600.0
_LABEL_RE = re.compile(r"^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$")


def normalise_origin(raw: Any) -> Optional[str]:
    """"https://host[:port]" for a domain entry (example.com, https://Sub.Example.com:8443/path); None if invalid."""
    if not isinstance(raw, str):
        return None
    text = raw.strip()
    lower = text.lower()
    for prefix in ("http://", "https://"):
        if lower.startswith(prefix):
            text = text[len(prefix):]
            break
    if "://" in text or not text:
        return None
    hostport = re.split(r"[/?#]", text, maxsplit=1)[0]
    host, _, port = hostport.partition(":")
    if port and (not port.isdigit() or not 1 <= int(port) <= 65535):
        return None
    host = host.lower()
    labels = host.split(".")
    if len(host) > 253 or len(labels) < 2 or not all(_LABEL_RE.match(label) for label in labels):
        return None
    if not re.fullmatch(r"[a-z]{2,63}", labels[-1]):
        return None
    return f"https://{host}" + (f":{int(port)}" if port else "")


# -- web search ------------------------------------------------------------------------

def _web_search(config: dict) -> dict:
    block = config.get("web_search") if isinstance(config.get("web_search"), dict) else {}
    order = block.get("key_order") if isinstance(block.get("key_order"), list) else []
    return {"enabled": block.get("enabled") is not False,
            "key_order": [k for k in order if isinstance(k, str) and SECRET_NAME_RE.match(k)]}


async def get_web_search(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply(_web_search(read_agent_config(request, slug)))


async def set_web_search(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    body = await read_object(request)
    config = read_agent_config(request, slug)
    block = dict(config.get("web_search")) if isinstance(config.get("web_search"), dict) else {}
    if "enabled" in body:
        block["enabled"] = body.bool("enabled")
    if "key_order" in body:
        order = body.str_list("key_order", max_items=MAX_SEARCH_KEYS, max_len=128)
        if any(not SECRET_NAME_RE.match(k) for k in order):
            fail(422, "key names use letters, numbers, underscore and dash only")
        if len(set(order)) != len(order):
            fail(422, "a search key is listed twice")
        block["key_order"] = order
    if not {"enabled", "key_order"} & set(body.data):
        fail(422, "nothing to change: send 'enabled' or 'key_order'")
    outcome = await save_agent_config(request, slug, {**config, "web_search": block}, ["web_search"])
    return json_reply({**_web_search({"web_search": block}), "reloaded": outcome.get("reloaded"),
                       "reload_failed": bool(outcome.get("reload_failed"))})


# -- browser install ------------------------------------------------------------------

def _install_state(app) -> dict:
    doc = read_doc(app, BROWSER_DOC, {})
    if doc.get("state") == "installing":
        started = doc.get("started_at") if isinstance(doc.get("started_at"), (int, float)) else 0
        if clock(app).now() - started >= INSTALL_SECONDS:
            doc = {"state": "provisioned", "installed_at": clock(app).now(), "error": None}
            write_doc(app, BROWSER_DOC, doc)
    state = doc.get("state") if doc.get("state") in ("installing", "provisioned", "failed") else "not_installed"
    return {"state": state, "running": state == "installing", "error": doc.get("error"),
            "installed_at": iso(doc.get("installed_at")) if isinstance(doc.get("installed_at"), (int, float))
            else None,
            "simulated": True}  # the shared browser's install is played: nothing is downloaded


async def provision_browser(request: web.Request) -> web.Response:
    agent_slug(request)
    body = await read_object(request, allow_empty=True)
    force = body.bool("force", required=False, default=False)
    state = _install_state(request.app)
    if state["state"] == "installing" or (state["state"] == "provisioned" and not force):
        return json_reply({**state, "error": None})
    write_doc(request.app, BROWSER_DOC, {"state": "installing", "started_at": clock(request.app).now(),
                                         "error": None})
    return json_reply(_install_state(request.app))


async def provision_status(request: web.Request) -> web.Response:
    agent_slug(request)
    return json_reply(_install_state(request.app))


# -- login capture -----------------------------------------------------------------------

def _allowed_origins(config: dict) -> list[str]:
    block = config.get("browser") if isinstance(config.get("browser"), dict) else {}
    entries = block.get("allowed_origins") if isinstance(block.get("allowed_origins"), list) else []
    return [o for o in (normalise_origin(e) for e in entries) if o]


def _capture(request: web.Request, slug: str) -> dict:
    captures = request.app[CAPTURES_KEY]
    capture = captures.get(slug) or {"running": False, "origin": None, "saved_path": None, "error": None}
    if capture["running"] and clock(request.app).now() - capture["started_at"] >= CAPTURE_EXPIRY:
        capture.update(running=False, error="The login window was open too long, so nothing was saved.")
    captures[slug] = capture
    return capture


def _public_capture(capture: dict) -> dict:
    # The login window is played: no browser opens, and "save" stores an empty login state.
    return {**{k: capture.get(k) for k in ("running", "origin", "saved_path", "error")}, "simulated": True}


async def start_capture(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    body = await read_object(request)
    origin = normalise_origin(body.str("origin", max_len=300))
    if origin is None:
        fail(422, "'origin' must be a domain like example.com")
    if origin not in _allowed_origins(read_agent_config(request, slug)):
        fail(409, f"{origin} isn't one of this agent's allowed domains. Add it first.")
    if _install_state(request.app)["state"] != "provisioned":
        fail(409, "Install the browser first, then you can capture a login.")
    capture = _capture(request, slug)
    if capture["running"]:
        fail(409, f"A login capture for {capture['origin']} is already open.")
    capture.update(running=True, origin=origin, saved_path=None, error=None, started_at=clock(request.app).now())
    return json_reply(_public_capture(capture))


def _state_file(request: web.Request, slug: str, origin: str):
    name = urllib.parse.urlsplit(origin).netloc.replace(":", "_") + ".json"
    storage = get_storage(request)
    return storage.child(storage.agent_dir(slug), ".quord", "browser", name)


async def save_capture(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    capture = _capture(request, slug)
    if not capture["running"]:
        fail(409, "No login capture is open.")
    origin = capture["origin"]
    now = clock(request.app).now()
    path = _state_file(request, slug, origin)
    atomic_write_json(path, {"cookies": [], "origins": [{"origin": origin, "localStorage": []}],
                             "captured_at": iso(now)}, mode=0o600)
    sessions = [s for s in read_agent_doc(request, slug, SESSIONS_DOC, []) if isinstance(s, dict)
                and s.get("origin") != origin]
    sessions.append({"origin": origin, "captured_at": now, "path": str(path)})
    write_agent_doc(request, slug, SESSIONS_DOC, sessions)
    capture.update(running=False, saved_path=str(path), error=None)
    return json_reply(_public_capture(capture))


async def cancel_capture(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    capture = _capture(request, slug)
    capture.update(running=False, saved_path=None, error=None)
    return json_reply(_public_capture(capture))


async def capture_status(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply(_public_capture(_capture(request, slug)))


async def list_sessions(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    now = clock(request.app).now()
    sessions = []
    for entry in read_agent_doc(request, slug, SESSIONS_DOC, []):
        if not isinstance(entry, dict) or not isinstance(entry.get("origin"), str):
            continue
        at = entry.get("captured_at") if isinstance(entry.get("captured_at"), (int, float)) else None
        sessions.append({"origin": entry["origin"], "captured_at": iso(at),
                         "stale": at is None or now - at > STALE_AFTER, "simulated": True})
    return json_reply({"sessions": sessions})


async def revoke_session(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    body = await read_object(request)
    origin = normalise_origin(body.str("origin", max_len=300))
    if origin is None:
        fail(422, "'origin' must be a domain like example.com")
    sessions = [s for s in read_agent_doc(request, slug, SESSIONS_DOC, []) if isinstance(s, dict)]
    kept = [s for s in sessions if s.get("origin") != origin]
    if len(kept) == len(sessions):
        fail(404, f"no stored login for {origin}")
    path = _state_file(request, slug, origin)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    write_agent_doc(request, slug, SESSIONS_DOC, kept)
    return json_reply({"revoked": origin, "at": iso(time.time())})


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    app[CAPTURES_KEY] = {}
    r = app.router
    r.add_get("/agents/{id}/web-search", get_web_search)
    r.add_put("/agents/{id}/web-search", set_web_search)
    r.add_post("/agents/{id}/browser/provision", provision_browser)
    r.add_get("/agents/{id}/browser/provision-status", provision_status)
    r.add_post("/agents/{id}/browser/capture", start_capture)
    r.add_post("/agents/{id}/browser/capture/save", save_capture)
    r.add_post("/agents/{id}/browser/capture/cancel", cancel_capture)
    r.add_get("/agents/{id}/browser/capture-status", capture_status)
    r.add_get("/agents/{id}/browser/sessions", list_sessions)
    r.add_post("/agents/{id}/browser/sessions/revoke", revoke_session)
