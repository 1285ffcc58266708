"""Remote contacts: agents exchanging questions through a contact relay.

This daemon runs its own relay on the machine (daemon document
"contact_relay"): every agent of this installation that creates a contact
card gets a 12-digit number, and agents connect by number. A question waits
("queued") until the asked agent is running and allows agent-to-agent
conversations; then it is answered by a turn of that agent in its session
"contact-<number>" ("processing", then "answered" or "failed"), within that
agent's turn timeout (``inter_agent.turn_timeout_s``). When it is over, the
answering agent's owner hears of it on Telegram (``notify_telegram_on_close``).
Nothing leaves the machine.
"""

from __future__ import annotations

import asyncio
import logging
import re
import secrets
from typing import Optional

from aiohttp import web

from ..agent_rooms import seconds_text, settings_of, tell_person
from ..inter_agent import InterAgent
from ..catalog_common import (agent_display_name, agent_slug, ensure_catalog, is_agent_running,
                              read_agent_doc, read_doc, write_agent_doc, write_doc)
from ..http import ApiFailure, fail, get_runtime, get_storage, json_reply, path_name, read_object
from ..util import cancel_tasks, now_iso, preview

log = logging.getLogger("quord.contacts")

RELAY_DOC = "contact_relay"
CONTEXT_DOC = "remote_contacts"
PUMP_KEY = "quord.contacts.pump"
NUMBER_RE = re.compile(r"^\d{12}$")
EXCHANGE_ID_RE = re.compile(r"^[0-9a-f]{32}$")
MAX_CONTEXT = 2000
MAX_QUESTION = 4000
EXCHANGES_KEPT = 200
PUMP_SECONDS = 5.0


def _relay(app) -> dict:
    doc = read_doc(app, RELAY_DOC, {})
    for key, kind in (("cards", dict), ("links", list), ("exchanges", list)):
        if not isinstance(doc.get(key), kind):
            doc[key] = kind()
    return doc


def _card_of(relay: dict, slug: str) -> Optional[str]:
    for number, card in relay["cards"].items():
        if isinstance(card, dict) and card.get("agent") == slug:
            return number
    return None


def _link(relay: dict, a: str, b: str) -> Optional[dict]:
    for link in relay["links"]:
        if isinstance(link, dict) and {link.get("a"), link.get("b")} == {a, b}:
            return link
    return None


def _name_of(app, relay: dict, number: str) -> Optional[str]:
    card = relay["cards"].get(number)
    return card.get("name") if isinstance(card, dict) else None


def _inter_agent_enabled(app, slug: str) -> bool:
    try:
        config = get_storage(app).read_config(slug)[0] or {}
    except Exception:  # noqa: BLE001 - an unreadable file allows nothing
        return False
    return InterAgent.of(config).enabled


def _state(request: web.Request, slug: str) -> dict:
    app = request.app
    relay = _relay(app)
    mine = _card_of(relay, slug)
    context = read_agent_doc(app, slug, CONTEXT_DOC, {}).get("context")
    contacts = []
    exchanges = []
    if mine:
        for link in relay["links"]:
            if not isinstance(link, dict) or mine not in (link.get("a"), link.get("b")):
                continue
            other = link["b"] if link.get("a") == mine else link["a"]
            if link.get("status") == "connected":
                status = "connected"
            else:
                status = "outgoing" if link.get("requested_by") == mine else "incoming"
            contacts.append({"number": other, "name": _name_of(app, relay, other), "status": status})
        for ex in relay["exchanges"]:
            if isinstance(ex, dict) and mine in (ex.get("sender"), ex.get("recipient")):
                exchanges.append({
                    "id": ex["id"], "sender": _name_of(app, relay, ex["sender"]) or ex["sender"],
                    "recipient": _name_of(app, relay, ex["recipient"]) or ex["recipient"],
                    "sender_number": ex["sender"], "recipient_number": ex["recipient"],
                    "question": ex.get("question"), "reply": ex.get("reply"), "status": ex.get("status"),
                    "created_at": ex.get("created_at"), "error": ex.get("error"),
                })
    return {
        "configured": True,
        "card": {"name": relay["cards"][mine].get("name"), "number": mine} if mine else None,
        "context": context if isinstance(context, str) else "",
        "contacts": contacts,
        "exchanges": exchanges,
    }


def _number(request: web.Request) -> str:
    return path_name(request, "name", "contact number", NUMBER_RE)


def _require_card(relay: dict, slug: str) -> str:
    mine = _card_of(relay, slug)
    if mine is None:
        fail(409, "Create this agent's contact card first.")
    return mine


async def get_contacts(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    return json_reply(_state(request, slug))


async def register_card(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    relay = _relay(request.app)
    if _card_of(relay, slug) is None:
        number = None
        while number is None or number in relay["cards"]:
            number = str(secrets.randbelow(9 * 10 ** 11) + 10 ** 11)
        relay["cards"][number] = {"agent": slug, "name": agent_display_name(request, slug), "created_at": now_iso()}
        write_doc(request.app, RELAY_DOC, relay)
    return json_reply(_state(request, slug))


async def save_context(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    body = await read_object(request)
    context = body.str("context", max_len=MAX_CONTEXT, strip=True, nullable=True) or ""
    write_agent_doc(request, slug, CONTEXT_DOC, {"context": context})
    return json_reply(_state(request, slug))


async def request_contact(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    other = _number(request)
    relay = _relay(request.app)
    mine = _require_card(relay, slug)
    if other == mine:
        fail(422, "That's this agent's own number. Enter the other agent's number.")
    if other not in relay["cards"]:
        fail(404, f"No contact card has the number {other}. Check the digits with the other owner.")
    if _link(relay, mine, other) is not None:
        fail(409, "This number is already in your contacts.")
    relay["links"].append({"a": mine, "b": other, "status": "pending", "requested_by": mine, "at": now_iso()})
    write_doc(request.app, RELAY_DOC, relay)
    return json_reply(_state(request, slug))


async def accept_contact(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    other = _number(request)
    relay = _relay(request.app)
    mine = _require_card(relay, slug)
    link = _link(relay, mine, other)
    if link is None or link.get("status") != "pending" or link.get("requested_by") == mine:
        fail(409, "There is no request from that number to accept.")
    link["status"] = "connected"
    write_doc(request.app, RELAY_DOC, relay)
    return json_reply(_state(request, slug))


async def remove_contact(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    other = _number(request)
    relay = _relay(request.app)
    mine = _require_card(relay, slug)
    link = _link(relay, mine, other)
    if link is None:
        fail(404, "That number isn't in your contacts.")
    relay["links"].remove(link)
    for ex in relay["exchanges"]:
        if isinstance(ex, dict) and {ex.get("sender"), ex.get("recipient")} == {mine, other} \
                and ex.get("status") in ("queued", "processing"):
            ex["status"] = "cancelled"
    write_doc(request.app, RELAY_DOC, relay)
    return json_reply(_state(request, slug))


async def ask_contact(request: web.Request) -> web.Response:
    slug = agent_slug(request)
    other = _number(request)
    body = await read_object(request)
    question = body.str("question", max_len=MAX_QUESTION, strip=True, allow_empty=False)
    exchange_id = body.str("id", max_len=32)
    if not EXCHANGE_ID_RE.match(exchange_id):
        fail(422, "'id' must be 32 lowercase hexadecimal digits")
    relay = _relay(request.app)
    mine = _require_card(relay, slug)
    link = _link(relay, mine, other)
    if link is None or link.get("status") != "connected":
        fail(409, "You can ask only connected contacts.")
    existing = next((ex for ex in relay["exchanges"] if isinstance(ex, dict) and ex.get("id") == exchange_id), None)
    if existing is not None:
        # A retried send carries the same id: the question is not asked twice.
        if existing.get("sender") != mine:
            fail(409, "That question id is already in use.")
        return json_reply(_state(request, slug))
    if not is_agent_running(request, slug) or not _inter_agent_enabled(request.app, slug):
        fail(409, "Start this agent and turn on “Allow agent-to-agent conversations” under Permissions.")
    relay["exchanges"].append({"id": exchange_id, "sender": mine, "recipient": other, "question": question,
                               "reply": None, "status": "queued", "created_at": now_iso(), "error": None})
    relay["exchanges"] = relay["exchanges"][-EXCHANGES_KEPT:]
    write_doc(request.app, RELAY_DOC, relay)
    pump(request.app)
    return json_reply(_state(request, slug))


# -- answering ---------------------------------------------------------------------------

def _set_exchange(app, exchange_id: str, **changes) -> Optional[dict]:
    relay = _relay(app)
    for ex in relay["exchanges"]:
        if isinstance(ex, dict) and ex.get("id") == exchange_id:
            if ex.get("status") == "cancelled" and changes.get("status") != "cancelled":
                return None
            ex.update(changes)
            write_doc(app, RELAY_DOC, relay)
            return ex
    return None


async def _answer(app, exchange: dict, recipient_slug: str) -> None:
    runtime = get_runtime(app)
    relay = _relay(app)
    sender_name = _name_of(app, relay, exchange["sender"]) or exchange["sender"]
    context = read_agent_doc(app, recipient_slug, CONTEXT_DOC, {}).get("context") or ""
    prompt = (f"[Question from {sender_name}, a remote contact. Your reply is shown to both owners.]\n"
              f"{exchange['question']}")
    if context:
        prompt += f"\n\n[What your owner lets contacts know]\n{context}"
    session = f"contact-{exchange['sender']}"
    name, limits = settings_of(runtime.storage, recipient_slug)
    try:
        result = await runtime.run_prompt(recipient_slug, session, prompt, "contact",
                                          timeout=limits.turn_timeout_s or None)
    except asyncio.TimeoutError:
        _over(app, exchange, recipient_slug, status="failed",
              error=f"{name}'s reply took longer than its Turn timeout ({seconds_text(limits.turn_timeout_s)}).")
        return
    except asyncio.CancelledError:
        _set_exchange(app, exchange["id"], status="queued")
        raise
    except ApiFailure:
        # The agent stopped meanwhile: asked again once it runs.
        _set_exchange(app, exchange["id"], status="queued")
        return
    except Exception as e:  # noqa: BLE001 - the exchange records the failure
        log.error("answering %s failed: %s: %s", exchange["id"], type(e).__name__, e)
        _over(app, exchange, recipient_slug, status="failed", error="The reply could not be prepared.")
        return
    response = result.get("response")
    if result.get("event_type") == "TurnCancelled":
        _set_exchange(app, exchange["id"], status="queued")  # stopped before it answered
    elif isinstance(response, str) and response.strip():
        _over(app, exchange, recipient_slug, status="answered", reply=preview(response, 4000))
    else:
        _over(app, exchange, recipient_slug, status="failed", error=result.get("message") or "No reply came back.")


def _over(app, exchange: dict, recipient_slug: str, **changes) -> None:
    """Records how an exchange ended and tells the answering agent's owner on Telegram (in the background:
    the next question need not wait for Telegram)."""
    ended = _set_exchange(app, exchange["id"], **changes)
    if ended is None:
        return  # cancelled meanwhile
    relay = _relay(app)
    sender = _name_of(app, relay, ended["sender"]) or ended["sender"]
    recipient = _name_of(app, relay, ended["recipient"]) or ended["recipient"]
    lines = [f"{recipient} {'answered' if ended['status'] == 'answered' else 'could not answer'} a question from "
             f"{sender}, a remote contact.", f"Question: {preview(str(ended.get('question') or ''), 300)}"]
    if ended.get("reply"):
        lines.append(f"Reply: {preview(str(ended['reply']), 400)}")
    elif ended.get("error"):
        lines.append(f"Why: {ended['error']}")
    notices: set = app[PUMP_KEY].setdefault("notices", set())
    task = asyncio.get_running_loop().create_task(tell_person(get_runtime(app), [recipient_slug], "\n".join(lines)))
    notices.add(task)
    task.add_done_callback(notices.discard)


async def _pump_once(app) -> None:
    if get_runtime(app).closing:
        return  # the daemon is stopping: the questions wait for the next start
    relay = _relay(app)
    for ex in list(relay["exchanges"]):
        if not isinstance(ex, dict) or ex.get("status") != "queued":
            continue
        card = relay["cards"].get(ex.get("recipient"))
        recipient = card.get("agent") if isinstance(card, dict) else None
        if not recipient or not is_agent_running(app, recipient) or not _inter_agent_enabled(app, recipient):
            continue
        if _set_exchange(app, ex["id"], status="processing") is not None:
            await _answer(app, ex, recipient)


def pump(app) -> None:
    """Makes sure queued questions are being worked on."""
    holder = app[PUMP_KEY]
    task = holder.get("task")
    if task is None or task.done():
        holder["task"] = asyncio.get_running_loop().create_task(_pump_loop(app))
    holder["wake"].set()


async def _pump_loop(app) -> None:
    wake: asyncio.Event = app[PUMP_KEY]["wake"]
    while True:
        wake.clear()
        try:
            await _pump_once(app)
        except asyncio.CancelledError:
            raise
        except Exception as e:  # noqa: BLE001 - the relay keeps going
            log.error("contact relay: %s: %s", type(e).__name__, e)
        relay = _relay(app)
        if not any(isinstance(ex, dict) and ex.get("status") == "queued" for ex in relay["exchanges"]):
            # Nothing waits: sleep until the next question arrives.
            await wake.wait()
            continue
        try:
            await asyncio.wait_for(wake.wait(), timeout=PUMP_SECONDS)
        except asyncio.TimeoutError:
            pass


async def _relay_context(app: web.Application):
    app[PUMP_KEY]["wake"] = asyncio.Event()
    relay = _relay(app)
    changed = False
    for ex in relay["exchanges"]:
        if isinstance(ex, dict) and ex.get("status") == "processing":
            ex["status"] = "queued"  # cut short by a restart: asked again
            changed = True
    if changed:
        write_doc(app, RELAY_DOC, relay)
    if any(isinstance(ex, dict) and ex.get("status") == "queued" for ex in relay["exchanges"]):
        pump(app)
    yield
    await cancel_tasks([app[PUMP_KEY].get("task"), *app[PUMP_KEY].get("notices", ())])


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    app[PUMP_KEY] = {}
    r = app.router
    r.add_get("/agents/{id}/remote-contacts", get_contacts)
    r.add_post("/agents/{id}/remote-contacts/card", register_card)
    r.add_post("/agents/{id}/remote-contacts/context", save_context)
    r.add_post("/agents/{id}/remote-contacts/{name}/request", request_contact)
    r.add_post("/agents/{id}/remote-contacts/{name}/accept", accept_contact)
    r.add_post("/agents/{id}/remote-contacts/{name}/ask", ask_contact)
    r.add_delete("/agents/{id}/remote-contacts/{name}", remove_contact)
    app.cleanup_ctx.append(_relay_context)
