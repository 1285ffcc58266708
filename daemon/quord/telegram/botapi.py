"""A client of Telegram's Bot API for one bot: its methods as JSON calls, and its failures as two errors.

The token travels in every request's path, so no text this module hands out
(an error, a log line) may carry a URL: every failure is rewritten here with the
token taken out, and the exception it came from is dropped.
"""

from __future__ import annotations

import asyncio
import json
import logging
from typing import Any, Awaitable, Callable, Optional

import aiohttp

log = logging.getLogger("quord.telegram")

CALL_SECONDS = 30.0
UPLOAD_SECONDS = 180.0
# getUpdates holds the request open this long when nothing is waiting.
POLL_SECONDS = 25
# Bots may fetch files of up to 20 MB.
MAX_FILE_BYTES = 20 * 1024 * 1024


class TelegramError(Exception):
    """Telegram answered and refused: ``code`` (its error_code), its description, and for 429 ``retry_after``."""

    def __init__(self, code: int, description: str, retry_after: Optional[float] = None):
        super().__init__(f"{code}: {description}")
        self.code = code
        self.description = description
        self.retry_after = retry_after


class TelegramUnreachable(Exception):
    """Telegram could not be asked (no network, a broken connection, a reply that is not the Bot API's)."""


def redact(text: str, token: str) -> str:
    """``text`` with every trace of the token (and of its secret half) taken out."""
    if token:
        text = text.replace(token, "<token>")
        secret = token.partition(":")[2]
        if len(secret) >= 8:
            text = text.replace(secret, "<token>")
    return text


def _reason(error: BaseException) -> str:
    if isinstance(error, asyncio.TimeoutError):
        return "no answer in time"
    if isinstance(error, aiohttp.ClientConnectorError):
        os_error = getattr(error, "os_error", None)
        return f"cannot connect ({getattr(os_error, 'strerror', None) or type(os_error).__name__})"
    if isinstance(error, aiohttp.ServerDisconnectedError):
        return "the connection was closed"
    text = str(error).strip()
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


class BotApi:
    def __init__(self, base: str, token: str, session: aiohttp.ClientSession):
        self.base = base.rstrip("/")
        self.token = token
        self.session = session

    def _url(self, method: str) -> str:
        return f"{self.base}/bot{self.token}/{method}"

    def _unreachable(self, error: BaseException) -> TelegramUnreachable:
        return TelegramUnreachable(redact(_reason(error), self.token))

    async def call(self, method: str, params: Optional[dict] = None, *, seconds: float = CALL_SECONDS,
                   form: Optional[aiohttp.FormData] = None) -> Any:
        """The ``result`` of a Bot API method (its parameters as JSON, or a ``form`` that uploads a file);
        TelegramError when Telegram refuses, TelegramUnreachable otherwise."""
        body = {k: v for k, v in (params or {}).items() if v is not None}
        payload = {"data": form} if form is not None else {"json": body}
        try:
            async with self.session.post(self._url(method), timeout=aiohttp.ClientTimeout(total=seconds),
                                         **payload) as resp:
                raw = await resp.read()
                status = resp.status
        except asyncio.CancelledError:
            raise
        except (aiohttp.ClientError, asyncio.TimeoutError, OSError, ValueError) as e:
            # The error's own text may name the URL, and so the token: only its redacted gist goes on.
            raise self._unreachable(e) from None
        try:
            reply = json.loads(raw)
        except ValueError:
            reply = None
        if not isinstance(reply, dict) or "ok" not in reply:
            raise TelegramUnreachable(f"the Bot API's address answered {status} with something that is not the "
                                      "Bot API")
        if reply.get("ok") is True:
            return reply.get("result")
        code = reply.get("error_code") if isinstance(reply.get("error_code"), int) else status
        description = reply.get("description") if isinstance(reply.get("description"), str) else ""
        parameters = reply.get("parameters") if isinstance(reply.get("parameters"), dict) else {}
        retry = parameters.get("retry_after")
        retry_after = float(retry) if isinstance(retry, (int, float)) and not isinstance(retry, bool) else None
        raise TelegramError(code, redact(description, self.token)[:500], retry_after)

    # -- the methods this daemon uses ---------------------------------------------

    async def get_me(self) -> dict:
        me = await self.call("getMe")
        if not isinstance(me, dict) or not isinstance(me.get("id"), int):
            raise TelegramUnreachable("getMe did not say who the bot is")
        return me

    async def get_updates(self, offset: Optional[int], timeout: int = POLL_SECONDS) -> list:
        updates = await self.call("getUpdates", {"offset": offset, "timeout": timeout,
                                                 "allowed_updates": ["message"]}, seconds=timeout + 15)
        return updates if isinstance(updates, list) else []

    async def send_message(self, chat_id: int, text: str, *, html: bool = False, silent: bool = False,
                           reply_to: Optional[int] = None) -> dict:
        params: dict[str, Any] = {"chat_id": chat_id, "text": text,
                                  "link_preview_options": {"is_disabled": True}}
        if html:
            params["parse_mode"] = "HTML"
        if silent:
            params["disable_notification"] = True
        if reply_to is not None:
            params["reply_parameters"] = {"message_id": reply_to, "allow_sending_without_reply": True}
        sent = await self.call("sendMessage", params)
        return sent if isinstance(sent, dict) else {}

    async def send_file(self, chat_id: int, kind: str, name: str, data: bytes, mime_type: str, *,
                        caption: str = "", reply_to: Optional[int] = None) -> dict:
        """Uploads a file to the chat as a ``kind`` of message: "document", "photo" or "voice"."""
        form = aiohttp.FormData()
        form.add_field("chat_id", str(chat_id))
        if caption:
            form.add_field("caption", caption)
        if reply_to is not None:
            form.add_field("reply_parameters", json.dumps({"message_id": reply_to,
                                                           "allow_sending_without_reply": True}))
        form.add_field(kind, data, filename=name, content_type=mime_type)
        method = {"document": "sendDocument", "photo": "sendPhoto", "voice": "sendVoice"}[kind]
        sent = await self.call(method, form=form, seconds=UPLOAD_SECONDS)
        return sent if isinstance(sent, dict) else {}

    async def send_chat_action(self, chat_id: int, action: str = "typing") -> None:
        await self.call("sendChatAction", {"chat_id": chat_id, "action": action})

    async def delete_message(self, chat_id: int, message_id: int) -> None:
        await self.call("deleteMessage", {"chat_id": chat_id, "message_id": message_id})

    async def set_commands(self, commands: list[tuple[str, str]]) -> None:
        await self.call("setMyCommands", {"commands": [{"command": c, "description": d} for c, d in commands]})

    async def download(self, file_id: str, save: Callable[[Callable[[], Awaitable[bytes]]], Awaitable[Any]]) -> Any:
        """Fetches a file the bot received and hands its body to ``save`` (which reads it piece by piece)."""
        info = await self.call("getFile", {"file_id": file_id})
        path = info.get("file_path") if isinstance(info, dict) else None
        if not isinstance(path, str) or not path or ".." in path.split("/"):
            raise TelegramUnreachable("Telegram did not say where the file is")
        try:
            async with self.session.get(f"{self.base}/file/bot{self.token}/{path}",
                                        timeout=aiohttp.ClientTimeout(total=300)) as resp:
                if resp.status != 200:
                    raise TelegramError(resp.status, f"the file could not be fetched ({resp.status})")
                return await save(lambda: resp.content.read(64 * 1024))
        except (TelegramError, asyncio.CancelledError):
            raise
        except (aiohttp.ClientError, asyncio.TimeoutError, OSError) as e:
            raise self._unreachable(e) from None
