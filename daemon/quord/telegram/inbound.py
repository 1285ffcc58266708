"""What arrives from Telegram: the messages an update carries, read defensively, and where each one goes.

An update is the network's word, so nothing in it is trusted to be there or to
have its type: a message the bot cannot read whole (no sender, an id that is
not a number) is left alone, as are edits, channel posts, other bots' messages
and kinds of update the bot does not handle. Who may talk is decided by
``route`` from the agent's settings, read again for every message.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Optional

from ..sessions import MAIN, telegram_dm_slug, telegram_group_slug
from ..telegram_config import MAX_SAFE, TelegramSettings

# Telegram's own limits are 4,096 characters of text and 1,024 of a caption; anything far
# beyond that is not a person typing.
MAX_TEXT = 16_000
PREVIEW = 100
COMMANDS = ("start", "stop", "verbose", "help")


def _int(value: Any) -> Optional[int]:
    if isinstance(value, bool) or not isinstance(value, int) or abs(value) > MAX_SAFE:
        return None
    return value


def _text(value: Any) -> str:
    return value if isinstance(value, str) else ""


@dataclass(frozen=True)
class FileRef:
    file_id: str
    name: str
    mime_type: str
    size: Optional[int]
    # A voice note recorded in Telegram (transcribed when the agent's owner turned that on).
    voice: bool = False


@dataclass
class Incoming:
    message_id: int
    chat_id: int
    chat_type: str  # "private", "group" or "supergroup"
    chat_title: str
    sender_id: int
    sender_name: str
    sender_username: str
    text: str
    entities: list = field(default_factory=list)
    reply_to_sender: Optional[int] = None
    reply_to_text: str = ""
    files: list[FileRef] = field(default_factory=list)

    @property
    def preview(self) -> str:
        flat = " ".join(self.text.split()) or ("(a file)" if self.files else "")
        return flat if len(flat) <= PREVIEW else flat[:PREVIEW - 1] + "…"


def _files(message: dict) -> list[FileRef]:
    number = message.get("message_id")
    found: list[FileRef] = []
    photos = message.get("photo")
    if isinstance(photos, list) and photos and isinstance(photos[-1], dict):
        # The sizes come smallest first: the last is the photo as sent.
        largest = photos[-1]
        if isinstance(largest.get("file_id"), str):
            found.append(FileRef(largest["file_id"], f"photo-{number}.jpg", "image/jpeg", _int(largest.get("file_size"))))
    for kind, fallback, mime in (("document", "file", "application/octet-stream"), ("audio", "audio", "audio/mpeg"),
                                 ("voice", "voice", "audio/ogg"), ("video", "video", "video/mp4"),
                                 ("video_note", "video-note", "video/mp4"), ("animation", "animation", "video/mp4")):
        item = message.get(kind)
        if not isinstance(item, dict) or not isinstance(item.get("file_id"), str):
            continue
        # A name that cannot be a file name (control characters, a lone surrogate) loses what cannot be kept.
        name = "".join(c for c in _text(item.get("file_name")) if c.isprintable()).encode("utf-8", "ignore").decode()
        name = name.strip() or f"{fallback}-{number}{_extension(_text(item.get('mime_type')) or mime)}"
        found.append(FileRef(item["file_id"], name[:200], _text(item.get("mime_type"))[:100] or mime,
                             _int(item.get("file_size")), voice=kind == "voice"))
    return found


def _extension(mime: str) -> str:
    return {"image/jpeg": ".jpg", "audio/ogg": ".ogg", "audio/mpeg": ".mp3", "video/mp4": ".mp4",
            "application/pdf": ".pdf"}.get(mime, "")


def parse_update(update: Any) -> Optional[Incoming]:
    """The new message an update carries, when it is one from a person in a private chat or a group."""
    if not isinstance(update, dict) or not isinstance(update.get("message"), dict):
        return None  # edits, channel posts, reactions, anything else
    message = update["message"]
    chat = message.get("chat") if isinstance(message.get("chat"), dict) else {}
    sender = message.get("from") if isinstance(message.get("from"), dict) else {}
    chat_id, sender_id, message_id = _int(chat.get("id")), _int(sender.get("id")), _int(message.get("message_id"))
    chat_type = _text(chat.get("type"))
    if chat_id is None or sender_id is None or message_id is None or sender.get("is_bot") is not False:
        return None
    if chat_type not in ("private", "group", "supergroup") or (chat_type == "private" and chat_id != sender_id):
        return None
    text = _text(message.get("text")) or _text(message.get("caption"))
    entities = message.get("entities") if "text" in message else message.get("caption_entities")
    sticker = message.get("sticker")
    if not text and isinstance(sticker, dict):
        text = f"[sticker {_text(sticker.get('emoji'))}]".replace(" ]", "]")
    files = _files(message)
    if not text.strip() and not files:
        return None  # a location, a poll, a member joining: nothing the agent is asked
    name = " ".join(p for p in (_text(sender.get("first_name")).strip(), _text(sender.get("last_name")).strip()) if p)
    reply = message.get("reply_to_message") if isinstance(message.get("reply_to_message"), dict) else {}
    reply_from = reply.get("from") if isinstance(reply.get("from"), dict) else {}
    return Incoming(
        message_id=message_id, chat_id=chat_id, chat_type=chat_type,
        chat_title=_text(chat.get("title")).strip()[:200], sender_id=sender_id, sender_name=name[:200],
        sender_username=_text(sender.get("username")).strip()[:64], text=text[:MAX_TEXT],
        entities=[e for e in entities if isinstance(e, dict)] if isinstance(entities, list) else [],
        reply_to_sender=_int(reply_from.get("id")),
        reply_to_text=(_text(reply.get("text")) or _text(reply.get("caption")))[:1000], files=files,
    )


def display_name(message: Incoming) -> str:
    if message.sender_name:
        return message.sender_name
    return f"@{message.sender_username}" if message.sender_username else str(message.sender_id)


def _utf16_slice(text: str, offset: Any, length: Any) -> str:
    if not isinstance(offset, int) or not isinstance(length, int) or offset < 0 or length <= 0:
        return ""
    raw = text.encode("utf-16-le")
    return raw[2 * offset:2 * (offset + length)].decode("utf-16-le", "ignore")


def command_of(message: Incoming, bot_username: str) -> Optional[str]:
    """The bot command the message is ("stop" for "/stop" or "/stop@this_bot"), when it is one of this bot's."""
    word = message.text.strip().split(maxsplit=1)[0] if message.text.strip() else ""
    if not word.startswith("/"):
        return None
    name, _, target = word[1:].partition("@")
    if target and target.lower() != bot_username.lower():
        return None
    return name.lower() if name.lower() in COMMANDS else None


def mentions_bot(message: Incoming, me: dict) -> bool:
    """Whether a group message is meant for the bot: a mention, a command to it, or a reply to it."""
    username = _text(me.get("username"))
    if message.reply_to_sender is not None and message.reply_to_sender == me.get("id"):
        return True
    for entity in message.entities:
        kind = entity.get("type")
        if kind == "text_mention" and isinstance(entity.get("user"), dict) and entity["user"].get("id") == me.get("id"):
            return True
        if kind in ("mention", "bot_command") and username:
            piece = _utf16_slice(message.text, entity.get("offset"), entity.get("length")).lower()
            if piece == f"@{username.lower()}" or (kind == "bot_command" and piece.endswith(f"@{username.lower()}")):
                return True
    return bool(username) and not message.entities and f"@{username.lower()}" in message.text.lower()


@dataclass(frozen=True)
class Route:
    # "person" (a private chat it answers), "group" (a group it answers in), "listen" (a group it
    # only listens to) or "away" (turned away).
    kind: str
    session_slug: Optional[str] = None
    display_name: Optional[str] = None
    contact_name: Optional[str] = None
    # For a group it answers in: whether this message asks the bot anything.
    addressed: bool = False


def route(message: Incoming, settings: TelegramSettings, me: dict) -> Route:
    if message.chat_type == "private":
        team_name = settings.person(message.sender_id)
        if team_name is None:
            return Route("away")
        if message.sender_id == settings.main_human_id:
            # The main human's own chat with the bot is the agent's main chat.
            return Route("person", MAIN)
        return Route("person", telegram_dm_slug(message.sender_id), display_name(message),
                     team_name if team_name and team_name != display_name(message) else None)
    kind = settings.group(message.chat_id)
    if kind is None:
        return Route("away")
    title = message.chat_title or f"Group {message.chat_id}"
    slug = telegram_group_slug(message.chat_id)
    if kind == "listen":
        return Route("listen", slug, title)
    addressed = mentions_bot(message, me) or command_of(message, _text(me.get("username"))) is not None
    return Route("group", slug, title, addressed=addressed)


def _attribute(value: str) -> str:
    return (value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
            .replace("'", "&apos;").replace("\n", "&#10;").replace("\r", "&#13;").replace("\t", "&#9;"))


def _body(value: str) -> str:
    # Escaped so that no one can write a sender tag of their own and speak as someone else.
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def prompt_of(message: Incoming, *, tagged: bool) -> str:
    """What the agent reads: the text, after a sender tag (who wrote it) and the message it replies to."""
    parts: list[str] = []
    if tagged:
        attributes = [f'name="{_attribute(display_name(message))}"']
        if message.sender_username:
            attributes.append(f'username="{_attribute(message.sender_username)}"')
        attributes.append(f'user_id="{message.sender_id}"')
        parts.append(f"<from {' '.join(attributes)}/>")
    if message.reply_to_text.strip():
        parts.append(f"<replying-to>{_body(message.reply_to_text)}</replying-to>")
    parts.append(_body(message.text) if tagged or parts else message.text)
    return "".join(parts) if tagged else "\n".join(parts)


def turned_away_entry(message: Incoming, seen: float) -> dict:
    """The turned-away list's entry for a message nobody allowed."""
    if message.chat_type == "private":
        return {"key": f"telegram:{message.sender_id}", "kind": "person", "channel": "telegram",
                "name": display_name(message), "subject": f"User id {message.sender_id}", "last_seen": seen,
                "last_sender": None, "preview": message.preview, "can_allow": False}
    return {"key": f"telegram:{message.chat_id}", "kind": "group", "channel": "telegram",
            "name": message.chat_title or f"Group {message.chat_id}", "subject": f"Group id {message.chat_id}",
            "last_seen": seen, "last_sender": display_name(message), "preview": message.preview,
            "can_allow": False}
