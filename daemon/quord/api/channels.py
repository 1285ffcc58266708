"""WhatsApp channel settings (the agent's `whatsapp` block in quor.yaml) and the sidecar's status.

Who may write (paired senders, groups) applies to a running agent at once;
the transport and its credentials are read when the channel starts, so
changing them asks for a restart until the agent has been restarted.

The sidecar (a linked WhatsApp device run by Node and Baileys) does not ship
with this daemon, and no WhatsApp message reaches it by either transport: with
the sidecar transport the status says "no_runtime", and the settings screen
says plainly that nothing acts on them (``not_enforced.py``).
"""

from __future__ import annotations

import re
import urllib.parse
from typing import Any, Optional

from aiohttp import web

from ..catalog_common import (agent_slug, ensure_catalog, read_agent_config, read_agent_doc,
                              save_agent_config, write_agent_doc)
from ..http import fail, get_runtime, get_settings, get_storage, json_reply, read_object

TRANSPORTS = ("cloud", "sidecar")
DEFAULT_SIDECAR_URL = "http://127.0.0.1:3100"
# Settings read when the channel starts.
RESTART_FIELDS = ("enabled", "transport", "phone_number_id", "verify_token", "sidecar_url", "crm_capture")
LIVE_FIELDS = ("paired_senders", "groups", "listen_only_groups")
PENDING_DOC = "whatsapp_restart"
MAX_LIST = 500
_TRIM = "".join(chr(c) for c in range(0x1C, 0x20)) + "\u0085"
GROUP_RE = re.compile(r"^(?:group:)?(\d{1,32}(?:-\d{1,32})?)(?:@g\.us)?$")


def normalise_sender(raw: Any) -> Optional[str]:
    """A phone number ("+<digits>") or a WhatsApp ID ("lid:<digits>"); None when it is neither."""
    if not isinstance(raw, str):
        return None
    text = raw.strip().strip(_TRIM).strip()
    lower = text.lower()
    if lower.startswith("lid:"):
        rest = text[4:]
        return f"lid:{rest}" if rest.isascii() and rest.isdigit() else None
    if lower.startswith("pn:"):
        text = text[3:].strip()
    if not text or not (text[0] == "+" or text[0].isdigit()):
        return None
    digits = re.sub(r"[\s\-()]", "", text)
    if not digits.startswith("+"):
        digits = "+" + digits
    return digits if re.fullmatch(r"\+[0-9]{1,32}", digits) else None


def normalise_group(raw: Any) -> Optional[str]:
    if not isinstance(raw, str):
        return None
    match = GROUP_RE.match(raw.strip())
    return f"group:{match.group(1)}" if match else None


def _list(block: dict, key: str, normalise) -> list[str]:
    value = block.get(key)
    items = value if isinstance(value, list) else []
    out: list[str] = []
    for item in items:
        norm = normalise(item)
        if norm and norm not in out:
            out.append(norm)
    return out


def _block(config: dict) -> dict:
    return config.get("whatsapp") if isinstance(config.get("whatsapp"), dict) else {}


def _restart_pending(request: web.Request, slug: str) -> bool:
    """Whether a change the channel reads at start-up waits for the agent's restart.

    The change is noted with the start time of the run it was made in; once that run
    has ended (the agent stopped, or started again since) the agent has read it.
    """
    doc = read_agent_doc(request, slug, PENDING_DOC, {})
    if not doc.get("pending"):
        return False
    agent = get_runtime(request).agent(slug)
    if agent is not None and agent.status == "running" and agent.started_at == doc.get("run_started_at"):
        return True
    write_agent_doc(request, slug, PENDING_DOC, {})
    return False


def _settings(request: web.Request, slug: str, config: dict) -> dict:
    block = _block(config)
    transport = block.get("transport") if block.get("transport") in TRANSPORTS else "cloud"
    port = get_settings(request).port
    return {
        "enabled": block.get("enabled") is True,
        "transport": transport,
        "transports": list(TRANSPORTS),
        "paired_senders": _list(block, "paired_senders", normalise_sender),
        "groups": _list(block, "groups", normalise_group),
        "listen_only_groups": _list(block, "listen_only_groups", normalise_group),
        "phone_number_id": block.get("phone_number_id") if isinstance(block.get("phone_number_id"), str) else "",
        "verify_token": block.get("verify_token") if isinstance(block.get("verify_token"), str) else "",
        "sidecar_url": block.get("sidecar_url") if isinstance(block.get("sidecar_url"), str) else DEFAULT_SIDECAR_URL,
        "crm_capture": block.get("crm_capture") is True,
        # Meta can only call a public address; this daemon listens on the loopback address alone.
        "callback_url": None,
        "webhook_port": port,
        "sidecar_managed": block.get("sidecar_managed") is not False,
        "sidecar_repo_path": None,
        "restart_required": _restart_pending(request, slug),
    }


def _checked_list(body, key: str, normalise, what: str) -> Optional[list[str]]:
    if key not in body:
        return None
    value = body.raw(key)
    if not isinstance(value, list) or len(value) > MAX_LIST:
        fail(422, f"'{key}' must be a list of at most {MAX_LIST} entries")
    out: list[str] = []
    for item in value:
        norm = normalise(item)
        if norm is None:
            fail(422, f"{item!r} in '{key}' is not {what}")
        if norm not in out:
            out.append(norm)
    return out


def _checked_sidecar_url(value: str) -> str:
    if value == "":
        return value
    parsed = urllib.parse.urlsplit(value)
    try:
        port = parsed.port
    except ValueError:
        port = -1
    if parsed.scheme not in ("http", "https") or parsed.hostname not in ("127.0.0.1", "localhost", "::1") \
            or port == -1 or parsed.username or parsed.password:
        fail(422, "'sidecar_url' must be an http address on this computer, such as http://127.0.0.1:3100")
    return value


async def get_whatsapp(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply(_settings(request, slug, read_agent_config(request, slug)))


async def set_whatsapp(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    body = await read_object(request)
    update: dict[str, Any] = {}
    if "enabled" in body:
        update["enabled"] = body.bool("enabled")
    if "transport" in body:
        update["transport"] = body.choice("transport", TRANSPORTS)
    if "crm_capture" in body:
        update["crm_capture"] = body.bool("crm_capture")
    if "phone_number_id" in body:
        value = body.str("phone_number_id", nullable=True, strip=True, max_len=32) or ""
        if value and not value.isdigit():
            fail(422, "'phone_number_id' must be the digits Meta shows")
        update["phone_number_id"] = value
    if "verify_token" in body:
        value = body.str("verify_token", nullable=True, strip=True, max_len=256) or ""
        if any(ord(c) < 32 for c in value):
            fail(422, "'verify_token' must be a single line")
        update["verify_token"] = value
    if "sidecar_url" in body:
        update["sidecar_url"] = _checked_sidecar_url(body.str("sidecar_url", nullable=True, strip=True,
                                                              max_len=300) or "")
    for key, normalise, what in (("paired_senders", normalise_sender, "a phone number or WhatsApp ID"),
                                 ("groups", normalise_group, "a WhatsApp group id"),
                                 ("listen_only_groups", normalise_group, "a WhatsApp group id")):
        checked = _checked_list(body, key, normalise, what)
        if checked is not None:
            update[key] = checked
    config = read_agent_config(request, slug)
    block = dict(_block(config))
    before = _settings(request, slug, config)
    block.update(update)
    # A group it only listens to is still a group it is in.
    groups = _list(block, "groups", normalise_group)
    for group in _list(block, "listen_only_groups", normalise_group):
        if group not in groups:
            groups.append(group)
    if groups or "groups" in block:
        block["groups"] = groups
    changed = [k for k in (*RESTART_FIELDS, *LIVE_FIELDS) if k in block and block.get(k) != before.get(k)]
    config = {**config, "whatsapp": block}
    changes = [f"whatsapp.{k} (requires restart)" if k in RESTART_FIELDS else f"whatsapp.{k}" for k in changed]
    outcome = await save_agent_config(request, slug, config, changes)
    agent = get_runtime(request).agent(slug)
    if any(k in RESTART_FIELDS for k in changed) and agent is not None and agent.status == "running":
        write_agent_doc(request, slug, PENDING_DOC, {"pending": True, "run_started_at": agent.started_at})
    reply = _settings(request, slug, read_agent_config(request, slug))
    reply.update({"reload_failed": bool(outcome.get("reload_failed")), "reloaded": outcome.get("reloaded"),
                  "changes": changes})
    return json_reply(reply)


def _turned_away(request: web.Request, slug: str) -> list[dict]:
    return [e for e in get_storage(request).turned_away(slug) if e.get("channel") == "whatsapp"]


async def recent_unpaired(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    paired = set(_settings(request, slug, read_agent_config(request, slug))["paired_senders"])
    senders = []
    for entry in _turned_away(request, slug):
        sender = normalise_sender(entry["key"])
        if entry.get("kind") != "group" and sender and sender not in paired:
            senders.append({"sender": sender, "name": entry.get("name"), "last_seen": entry.get("last_seen"),
                            "preview": entry.get("preview")})
    return json_reply({"senders": senders})


async def recent_blocked_groups(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    allowed = set(_settings(request, slug, read_agent_config(request, slug))["groups"])
    groups = []
    for entry in _turned_away(request, slug):
        group = normalise_group(entry["key"])
        if entry.get("kind") == "group" and group and group not in allowed:
            groups.append({"group_id": group, "subject": entry.get("subject") or entry.get("name"),
                           "last_seen": entry.get("last_seen")})
    return json_reply({"groups": groups})


def _sidecar_status(request: web.Request, slug: str) -> dict:
    settings = _settings(request, slug, read_agent_config(request, slug))
    crm = {"crm": None, "queued": 0, "deferred": 0, "rejected": 0, "line": None, "last_error": None}
    if not settings["enabled"] or settings["transport"] != "sidecar" or not settings["sidecar_managed"]:
        return {"state": "not_configured", "connection": None, "linked_phone": None, "qr_data_url": None,
                "last_error": None, "crm_capture": crm}
    return {"state": "no_runtime", "connection": None, "linked_phone": None, "qr_data_url": None,
            "last_error": "The WhatsApp sidecar doesn't ship with this installation, and this daemon takes no "
                          "messages from one launched by hand.",
            "crm_capture": crm}


async def get_sidecar(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply(_sidecar_status(request, slug))


async def relink_sidecar(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    status = _sidecar_status(request, slug)
    if status["state"] != "running":
        fail(409, "The sidecar isn't running, so there is no linked device to replace.")
    return json_reply(status)


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    r = app.router
    r.add_get("/agents/{id}/whatsapp", get_whatsapp)
    r.add_put("/agents/{id}/whatsapp", set_whatsapp)
    r.add_get("/agents/{id}/whatsapp/recent-unpaired", recent_unpaired)
    r.add_get("/agents/{id}/whatsapp/recent-blocked-groups", recent_blocked_groups)
    r.add_get("/agents/{id}/whatsapp/sidecar", get_sidecar)
    r.add_post("/agents/{id}/whatsapp/sidecar/relink", relink_sidecar)
