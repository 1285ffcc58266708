"""An agent's sessions and chats, persisted in agents/<slug>/.quord/sessions.json.

A session is a line of conversation (the main chat, a desktop chat "desk-…", a
room the agent speaks in). Each session writes into one conversation at a time;
a chat is one conversation as the conversations column lists it. Archiving a
chat takes it out of its session: the next message to that session opens a new
conversation, and the archived one stays readable as an earlier thread.
"""

from __future__ import annotations

import re
import time
from typing import Any, Optional

from .storage import Storage
from .util import new_id, now_iso

MAIN = "main"
DESK_RE = re.compile(r"^desk-[0-9a-f]{12}$")
ROOM_PREFIX = "room-"
# A person's private chat with the agent's Telegram bot, and a Telegram group it is in.
TELEGRAM_DM_PREFIX = "telegram-dm-"
TELEGRAM_GROUP_PREFIX = "telegram-group-"
RECENT_TURNS = 20
# The sessions of the work an agent does on its own, with their titles; they list with its routines.
HEARTBEAT = "heartbeat"
REFLECTION = "nightly-reflection"
LEARNING = "learning-review"
OWN_WORK = {HEARTBEAT: "Heartbeat", REFLECTION: "Nightly reflection", LEARNING: "Learning review"}


def telegram_dm_slug(user_id: int) -> str:
    return f"{TELEGRAM_DM_PREFIX}{user_id}"


def telegram_group_slug(chat_id: int) -> str:
    return f"{TELEGRAM_GROUP_PREFIX}{chat_id}"


def is_messaging_session(slug: str) -> bool:
    """A session of people who write from a messaging app: nobody answers its questions there."""
    return slug.startswith((TELEGRAM_DM_PREFIX, TELEGRAM_GROUP_PREFIX))


def session_kind(slug: str) -> tuple[str, str, Optional[str]]:
    """(chat_type, session_type, channel) of a session slug."""
    if slug == MAIN or DESK_RE.match(slug):
        return "desktop", "desktop", "desktop"
    if slug.startswith(ROOM_PREFIX):
        return "agent_room", "agent_room", "room"
    if slug.startswith(TELEGRAM_DM_PREFIX):
        return "telegram_dm", "telegram", "telegram"
    if slug.startswith(TELEGRAM_GROUP_PREFIX):
        return "telegram_group", "telegram", "telegram"
    if slug.startswith("cron-") or slug in OWN_WORK:
        return "cron", "cron", None
    return "desktop", "desktop", "desktop"


class SessionBook:
    def __init__(self, storage: Storage, slug: str):
        self.storage = storage
        self.slug = slug
        doc = storage.read_agent_doc(slug, "sessions", None)
        if not isinstance(doc, dict):
            doc = {}
        self.sessions: dict[str, dict] = doc.get("sessions") if isinstance(doc.get("sessions"), dict) else {}
        self.chats: dict[str, dict] = doc.get("chats") if isinstance(doc.get("chats"), dict) else {}

    def save(self) -> None:
        self.storage.write_agent_doc(self.slug, "sessions", {"sessions": self.sessions, "chats": self.chats})

    # -- sessions ------------------------------------------------------------

    def get(self, session_slug: str) -> Optional[dict]:
        return self.sessions.get(session_slug)

    def ensure(self, session_slug: str, *, display_name: Optional[str] = None,
               contact_name: Optional[str] = None) -> dict:
        """The session, created with a fresh conversation when new; names given replace those it had
        (a person renamed on their messaging app)."""
        session = self.sessions.get(session_slug)
        if session is not None and display_name is not None and (
                session.get("display_name"), session.get("contact_name")) != (display_name, contact_name):
            session["display_name"] = display_name
            session["contact_name"] = contact_name
            self.save()
        if session is None:
            chat_type, session_type, channel = session_kind(session_slug)
            session = {
                "slug": session_slug,
                "display_name": display_name or ("Main session" if session_slug == MAIN else OWN_WORK.get(session_slug)),
                "contact_name": contact_name,
                "chat_type": chat_type,
                "session_type": session_type,
                "channel": channel,
                "conversation_id": None,
                "created_at": now_iso(),
                "instances": [],
                "last_turn": None,
                "recent_turns": [],
            }
            self.sessions[session_slug] = session
            self._open_conversation(session)
            self.save()
        return session

    def _open_conversation(self, session: dict) -> str:
        conv = new_id("c", 8)
        session["conversation_id"] = conv
        session["conversation_started_at"] = now_iso()
        self.chats[conv] = {
            "id": conv,
            "session_slug": session["slug"],
            "conversation_id": conv,
            "title": None,
            "renamed": False,
            "archived": False,
            "created_at": now_iso(),
            "last_message_at": None,
            "last_reply_ts": 0.0,
            "viewed_ts": 0.0,
            "message_count": 0,
        }
        return conv

    def writable_conversation(self, session_slug: str) -> str:
        """The conversation new messages of the session go to; a new one when its chat was archived."""
        session = self.ensure(session_slug)
        conv = session.get("conversation_id")
        chat = self.chats.get(conv) if conv else None
        if chat is None or chat.get("archived"):
            if conv:
                ended = "archived" if chat is not None else "deleted"
                session["instances"].append({
                    "id": conv,
                    "conversation_id": conv,
                    "started_at": session.get("conversation_started_at"),
                    "ended_at": now_iso(),
                    "ended_reason": ended,
                })
            conv = self._open_conversation(session)
            self.save()
        return conv

    def note_message(self, conversation_id: str, role: str, content: str, ts: float) -> None:
        chat = self.chats.get(conversation_id)
        if chat is None:
            return
        chat["message_count"] = chat.get("message_count", 0) + 1
        chat["last_message_at"] = now_iso(ts)
        if role == "assistant":
            chat["last_reply_ts"] = ts
        if role == "user" and not chat.get("title") and content.strip() and not content.startswith("(SYSTEM:"):
            chat["title"] = " ".join(content.split())[:60]

    def record_turn(self, session_slug: str, turn_id: str, result: dict) -> None:
        session = self.ensure(session_slug)
        entry = {"turn_id": turn_id, "result": result}
        session["last_turn"] = entry
        recent = [t for t in session.get("recent_turns", []) if t.get("turn_id") != turn_id]
        recent.append(entry)
        session["recent_turns"] = recent[-RECENT_TURNS:]
        self.save()

    def find_turn(self, turn_id: str) -> Optional[dict]:
        for session in self.sessions.values():
            for entry in session.get("recent_turns", []):
                if entry.get("turn_id") == turn_id:
                    return entry
        return None

    def mark_viewed(self, session_slug: str) -> bool:
        session = self.sessions.get(session_slug)
        if session is None:
            return False
        chat = self.chats.get(session.get("conversation_id") or "")
        if chat is not None:
            chat["viewed_ts"] = time.time()
            self.save()
        return True

    # -- chats ---------------------------------------------------------------

    def chat(self, chat_id: str) -> Optional[dict]:
        return self.chats.get(chat_id)

    def is_live(self, chat: dict) -> bool:
        session = self.sessions.get(chat["session_slug"])
        return (session is not None and session.get("conversation_id") == chat["id"]
                and not chat.get("archived"))

    def delete_chat(self, chat_id: str) -> None:
        chat = self.chats.pop(chat_id)
        session = self.sessions.get(chat["session_slug"])
        if session is not None:
            session["instances"] = [i for i in session.get("instances", []) if i.get("id") != chat_id]
            if session.get("conversation_id") == chat_id and chat["session_slug"] != MAIN:
                del self.sessions[chat["session_slug"]]
        self.save()

    def sessions_of_conversation(self, conversation_id: str) -> Optional[str]:
        chat = self.chats.get(conversation_id)
        return chat["session_slug"] if chat else None

    # -- rows for the interface -------------------------------------------

    def session_row(self, session: dict, running: Optional[dict]) -> dict[str, Any]:
        chat = self.chats.get(session.get("conversation_id") or "") or {}
        return {
            "slug": session["slug"],
            "display_name": session.get("display_name"),
            "contact_name": session.get("contact_name"),
            "session_type": session.get("session_type"),
            "channel": session.get("channel"),
            "chat_type": session.get("chat_type"),
            "conversation_id": session.get("conversation_id"),
            "last_message_at": chat.get("last_message_at"),
            "message_count": chat.get("message_count", 0),
            "unread": bool(chat.get("last_reply_ts", 0) > chat.get("viewed_ts", 0)),
            "running": running,
        }

    def chat_row(self, chat: dict, running: bool) -> dict[str, Any]:
        live = self.is_live(chat)
        return {
            "id": chat["id"],
            "session_slug": chat["session_slug"],
            "conversation_id": chat["conversation_id"],
            "title": chat.get("title"),
            "renamed": bool(chat.get("renamed")),
            "live": live,
            "home": chat["session_slug"] == MAIN,
            "archived": bool(chat.get("archived")),
            "running": bool(running and live),
            "unread": bool(chat.get("last_reply_ts", 0) > chat.get("viewed_ts", 0)),
            "last_message_at": chat.get("last_message_at"),
            "created_at": chat.get("created_at"),
            "message_count": chat.get("message_count", 0),
        }
