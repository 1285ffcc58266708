"""A fake of Telegram's Bot API on loopback, for the daemon's tests and the browser suite.

It knows bots by token (an unknown token gets Telegram's 401), queues updates a
test scripts, answers getUpdates as Telegram does (a long poll that returns as
soon as something arrives, the offset confirming what came before) and records
every call. sendMessage checks what Telegram checks: the HTML subset and the
4,096-character limit. ``fail(token, method, code, description, retry_after)``
makes the next call of a method fail; ``files`` serves getFile and downloads. A file sent to a chat
(sendDocument, sendPhoto, sendVoice, uploaded as multipart form data) is recorded with its parameters,
the upload under its field as {filename, content_type, data}.

Run as a program it prints its address and serves until stopped, with control
routes for a test in another process: POST /_fake/bots {token, username},
POST /_fake/updates {token, message}, GET /_fake/calls?token=&method=.
"""

from __future__ import annotations

import asyncio
import html
import json
import sys
from dataclasses import dataclass, field
from html.parser import HTMLParser
from typing import Any, Optional

from aiohttp import web
from aiohttp.test_utils import TestServer

from fake_serving import serve_until_stopped

ALLOWED_TAGS = {"b", "strong", "i", "em", "u", "ins", "s", "strike", "del", "code", "pre", "a", "blockquote",
                "tg-spoiler", "span", "tg-emoji"}


class _Markup(HTMLParser):
    """Telegram's reading of parse_mode HTML: known tags only, properly nested; the visible text."""

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.stack: list[str] = []
        self.text: list[str] = []
        self.error: Optional[str] = None

    def handle_starttag(self, tag, attrs):
        if tag not in ALLOWED_TAGS:
            self.error = f'Unsupported start tag "{tag}"'
        self.stack.append(tag)

    def handle_endtag(self, tag):
        if not self.stack or self.stack.pop() != tag:
            self.error = f'Unmatched end tag "{tag}"'

    def handle_data(self, data):
        self.text.append(data)


def visible_text(text: str, parse_mode: Optional[str]) -> tuple[str, Optional[str]]:
    if parse_mode != "HTML":
        return text, None
    parser = _Markup()
    parser.feed(text)
    parser.close()
    if parser.stack and parser.error is None:
        parser.error = f'Unclosed start tag "{parser.stack[-1]}"'
    return "".join(parser.text), parser.error


def utf16_len(text: str) -> int:
    return len(text.encode("utf-16-le")) // 2


@dataclass
class FakeBot:
    token: str
    id: int
    username: str
    updates: list = field(default_factory=list)
    next_update: int = 1000
    next_message: int = 1
    arrived: asyncio.Event = field(default_factory=asyncio.Event)


class FakeBotApi:
    def __init__(self) -> None:
        self.bots: dict[str, FakeBot] = {}
        self.calls: list[dict] = []
        self.failures: list[dict] = []
        self.files: dict[str, tuple[str, bytes]] = {}
        self.port: Optional[int] = None
        self.server: Optional[TestServer] = None
        self.unknown_chats: set[int] = set()
        # Every update pushed, by its id (the bot's queue forgets them once confirmed).
        self.pushed: dict[int, dict] = {}

    def _app(self) -> web.Application:
        app = web.Application()
        app.router.add_route("*", "/bot{token}/{method}", self.method)
        app.router.add_get("/file/bot{token}/{path:.+}", self.download)
        app.router.add_post("/_fake/bots", self.control_bot)
        app.router.add_post("/_fake/updates", self.control_update)
        app.router.add_get("/_fake/calls", self.control_calls)
        return app

    async def start(self) -> "FakeBotApi":
        # The same port after a restart: the daemon keeps the address it was given.
        self.server = TestServer(self._app(), host="127.0.0.1", port=self.port or 0)
        # No access log: the token is in every path, and a test looks for it in the logs.
        await self.server.start_server(access_log=None)
        self.port = self.server.port
        return self

    async def close(self) -> None:
        # Long polls end at once, as a server going away ends them.
        for bot in self.bots.values():
            bot.arrived.set()
        if self.server is not None:
            await self.server.close()
            self.server = None

    @property
    def base_url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    # -- scripting ------------------------------------------------------------------------

    def add_bot(self, token: str, username: str = "tamsel_test_bot", bot_id: int = 777000) -> FakeBot:
        bot = self.bots[token] = FakeBot(token, bot_id, username)
        return bot

    def push(self, token: str, update: dict) -> int:
        """Queues an update (its update_id is added unless it has one); the id."""
        bot = self.bots[token]
        update = dict(update)
        if "update_id" not in update:
            bot.next_update += 1
            update["update_id"] = bot.next_update
        bot.updates.append(update)
        if isinstance(update["update_id"], int):
            self.pushed[update["update_id"]] = update
        bot.arrived.set()
        return update["update_id"]

    def message(self, token: str, text: str = "", *, chat: Optional[dict] = None, sender: Optional[dict] = None,
                **more: Any) -> int:
        """Queues a new message from a person (by default user 4242, Lu Chen, in a private chat)."""
        sender = sender or {"id": 4242, "is_bot": False, "first_name": "Lu", "last_name": "Chen", "username": "lu"}
        chat = chat or {"id": sender["id"], "type": "private", "first_name": sender.get("first_name")}
        bot = self.bots[token]
        bot.next_message += 1
        message = {"message_id": bot.next_message, "date": 1_700_000_000, "chat": chat, "from": sender, **more}
        if text:
            message["text"] = text
        return self.push(token, {"message": message})

    def fail(self, token: str, method: str, code: int, description: str, *, retry_after: Optional[int] = None,
             times: int = 1) -> None:
        for _ in range(times):
            self.failures.append({"token": token, "method": method, "code": code, "description": description,
                                  "retry_after": retry_after})

    def add_file(self, file_id: str, path: str, body: bytes) -> None:
        self.files[file_id] = (path, body)

    def sent(self, token: Optional[str] = None, method: str = "sendMessage", chat_id: Optional[int] = None, *,
             refused: bool = False) -> list:
        """The parameters of the calls of a method that Telegram took (and those it refused, when asked)."""
        return [c["params"] for c in self.calls if c["method"] == method and (token is None or c["token"] == token)
                and (chat_id is None or c["params"].get("chat_id") == chat_id) and (refused or "refused" not in c)]

    async def wait_for(self, check, timeout: float = 10.0):
        """Waits until ``check()`` gives something true, and returns it."""
        for _ in range(int(timeout / 0.02)):
            value = check()
            if value:
                return value
            await asyncio.sleep(0.02)
        raise AssertionError("the fake Bot API never saw what the test waited for")

    # -- the API ------------------------------------------------------------------------------

    @staticmethod
    def _ok(result: Any) -> web.Response:
        return web.json_response({"ok": True, "result": result})

    @staticmethod
    def _error(code: int, description: str, retry_after: Optional[int] = None) -> web.Response:
        body: dict[str, Any] = {"ok": False, "error_code": code, "description": description}
        if retry_after is not None:
            body["parameters"] = {"retry_after": retry_after}
        return web.json_response(body, status=code)

    async def method(self, request: web.Request) -> web.Response:
        token, name = request.match_info["token"], request.match_info["method"]
        if request.content_type == "multipart/form-data":
            params = await self._form(request)
        else:
            params = await request.json() if request.can_read_body else dict(request.query)
        call = {"token": token, "method": name, "params": params}
        self.calls.append(call)
        response = await self._answer(token, name, params)
        if response.status != 200:
            call["refused"] = response.status
        return response

    @staticmethod
    async def _form(request: web.Request) -> dict:
        params: dict[str, Any] = {}
        for key, value in (await request.post()).items():
            if isinstance(value, web.FileField):
                params[key] = {"filename": value.filename, "content_type": value.content_type,
                               "data": value.file.read()}
            else:
                # Telegram reads a form's numbers and objects from their text, as this fake does.
                params[key] = int(value) if value.lstrip("-").isdigit() else \
                    json.loads(value) if value.startswith("{") else value
        return params

    async def _answer(self, token: str, name: str, params: dict) -> web.Response:
        bot = self.bots.get(token)
        if bot is None:
            return self._error(401, "Unauthorized")
        for failure in self.failures:
            if failure["token"] == token and failure["method"] == name:
                self.failures.remove(failure)
                return self._error(failure["code"], failure["description"], failure["retry_after"])
        handler = getattr(self, f"_{name}", None)
        if handler is None:
            return self._ok(True)
        return await handler(bot, params)

    async def _getMe(self, bot: FakeBot, _params: dict) -> web.Response:  # noqa: N802 - the API's name
        return self._ok({"id": bot.id, "is_bot": True, "first_name": "Test", "username": bot.username})

    async def _getUpdates(self, bot: FakeBot, params: dict) -> web.Response:  # noqa: N802
        offset = params.get("offset")
        if isinstance(offset, int):
            bot.updates = [u for u in bot.updates if not isinstance(u, dict) or not isinstance(u.get("update_id"), int)
                           or u["update_id"] >= offset]
        if not bot.updates:
            bot.arrived.clear()
            try:
                await asyncio.wait_for(bot.arrived.wait(), min(float(params.get("timeout") or 0), 30.0))
            except asyncio.TimeoutError:
                pass
        return self._ok(list(bot.updates))

    async def _sendMessage(self, bot: FakeBot, params: dict) -> web.Response:  # noqa: N802
        chat_id = params.get("chat_id")
        if chat_id in self.unknown_chats:
            return self._error(400, "Bad Request: chat not found")
        text = params.get("text")
        if not isinstance(text, str) or not text:
            return self._error(400, "Bad Request: message text is empty")
        visible, error = visible_text(text, params.get("parse_mode"))
        if error:
            return self._error(400, f"Bad Request: can't parse entities: {error}")
        if utf16_len(visible) > 4096:
            return self._error(400, "Bad Request: message is too long")
        bot.next_message += 1
        return self._ok({"message_id": bot.next_message, "chat": {"id": chat_id}, "text": html.unescape(visible),
                         "date": 1_700_000_000})

    async def _upload(self, bot: FakeBot, params: dict, field: str) -> web.Response:
        chat_id = params.get("chat_id")
        if chat_id in self.unknown_chats:
            return self._error(400, "Bad Request: chat not found")
        if not isinstance(params.get(field), dict):
            return self._error(400, f"Bad Request: there is no {field} in the request")
        if len(params.get("caption") or "") > 1024:
            return self._error(400, "Bad Request: message caption is too long")
        bot.next_message += 1
        return self._ok({"message_id": bot.next_message, "chat": {"id": chat_id}, "date": 1_700_000_000})

    async def _sendDocument(self, bot: FakeBot, params: dict) -> web.Response:  # noqa: N802
        return await self._upload(bot, params, "document")

    async def _sendPhoto(self, bot: FakeBot, params: dict) -> web.Response:  # noqa: N802
        return await self._upload(bot, params, "photo")

    async def _sendVoice(self, bot: FakeBot, params: dict) -> web.Response:  # noqa: N802
        return await self._upload(bot, params, "voice")

    async def _getFile(self, _bot: FakeBot, params: dict) -> web.Response:  # noqa: N802
        entry = self.files.get(params.get("file_id"))
        if entry is None:
            return self._error(400, "Bad Request: invalid file_id")
        return self._ok({"file_id": params["file_id"], "file_unique_id": "u", "file_size": len(entry[1]),
                         "file_path": entry[0]})

    async def download(self, request: web.Request) -> web.StreamResponse:
        if request.match_info["token"] not in self.bots:
            return web.Response(status=401)
        for path, body in self.files.values():
            if path == request.match_info["path"]:
                return web.Response(body=body)
        return web.Response(status=404)

    # -- control routes (for a test in another process) ------------------------------------------

    async def control_bot(self, request: web.Request) -> web.Response:
        body = await request.json()
        self.add_bot(body["token"], body.get("username") or "tamsel_test_bot")
        return web.json_response({"ok": True})

    async def control_update(self, request: web.Request) -> web.Response:
        body = await request.json()
        update_id = self.message(body["token"], body.get("text", ""), chat=body.get("chat"),
                                 sender=body.get("sender"))
        return web.json_response({"update_id": update_id})

    async def control_calls(self, request: web.Request) -> web.Response:
        token, method = request.query.get("token"), request.query.get("method")
        # An upload's body is told by its size: JSON carries no bytes.
        def plain(value):
            return {**value, "data": len(value["data"])} if isinstance(value, dict) and "data" in value else value
        return web.json_response([{**c, "params": {k: plain(v) for k, v in c["params"].items()}} for c in self.calls
                                  if (token is None or c["token"] == token) and (method is None or c["method"] == method)])


if __name__ == "__main__":
    async def _serve() -> None:
        await serve_until_stopped(await FakeBotApi().start())
    sys.exit(asyncio.run(_serve()))
