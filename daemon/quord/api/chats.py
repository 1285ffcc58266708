"""Chats, sessions and turns: listings, history, the chat socket, steering, questions, the inbox."""

from __future__ import annotations

import logging
import re
import unicodedata

from aiohttp import WSMsgType, web
from aiohttp.http_exceptions import HttpProcessingError

from .. import frames
from ..http import (NAME_RE, ApiFailure, BadJson, dumps, fail, get_runtime, get_settings, get_storage, json_reply,
                    no_content, parse_json, path_name, path_slug, query_bool, query_int, read_object, valid_text,
                    validate_name, websocket_route)
from ..sessions import DESK_RE, MAIN
from ..storage import StorageError
from ..turn_model import Attachment, Steer
from ..util import now_iso, parse_time

log = logging.getLogger("quord.chats")

MAX_MESSAGE = 200_000
MAX_ATTACHMENTS = 20
MAX_TITLE = 80
PR_URL_RE = re.compile(r"^https?://github\.com/([A-Za-z0-9][A-Za-z0-9-]{0,38})/([A-Za-z0-9._-]{1,100})/pull/(\d{1,7})$")


def _agent(request: web.Request):
    return get_runtime(request).require_agent(path_slug(request))


def _session_slug(value, what: str = "session slug") -> str:
    return validate_name(value, what, NAME_RE)


def _is_desktop_session(slug: str) -> bool:
    return slug == MAIN or bool(DESK_RE.match(slug))


# -- listings ---------------------------------------------------------------------

async def list_sessions(request: web.Request) -> web.Response:
    agent = _agent(request)
    rows = []
    for slug, session in agent.book.sessions.items():
        turn = agent.running_turn(slug)
        rows.append(agent.book.session_row(session, turn.running_info() if turn else None))
    rows.sort(key=lambda r: (r["slug"] != MAIN, -((parse_time(r["last_message_at"]) or 0.0))))
    return json_reply(rows)


async def list_chats(request: web.Request) -> web.Response:
    agent = _agent(request)
    agent.book.ensure(MAIN)
    rows = []
    for chat in agent.book.chats.values():
        if not _is_desktop_session(chat["session_slug"]):
            continue
        running = agent.running_turn(chat["session_slug"]) is not None
        rows.append(agent.book.chat_row(chat, running))
    rows.sort(key=lambda r: -max((parse_time(r["last_message_at"]) or 0.0), (parse_time(r["created_at"]) or 0.0)))
    return json_reply(rows)


def _chat(agent, request: web.Request) -> dict:
    chat_id = path_name(request, "chat", "chat id")
    chat = agent.book.chat(chat_id)
    if chat is None:
        fail(404, f"chat '{chat_id}' not found")
    return chat


async def rename_chat(request: web.Request) -> web.Response:
    agent = _agent(request)
    chat = _chat(agent, request)
    body = await read_object(request)
    title = body.str("title", max_len=10_000).strip()
    if not title or len(title) > MAX_TITLE or any(unicodedata.category(c) in ("Cc", "Cf") for c in title):
        fail(422, f"a chat name must be 1 to {MAX_TITLE} characters of visible text")
    if not agent.ever_started:
        fail(409, "start the agent once before renaming chats")
    chat["title"] = title
    chat["renamed"] = True
    agent.book.save()
    return json_reply({"id": chat["id"], "title": title})


def _chat_running(agent, chat: dict) -> bool:
    return agent.book.is_live(chat) and agent.running_turn(chat["session_slug"]) is not None


async def archive_chat(request: web.Request) -> web.Response:
    agent = _agent(request)
    chat = _chat(agent, request)
    body = await read_object(request)
    archived = body.bool("archived")
    if not agent.ever_started:
        fail(409, "start the agent once before archiving chats")
    if archived and chat["session_slug"] == MAIN and agent.book.is_live(chat):
        fail(409, "the main chat cannot be archived")
    if _chat_running(agent, chat):
        fail(409, "a turn is running in this chat; stop it first")
    chat["archived"] = archived
    agent.book.save()
    return json_reply({"id": chat["id"], "archived": archived})


async def delete_chat(request: web.Request) -> web.Response:
    agent = _agent(request)
    chat = _chat(agent, request)
    if not agent.ever_started:
        fail(400, "start the agent to delete chats")
    if chat["session_slug"] == MAIN and agent.book.is_live(chat):
        fail(409, "the main chat cannot be deleted")
    if _chat_running(agent, chat):
        fail(409, "a turn is running in this chat; stop it first")
    agent.book.delete_chat(chat["id"])
    get_storage(request).delete_conversation(agent.slug, chat["conversation_id"])
    return json_reply({"deleted": True, "id": chat["id"]})


def _session(agent, request: web.Request) -> dict:
    slug = _session_slug(request.match_info.get("slug"))
    session = agent.book.get(slug)
    if session is None:
        fail(404, f"session '{slug}' not found")
    return session


async def session_instances(request: web.Request) -> web.Response:
    agent = _agent(request)
    session = _session(agent, request)
    return json_reply(list(reversed(session.get("instances", []))))


async def mark_viewed(request: web.Request) -> web.Response:
    agent = _agent(request)
    session = _session(agent, request)
    agent.book.mark_viewed(session["slug"])
    return json_reply({"viewed": True})


async def pull_requests(request: web.Request) -> web.Response:
    _agent(request)
    _session_slug(request.match_info.get("slug"))
    urls = request.query.getall("live", [])[:20]
    entries = []
    for url in urls:
        match = PR_URL_RE.match(url)
        if not match:
            continue
        entries.append({"url": url, "repo": f"{match.group(1)}/{match.group(2)}", "number": int(match.group(3)),
                        "fetched_at": now_iso()})
    return json_reply({"pull_requests": entries, "available": False,
                       "error": "GitHub status is not available on this computer."})


# -- history ------------------------------------------------------------------------

async def history(request: web.Request) -> web.Response:
    agent = _agent(request)
    conv = path_name(request, "conv", "conversation id")
    storage = get_storage(request)
    if agent.book.chat(conv) is None and not storage.load_messages(agent.slug, conv):
        fail(404, f"conversation '{conv}' not found")
    after = query_int(request, "after_seq", minimum=0)
    before = query_int(request, "before_seq", minimum=0)
    latest = query_bool(request, "latest")
    limit = query_int(request, "limit", default=100, minimum=1, maximum=1000)
    include_tools = query_bool(request, "include_tools")
    messages = storage.load_messages(agent.slug, conv)
    if after is not None:
        messages = [m for m in messages if m.get("seq", 0) > after]
    if before is not None:
        messages = [m for m in messages if m.get("seq", 0) < before]
    messages = messages[-limit:] if (latest or before is not None) else messages[:limit]
    out = []
    for m in messages:
        item = {k: m.get(k) for k in ("message_id", "seq", "role", "content", "created_at", "turn_id")}
        if m.get("attachments"):
            item["attachments"] = m["attachments"]
        if m.get("answer"):
            item["answer"] = m["answer"]
        if m.get("demo") is True:
            item["demo"] = True  # written by the demo engine, not a model
        if include_tools:
            item["tools"] = m.get("tools") or []
        out.append(item)
    return json_reply(out)


# -- turns ----------------------------------------------------------------------------

async def cancel_turn(request: web.Request) -> web.Response:
    agent = _agent(request)
    body = await read_object(request, allow_empty=True)
    turn_id = body.str("turn_id", required=False, nullable=True, max_len=200)
    session_slug = body.str("session_slug", required=False, nullable=True, max_len=200)
    if session_slug is not None:
        _session_slug(session_slug)
    cancelled = agent.cancel_turns(turn_id=turn_id or None, session_slug=session_slug)
    return json_reply({"cancelled": cancelled})


async def steer_turn(request: web.Request) -> web.Response:
    agent = _agent(request)
    body = await read_object(request)
    steer_id = body.str("steer_id", max_len=200, allow_empty=False)
    message = body.str("message", max_len=MAX_MESSAGE)
    if not message.strip():
        fail(422, "'message' must not be empty")
    session_slug = _session_slug(body.str("session_slug", required=False, default=MAIN, max_len=200) or MAIN)
    mode = body.choice("mode", ("interrupt", "steer"), required=False, default="steer")
    if agent.status != "running":
        return json_reply({"outcome": "no_turn"})
    outcome = agent.steer(session_slug, Steer(steer_id, message, mode))
    return json_reply({"outcome": outcome})


async def latest_turn(request: web.Request) -> web.Response:
    agent = _agent(request)
    turn_id = request.query.get("turn_id") or None
    conv = request.query.get("conversation_id") or None
    session_slug = _session_slug(request.query.get("session_slug") or MAIN)
    channel = request.query.get("channel") or "desktop"
    if turn_id is not None:
        if agent.find_running_turn(turn_id) is not None:
            return no_content()
        entry = agent.book.find_turn(turn_id)
        if entry is None:
            fail(404, f"turn '{turn_id}' not found")
        return json_reply(entry)
    if agent.running_turn(session_slug) is not None:
        return no_content()
    session = agent.book.get(session_slug)
    entry = session.get("last_turn") if session else None
    if not entry:
        return no_content()
    result = entry.get("result") or {}
    if conv is not None and result.get("conversation_id") not in (None, conv):
        return no_content()
    if result.get("channel", "desktop") != channel:
        return no_content()
    return json_reply(entry)


async def decide_permission(request: web.Request) -> web.Response:
    agent = _agent(request)
    key = path_name(request, "request", "request id")
    body = await read_object(request)
    decision = body.choice("decision", ("allow", "deny"))
    scope = body.choice("scope", ("once", "session"), required=False, default="once")
    get_runtime(request).questions.decide(agent, key, decision, scope)
    return json_reply({"decision": decision, "scope": scope})


# -- turned-away senders --------------------------------------------------------------

async def list_turned_away(request: web.Request) -> web.Response:
    agent = _agent(request)
    return json_reply({"entries": get_storage(request).turned_away(agent.slug)})


async def decide_turned_away(request: web.Request) -> web.Response:
    runtime = get_runtime(request)
    storage = get_storage(request)
    agent = _agent(request)
    body = await read_object(request)
    key = body.str("key", max_len=500, allow_empty=False)
    action = body.choice("action", ("allow", "dismiss"))
    entries = storage.turned_away(agent.slug)
    entry = next((e for e in entries if e["key"] == key), None)
    if entry is None:
        fail(404, "that sender is no longer in the turned-away list")
    if action == "allow":
        if entry.get("channel") != "whatsapp" or not entry.get("can_allow"):
            fail(409, "this sender can't be allowed from here")
        config = runtime.read_config(agent.slug)
        whatsapp = config.get("whatsapp") if isinstance(config.get("whatsapp"), dict) else {}
        field = "groups" if entry.get("kind") == "group" else "paired_senders"
        listed = whatsapp.get(field) if isinstance(whatsapp.get(field), list) else []
        if key not in listed:
            listed.append(key)
        whatsapp[field] = listed
        config["whatsapp"] = whatsapp
        await runtime.save_config(agent.slug, config, changes=[f"whatsapp.{field}"])
    storage.write_agent_doc(agent.slug, "turned_away", {"entries": [e for e in entries if e["key"] != key]})
    return json_reply({"live": agent.status == "running"})


# -- inbox ----------------------------------------------------------------------------------

async def upload_to_inbox(request: web.Request) -> web.Response:
    agent = _agent(request)
    storage = get_storage(request)
    limit = get_settings(request).max_upload_bytes
    if not request.content_type.startswith("multipart/"):
        fail(415, "send the file as multipart/form-data with the field 'file'")
    try:
        reader = await request.multipart()
    except (ValueError, AssertionError) as e:
        fail(400, f"unreadable multipart body: {e}")
    stored = None
    session = None
    try:
        while True:
            part = await reader.next()
            if part is None:
                break
            if part.name == "session":
                text = (await part.read(decode=True))[:1000].decode("utf-8", "replace").strip()
                session = _session_slug(text) if text else None
            elif part.name == "file" and stored is None:
                stored = await _store_upload(storage, agent.slug, part, limit)
            else:
                await part.release()
    except ApiFailure:
        if stored is not None:
            storage.inbox_dir(agent.slug).joinpath(stored[0]).unlink(missing_ok=True)
        raise
    except (ValueError, HttpProcessingError) as e:
        if stored is not None:
            storage.inbox_dir(agent.slug).joinpath(stored[0]).unlink(missing_ok=True)
        if isinstance(e, HttpProcessingError):
            fail(400, "the upload's headers can't be read; if the file's name holds unusual characters, "
                      "rename the file and try again")
        fail(400, f"unreadable multipart body: {e}")
    if stored is None:
        fail(422, "'file' is required")
    name, size = stored
    log.info("stored %s in the inbox of %s%s", name, agent.slug, f" for {session}" if session else "")
    return json_reply({"filename": name, "size": size})


async def _store_upload(storage, slug: str, part, limit: int) -> tuple[str, int]:
    original = part.filename or "upload"
    if "\x00" in original or not valid_text(original):
        fail(400, "the file's name holds characters that can't be stored; rename the file and try again")
    return await storage.save_to_inbox(slug, original, lambda: part.read_chunk(64 * 1024), limit)


# -- the chat socket ------------------------------------------------------------------------

@websocket_route
async def chat_socket(request: web.Request) -> web.StreamResponse:
    runtime = get_runtime(request)
    slug = path_slug(request)
    session_slug = _session_slug(request.query.get("session_slug") or MAIN)
    ws = web.WebSocketResponse(heartbeat=25.0, timeout=2.0, max_msg_size=get_settings(request).max_json_bytes)
    await ws.prepare(request)
    agent = runtime.agent(slug)
    if agent is None or agent.status != "running":
        await ws.close(code=4004, message=b"agent is not running")
        return ws
    conn = runtime.hub.attach(agent, session_slug, ws)
    try:
        async for msg in ws:
            if msg.type == WSMsgType.TEXT:
                await _on_frame(request, agent, session_slug, conn, msg.data)
            elif msg.type == WSMsgType.BINARY:
                _reply_error(conn, session_slug, "Frames must be JSON text.")
    finally:
        runtime.hub.detach(agent, session_slug, conn)
        await conn.close(1000, "")
    return ws


def _reply_error(conn, session_slug: str, message: str) -> None:
    conn.send(dumps(frames.error(message, session_slug=session_slug, channel="desktop")))


async def _on_frame(request: web.Request, agent, socket_session: str, conn, data: str) -> None:
    runtime = get_runtime(request)
    storage = get_storage(request)
    try:
        frame = parse_json(data)
    except BadJson as e:
        _reply_error(conn, socket_session, f"That message was not sent: {e}.")
        return
    if not isinstance(frame, dict) or not isinstance(frame.get("message"), str):
        _reply_error(conn, socket_session, "A chat frame needs a text 'message'.")
        return
    message = frame["message"]
    if len(message) > MAX_MESSAGE:
        _reply_error(conn, socket_session, f"That message is longer than {MAX_MESSAGE} characters.")
        return
    session_slug = frame.get("session_slug") or socket_session
    if not isinstance(session_slug, str) or not NAME_RE.match(session_slug):
        _reply_error(conn, socket_session, "That chat's session name is not valid.")
        return
    raw_attachments = frame.get("attachments") or []
    if not isinstance(raw_attachments, list) or len(raw_attachments) > MAX_ATTACHMENTS:
        _reply_error(conn, socket_session, f"Attachments must be a list of at most {MAX_ATTACHMENTS} files.")
        return
    attachments = []
    for item in raw_attachments:
        if not isinstance(item, dict) or not isinstance(item.get("inbox"), str):
            _reply_error(conn, socket_session, "Each attachment needs the 'inbox' name of an uploaded file.")
            return
        try:
            path = storage.inbox_file(agent.slug, item["inbox"])
        except StorageError:
            path = None
        if path is None or not path.is_file():
            _reply_error(conn, socket_session, f"The attachment {item['inbox']!r} is not in the agent's inbox.")
            return
        filename = item.get("filename") if isinstance(item.get("filename"), str) else item["inbox"]
        mime = item.get("mime_type") if isinstance(item.get("mime_type"), str) else ""
        attachments.append(Attachment(inbox=item["inbox"], filename=filename[:255], mime_type=mime[:100], path=path))
    if agent.status != "running":
        await conn.close(4004, "agent is not running")
        return
    extra = {}
    if message.strip().lower() == "/stop":
        extra["stopped"] = agent.cancel_turns(session_slug=session_slug)
    agent.book.ensure(session_slug)
    runtime.submit(agent, session_slug, message, attachments, "desktop", extra)


def setup(app: web.Application) -> None:
    r = app.router
    r.add_get("/agents/{id}/chat", chat_socket)
    r.add_get("/agents/{id}/sessions", list_sessions)
    r.add_get("/agents/{id}/chats", list_chats)
    r.add_put("/agents/{id}/chats/{chat}/title", rename_chat)
    r.add_put("/agents/{id}/chats/{chat}/archived", archive_chat)
    r.add_delete("/agents/{id}/chats/{chat}", delete_chat)
    r.add_get("/agents/{id}/sessions/{slug}/instances", session_instances)
    r.add_put("/agents/{id}/sessions/{slug}/viewed", mark_viewed)
    r.add_get("/agents/{id}/sessions/{slug}/pull-requests", pull_requests)
    r.add_get("/agents/{id}/lcm/conversations/{conv}/messages", history)
    r.add_post("/agents/{id}/cancel-turn", cancel_turn)
    r.add_post("/agents/{id}/steer", steer_turn)
    r.add_get("/agents/{id}/turns/latest", latest_turn)
    r.add_post("/agents/{id}/permissions/{request}", decide_permission)
    r.add_get("/agents/{id}/turned-away", list_turned_away)
    r.add_post("/agents/{id}/turned-away/decide", decide_turned_away)
    r.add_post("/agents/{id}/inbox", upload_to_inbox)
