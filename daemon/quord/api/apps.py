"""Connected apps of an agent: one Google account and one Microsoft Teams account.

Sign-ins are played locally and follow the same pattern: connecting issues a
played authorization address (on a reserved host that resolves nowhere, so no
real sign-in page is ever opened) and leaves the connection pending; it
completes when the user pastes the address they landed on ("finish", Google),
or by itself after ``demo_signin_seconds`` as if the browser had come back;
an unfinished sign-in expires. The `google` block of quor.yaml holds whether
the agent may use Google and which services; the connections themselves are
agent documents ("google", "teams").
"""

from __future__ import annotations

import re
import secrets
import urllib.parse
from typing import Optional

from aiohttp import web

from ..catalog_common import (agent_display_name, agent_slug, clock, ensure_catalog, is_agent_running, iso,
                              options, read_agent_config, read_agent_doc, write_agent_doc)
from ..http import fail, get_settings, get_storage, json_reply, read_object

GOOGLE_SERVICES = ("gmail", "calendar", "drive", "docs", "sheets", "slides")
# The sign-ins are played, so their addresses must never reach a real sign-in page: they
# carry the parameters a real one would (the state included, for pasting the landed
# address back) on a host under the reserved ".invalid" domain, which resolves nowhere.
GOOGLE_AUTHORIZE = "https://google-sign-in.played.invalid/o/oauth2/v2/auth"
MICROSOFT_LOGIN = "https://microsoft-sign-in.played.invalid"
GUID_RE = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")
TENANT_RE = re.compile(r"^(?:common|organizations|consumers|[A-Za-z0-9-]{1,63}(?:\.[A-Za-z0-9-]{1,63})+)$")


def _advance(app, doc: dict) -> bool:
    """Moves a pending sign-in along by the clock; True when the document changed."""
    pending = doc.get("pending")
    if not isinstance(pending, dict):
        return False
    opts = options(app)
    elapsed = clock(app).now() - float(pending.get("started_at") or 0)
    if opts.demo_signin_seconds > 0 and elapsed >= opts.demo_signin_seconds:
        doc.update(connected=True, needs_reconnect=False, pending=None, connected_at=clock(app).now(),
                   last_attempt="completed")
        return True
    if elapsed >= opts.attempt_expiry:
        doc.update(pending=None, last_attempt="expired")
        return True
    return False


def _load(request: web.Request, slug: str, name: str) -> dict:
    doc = read_agent_doc(request, slug, name, {})
    if _advance(request.app, doc):
        write_agent_doc(request, slug, name, doc)
    return doc


# -- Google --------------------------------------------------------------------------------

def _google_block(config: dict) -> dict:
    return config.get("google") if isinstance(config.get("google"), dict) else {}


def _google_status(request: web.Request, slug: str) -> dict:
    block = _google_block(read_agent_config(request, slug))
    doc = _load(request, slug, "google")
    services = block.get("services") if isinstance(block.get("services"), list) else list(GOOGLE_SERVICES)
    reason = None
    if doc.get("last_attempt") == "expired" and not doc.get("connected"):
        reason = "That sign-in did not finish."
    return {
        "enabled": block.get("enabled") is True,
        "app_configured": True,
        "connected": bool(doc.get("connected")),
        "needs_reconnect": bool(doc.get("needs_reconnect")),
        "pending": isinstance(doc.get("pending"), dict),
        "account": doc.get("account"),
        "reason": reason,
        "services": [s for s in services if isinstance(s, str)],
        "connected_at": iso(doc.get("connected_at")) if isinstance(doc.get("connected_at"), (int, float)) else None,
        "simulated": True,  # Google is played locally: no account is really connected
    }


def _require_running(request: web.Request, slug: str) -> None:
    if not is_agent_running(request, slug):
        fail(409, f"Start {agent_display_name(request, slug)} to connect Google.")


async def google_status(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    _require_running(request, slug)
    return json_reply(_google_status(request, slug))


async def google_connect(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    _require_running(request, slug)
    if _google_block(read_agent_config(request, slug)).get("enabled") is not True:
        fail(409, "Turn on Google for this agent first.")
    state = secrets.token_urlsafe(24)
    doc = _load(request, slug, "google")
    doc.update(pending={"state": state, "started_at": clock(request.app).now()}, last_attempt=None)
    write_agent_doc(request, slug, "google", doc)
    redirect = f"http://127.0.0.1:{get_settings(request).port}/google/callback"
    query = urllib.parse.urlencode({
        "client_id": "tamsel-desktop.apps.googleusercontent.com", "redirect_uri": redirect,
        "response_type": "code", "access_type": "offline", "prompt": "consent", "state": state,
        "scope": " ".join(f"https://www.googleapis.com/auth/{s}" for s in
                          ("gmail.modify", "calendar", "drive", "documents", "spreadsheets", "presentations")),
    })
    return json_reply({"auth_url": f"{GOOGLE_AUTHORIZE}?{query}", "simulated": True})


async def google_finish(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    body = await read_object(request)
    raw = body.str("redirect_url", max_len=8192, strip=True, allow_empty=False)
    parsed = urllib.parse.urlsplit(raw)
    if parsed.scheme not in ("http", "https") or parsed.hostname not in ("127.0.0.1", "localhost"):
        fail(400, "Paste the address of the page you landed on: it starts with http://127.0.0.1.")
    query = urllib.parse.parse_qs(parsed.query)
    doc = _load(request, slug, "google")
    pending = doc.get("pending")
    if not isinstance(pending, dict):
        fail(409, "There is no Google sign-in waiting. Connect again.")
    if query.get("error"):
        doc.update(pending=None, last_attempt="expired")
        write_agent_doc(request, slug, "google", doc)
        fail(400, f"Google refused the sign-in: {query['error'][0]}")
    if not query.get("code") or query.get("state", [""])[0] != pending.get("state"):
        fail(400, "That address doesn't belong to this sign-in. Connect again.")
    doc.update(connected=True, needs_reconnect=False, pending=None, connected_at=clock(request.app).now(),
               last_attempt="completed")
    write_agent_doc(request, slug, "google", doc)
    return json_reply(_google_status(request, slug))


async def google_disconnect(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    doc = _load(request, slug, "google")
    was_connected = bool(doc.get("connected"))
    write_agent_doc(request, slug, "google", {"connected": False, "pending": None})
    others = []
    for other in get_storage(request).list_agent_slugs():
        if other != slug and read_agent_doc(request, other, "google", {}).get("connected"):
            others.append(agent_display_name(request, other))
    return json_reply({"disconnected": was_connected, "still_connected_on": others, "simulated": True})


# -- Microsoft Teams ----------------------------------------------------------------------

def _teams_status(request: web.Request, slug: str) -> dict:
    doc = _load(request, slug, "teams")
    return {
        "connected": bool(doc.get("connected")),
        "pending": isinstance(doc.get("pending"), dict),
        "needs_reconnect": bool(doc.get("needs_reconnect")),
        "account": doc.get("account"),
        "tenant_id": doc.get("tenant_id"),
        "client_id": doc.get("client_id"),
        "last_attempt": doc.get("last_attempt"),
        "simulated": True,  # Microsoft is played locally: no account is really connected
    }


async def teams_status(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply(_teams_status(request, slug))


def _checked_id(value: Optional[str], key: str, pattern: re.Pattern, what: str) -> str:
    if value is None or not pattern.match(value):
        fail(422, f"'{key}' must be {what}")
    return value


async def teams_connect(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    body = await read_object(request)
    tenant = _checked_id(body.str("tenant_id", strip=True, max_len=253), "tenant_id", re.compile(
        f"{GUID_RE.pattern}|{TENANT_RE.pattern}"), "a directory (tenant) ID or domain")
    client = _checked_id(body.str("client_id", strip=True, max_len=36), "client_id", GUID_RE,
                         "an application (client) ID")
    state = secrets.token_urlsafe(24)
    doc = _load(request, slug, "teams")
    doc.update(tenant_id=tenant, client_id=client, last_attempt=None,
               pending={"state": state, "started_at": clock(request.app).now()})
    write_agent_doc(request, slug, "teams", doc)
    query = urllib.parse.urlencode({
        "client_id": client, "response_type": "code", "response_mode": "query",
        "redirect_uri": f"http://localhost:{get_settings(request).port}/tamsel-teams",
        "scope": "Chat.Read User.Read offline_access", "state": state,
        "code_challenge": secrets.token_urlsafe(32), "code_challenge_method": "S256",
    })
    return json_reply({"auth_url": f"{MICROSOFT_LOGIN}/{urllib.parse.quote(tenant)}/oauth2/v2.0/authorize?{query}",
                       "simulated": True})


async def teams_disconnect(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    doc = _load(request, slug, "teams")
    write_agent_doc(request, slug, "teams", {"connected": False, "pending": None, "tenant_id": doc.get("tenant_id"),
                                             "client_id": doc.get("client_id")})
    return json_reply(_teams_status(request, slug))


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    r = app.router
    r.add_get("/agents/{id}/google", google_status)
    r.add_post("/agents/{id}/google/connect", google_connect)
    r.add_post("/agents/{id}/google/finish", google_finish)
    r.add_delete("/agents/{id}/google", google_disconnect)
    r.add_get("/agents/{id}/teams", teams_status)
    r.add_post("/agents/{id}/teams/connect", teams_connect)
    r.add_delete("/agents/{id}/teams", teams_disconnect)
