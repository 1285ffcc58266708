"""Finding what was said, across every agent or in one conversation, and taking a
conversation away as a file: ``GET /search``, ``GET /search/status``, a conversation's
``…/search`` and ``…/export`` (an agent's conversation, and a room)."""

from __future__ import annotations

import base64
import binascii
import json
import logging
import math
from typing import Any, Callable, Optional
from zoneinfo import ZoneInfo, ZoneInfoNotFoundError

from aiohttp import web

from .. import conversation_export as export
from ..agentconfig import display_name
from ..http import (SLUG_RE, fail, get_rooms, get_runtime, get_storage, json_reply, path_name, path_slug,
                    query_int, validate_name)
from ..rooms import agent_address
from ..search_index import SearchIndex
from ..search_query import Hit
from ..search_schema import CHAT, ROOM
from ..search_text import QueryError, parse_query
from ..sessions import DESK_RE, MAIN
from ..util import now_iso, parse_time

log = logging.getLogger("quord.search")

INDEX_KEY = "quord.search.index"
MAX_OFFSET = 10_000


def get_index(request_or_app) -> SearchIndex:
    app = request_or_app.app if isinstance(request_or_app, web.Request) else request_or_app
    return app[INDEX_KEY]


def _query(request: web.Request):
    text = request.query.get("q", "")
    try:
        return parse_query(text)
    except QueryError as e:
        fail(422, str(e))


def _cursor(request: web.Request) -> int:
    raw = request.query.get("cursor") or ""
    if not raw:
        return 0
    try:
        value = json.loads(base64.urlsafe_b64decode(raw.encode("ascii") + b"=" * (-len(raw) % 4)))
        offset = value["o"] if isinstance(value, dict) else None
    except (ValueError, UnicodeError, binascii.Error, KeyError, TypeError):
        offset = None
    if not isinstance(offset, int) or isinstance(offset, bool) or not 0 <= offset <= MAX_OFFSET:
        fail(422, "invalid cursor: ask again without it")
    return offset


def _next_cursor(offset: int) -> str:
    return base64.urlsafe_b64encode(json.dumps({"o": offset}).encode()).decode().rstrip("=")


def _zone(request: web.Request) -> ZoneInfo:
    name = request.query.get("tz") or "UTC"
    try:
        return ZoneInfo(name)
    except (ZoneInfoNotFoundError, ValueError):
        fail(422, f"unknown time zone {name!r}")


class Describer:
    """Where a found message lives, read from the agents and rooms as they are now (titles
    change, chats get archived; the index keeps none of that)."""

    def __init__(self, request: web.Request):
        self.runtime = get_runtime(request)
        self.rooms = get_rooms(request)
        self.storage = get_storage(request)
        # A page of results is mostly a few agents and conversations: each is looked up once.
        self._names: dict[str, str] = {}
        self._agents: dict[str, Any] = {}
        self._chats: dict[tuple[str, str, Optional[str]], Optional[dict[str, Any]]] = {}

    def agent_name(self, slug: str) -> str:
        if slug not in self._names:
            config, _ = self.storage.read_config(slug)
            self._names[slug] = display_name(config or {}, slug)
        return self._names[slug]

    def chat(self, slug: str, conv: str, indexed_session: Optional[str] = None) -> Optional[dict[str, Any]]:
        key = (slug, conv, indexed_session)
        if key not in self._chats:
            self._chats[key] = self._chat(slug, conv, indexed_session)
        found = self._chats[key]
        return dict(found) if found is not None else None

    def _chat(self, slug: str, conv: str, indexed_session: Optional[str]) -> Optional[dict[str, Any]]:
        if slug not in self._agents:
            self._agents[slug] = self.runtime.agent(slug)
        agent = self._agents[slug]
        if agent is None:
            return None
        book = agent.book
        chat = book.chat(conv)
        session_slug = chat["session_slug"] if chat else indexed_session
        session = book.get(session_slug) if session_slug else None
        live = bool(chat and book.is_live(chat))
        if session_slug == MAIN or (session_slug and DESK_RE.match(session_slug)):
            kind = "chat" if live else "archived"
            if session_slug == MAIN and live and not (chat or {}).get("renamed"):
                title = "Main session"
            else:
                title = ((chat or {}).get("title") or "").strip() or "Untitled chat"
        elif session_slug and session_slug.startswith("cron-"):
            kind, title = "routine", session_slug[len("cron-"):]
        else:
            kind = "session"
            title = ((session or {}).get("contact_name") or (session or {}).get("display_name")
                     or session_slug or "Conversation")
        return {"agent": slug, "agent_name": self.agent_name(slug), "kind": kind, "conversation_id": conv,
                "session_slug": session_slug, "chat_id": chat["id"] if chat else None, "title": title,
                "live": live, "archived": bool((chat or {}).get("archived"))}

    def room(self, room_id: str) -> Optional[dict[str, Any]]:
        room = self.rooms.rooms.get(room_id)
        if room is None:
            return None
        title = ""
        if room.get("kind") == "group":
            group = next((g for g in self.rooms.groups if g.get("id") == room.get("group_id")), None)
            title = (group or {}).get("name") or ""
        title = title or (room.get("goal") or "").strip().split("\n")[0] or room_id
        return {"agent": None, "agent_name": None, "kind": "room", "conversation_id": room_id, "room_id": room_id,
                "session_slug": None, "chat_id": None, "title": title, "live": room.get("status") != "closed",
                "archived": False, "participants": room.get("participants", [])}

    def sender_name(self, address: str) -> str:
        kind, _, rest = address.partition(":")
        if kind == "agent" and rest:
            return self.agent_name(rest)
        if address == "human:you":
            return "You"
        return rest or address or "Someone"

    def hit(self, hit: Hit) -> Optional[dict[str, Any]]:
        where = self.chat(hit.owner, hit.conversation, hit.session) if hit.source == CHAT else self.room(hit.conversation)
        if where is None:
            return None
        speaker = hit.speaker or None
        return {**where, "seq": hit.seq, "message_id": hit.message_id, "role": hit.role,
                "speaker": speaker, "speaker_name": self.agent_name(speaker) if speaker else "You",
                "created_at": now_iso(hit.at) if hit.at else None, "snippet": hit.snippet}


async def search(request: web.Request) -> web.Response:
    query = _query(request)
    agent = request.query.get("agent") or None
    if agent is not None:
        validate_name(agent, "agent", SLUG_RE)
        if get_runtime(request).agent(agent) is None:
            fail(404, f"agent '{agent}' not found")
    since_raw = request.query.get("since") or None
    since = None
    if since_raw is not None:
        since = parse_time(float(since_raw)) if _is_number(since_raw) else parse_time(since_raw)
        if since is None or not math.isfinite(since) or not 0 <= since < 1e11:
            fail(422, "'since' must be a time (ISO 8601) or seconds since the epoch")
    limit = query_int(request, "limit", default=20, minimum=1, maximum=50)
    offset = _cursor(request)
    index = get_index(request)
    rooms = ()
    if agent is not None:
        address = agent_address(agent)
        rooms = [room_id for room_id, room in get_rooms(request).rooms.items()
                 if address in room.get("participants", [])]
    hits, more = await index.search(query, agent=agent, rooms=rooms, since=since, limit=limit, offset=offset)
    describe = Describer(request)
    results = [r for r in (describe.hit(h) for h in hits) if r is not None]
    return json_reply({"results": results, "next_cursor": _next_cursor(offset + limit) if more else None,
                       "words": list(query.words), "index": index.status()})


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


async def search_status(request: web.Request) -> web.Response:
    return json_reply(get_index(request).status())


def _agent_conversation(request: web.Request) -> tuple[str, str]:
    agent = get_runtime(request).require_agent(path_slug(request))
    conv = path_name(request, "conv", "conversation id")
    if agent.book.chat(conv) is None and not get_storage(request).load_messages(agent.slug, conv):
        fail(404, f"conversation '{conv}' not found")
    return agent.slug, conv


async def search_conversation(request: web.Request) -> web.Response:
    slug, conv = _agent_conversation(request)
    query = _query(request)
    matches = await get_index(request).conversation_matches(CHAT, slug, conv, query)
    return json_reply({"matches": matches, "words": list(query.words)})


async def search_room(request: web.Request) -> web.Response:
    room = get_rooms(request).room(path_name(request, "conv", "room id"))
    query = _query(request)
    matches = await get_index(request).conversation_matches(ROOM, "", room["id"], query)
    return json_reply({"matches": matches, "words": list(query.words)})


def _format(request: web.Request) -> str:
    value = request.query.get("format") or export.MARKDOWN
    if value not in (export.MARKDOWN, export.JSON):
        fail(422, "format must be 'markdown' or 'json'")
    return value


def _file(header: export.ExportHeader, fmt: str, records: list[dict], what: str,
          markdown: Callable[[], str]) -> web.Response:
    """The export in the asked format; only that one is made."""
    if fmt == export.JSON:
        content = json.dumps(export.as_json(header, records, what), ensure_ascii=False, indent=2) + "\n"
        return json_reply({"filename": export.file_name(header.title, "json"), "media_type": "application/json",
                           "content": content})
    return json_reply({"filename": export.file_name(header.title, "md"), "media_type": "text/markdown",
                       "content": markdown()})


async def export_conversation(request: web.Request) -> web.Response:
    slug, conv = _agent_conversation(request)
    fmt, zone = _format(request), _zone(request)
    where = Describer(request).chat(slug, conv)
    header = export.ExportHeader(title=where["title"], kind=where["kind"], conversation_id=conv, agent_slug=slug,
                                 agent_name=where["agent_name"], session_slug=where["session_slug"])
    if where["archived"]:
        header.extra["Archived"] = "yes"
    messages = get_storage(request).load_messages(slug, conv)
    return _file(header, fmt, messages, "messages", lambda: export.chat_markdown(header, messages, zone))


async def export_room(request: web.Request) -> web.Response:
    rooms = get_rooms(request)
    room = rooms.room(path_name(request, "conv", "room id"))
    fmt, zone = _format(request), _zone(request)
    describe = Describer(request)
    where = describe.room(room["id"])
    header = export.ExportHeader(title=where["title"], kind="room", conversation_id=room["id"])
    header.extra["Participants"] = ", ".join(describe.sender_name(p) for p in room.get("participants", []))
    if room.get("status") == "closed":
        header.extra["Ended"] = room.get("outcome") or "yes"
    lines = rooms.transcript(room["id"])
    return _file(header, fmt, list(lines), "lines",
                 lambda: export.room_markdown(header, lines, describe.sender_name, zone))


async def _index_context(app: web.Application):
    """The index comes up with the daemon and brings itself up to date in the background."""
    index = app[INDEX_KEY]
    await index.start()
    yield
    await index.close()


def setup(app: web.Application) -> None:
    app[INDEX_KEY] = SearchIndex(app["quord.storage"])
    app.cleanup_ctx.append(_index_context)
    r = app.router
    r.add_get("/search", search)
    r.add_get("/search/status", search_status)
    r.add_get("/agents/{id}/lcm/conversations/{conv}/search", search_conversation)
    r.add_get("/agents/{id}/lcm/conversations/{conv}/export", export_conversation)
    r.add_get("/conversations/{conv}/search", search_room)
    r.add_get("/conversations/{conv}/export", export_room)
