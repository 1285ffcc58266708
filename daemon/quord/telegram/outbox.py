"""What a bot sends to one chat, in order: replies, notices, tool lines, the Working card, "typing…".

Each chat has one queue and one task working through it, so a reply never
overtakes the notice before it and a deleted card is always one that was sent.
A reply goes out as Telegram's HTML in pieces Telegram takes; a piece Telegram
refuses to parse goes again as plain text; "too many requests" waits as long as
Telegram asks, and a network failure is tried again a few times before the
piece is given up (and logged, without the token).
"""

from __future__ import annotations

import asyncio
import logging
from typing import Awaitable, Callable, Optional

from .botapi import BotApi, TelegramError, TelegramUnreachable
from .render import split_message, to_html

log = logging.getLogger("quord.telegram")

SEND_TRIES = 5
TYPING_EVERY = 4.0  # Telegram shows "typing…" for five seconds after each action
Sleep = Callable[[float], Awaitable[None]]


class ChatOutbox:
    def __init__(self, api: BotApi, chat_id: int, sleep: Sleep):
        self.api = api
        self.chat_id = chat_id
        self.sleep = sleep
        self.queue: asyncio.Queue[tuple[Callable[[], Awaitable[object]], asyncio.Future]] = asyncio.Queue()
        self.task: Optional[asyncio.Task] = None
        self.typing: Optional[asyncio.Task] = None
        # Tool lines waiting to go out together.
        self.lines: list[str] = []

    def _run(self, job: Callable[[], Awaitable[object]]) -> asyncio.Future:
        done = asyncio.get_running_loop().create_future()
        self.queue.put_nowait((job, done))
        if self.task is None or self.task.done():
            self.task = asyncio.get_running_loop().create_task(self._drain())
        return done

    async def _drain(self) -> None:
        while not self.queue.empty():
            job, done = self.queue.get_nowait()
            try:
                result = await job()
            except asyncio.CancelledError:
                # The bot is stopping: whoever waits hears that nothing was sent.
                if not done.done():
                    done.set_result(None)
                self._give_up()
                raise
            except Exception as e:  # noqa: BLE001 - one message's fault must not stop the chat's queue
                log.warning("telegram chat %s: %s", self.chat_id, e)
                result = None
            if not done.done():
                done.set_result(result)

    async def _patiently(self, send: Callable[[], Awaitable[dict]]) -> dict:
        """``send()``, again after "too many requests" (as long as Telegram asks) or a network failure."""
        tries = 0
        while True:
            tries += 1
            try:
                return await send()
            except TelegramError as e:
                if e.code == 429 and tries < SEND_TRIES:
                    await self.sleep(e.retry_after or 1.0)
                    continue
                raise
            except TelegramUnreachable:
                if tries >= SEND_TRIES:
                    raise
                await self.sleep(2.0 ** (tries - 1))

    async def _send_piece(self, text: str, *, html: bool, silent: bool, reply_to: Optional[int]) -> Optional[dict]:
        try:
            return await self._patiently(lambda: self.api.send_message(
                self.chat_id, to_html(text) if html else text, html=html, silent=silent, reply_to=reply_to))
        except TelegramError as e:
            if e.code == 400 and html and "parse" in e.description.lower():
                # Telegram could not read the markup: the same words as plain text.
                return await self._send_piece(text, html=False, silent=silent, reply_to=reply_to)
            raise

    async def _send_text(self, text: str, *, markdown: bool, silent: bool, reply_to: Optional[int]) -> list[dict]:
        sent = []
        for piece in split_message(text):
            message = await self._send_piece(piece, html=markdown, silent=silent, reply_to=reply_to)
            sent.append(message or {})
            reply_to = None  # only the first piece answers the message it is about
        return sent

    def send(self, text: str, *, markdown: bool = False, silent: bool = False,
             reply_to: Optional[int] = None) -> asyncio.Future:
        """Sends ``text`` (markdown when asked); the future gets the messages sent, or None when it failed."""
        return self._run(lambda: self._send_text(text, markdown=markdown, silent=silent, reply_to=reply_to))

    def send_file(self, kind: str, name: str, data: bytes, mime_type: str, *, caption: str = "",
                  reply_to: Optional[int] = None) -> asyncio.Future:
        """Uploads a file in its place in the chat's queue; the future gets True once it went, the reason when
        Telegram would not take it, or None when it was not sent (the bot stopped)."""
        async def job() -> bool | str:
            try:
                await self._patiently(lambda: self.api.send_file(self.chat_id, kind, name, data, mime_type,
                                                                 caption=caption, reply_to=reply_to))
            except TelegramError as e:
                return f"Telegram refused it ({e.description or e.code})"
            except TelegramUnreachable as e:
                return f"Telegram could not be reached ({e})"
            return True
        return self._run(job)

    def delete(self, message_id: Callable[[], Optional[int]]) -> asyncio.Future:
        """Deletes a message sent before (its id is read when its turn in the queue comes)."""
        async def job() -> None:
            number = message_id()
            if number is not None:
                await self.api.delete_message(self.chat_id, number)
        return self._run(job)

    def add_line(self, line: str) -> None:
        """A tool line: lines that pile up while the chat's queue is busy go out as one message."""
        self.lines.append(line)
        if len(self.lines) == 1:
            self._run(self._send_lines)

    async def _send_lines(self) -> None:
        lines, self.lines = self.lines, []
        if lines:
            await self._send_text("\n".join(lines), markdown=False, silent=True, reply_to=None)

    # -- "typing…" ----------------------------------------------------------------------

    def start_typing(self, working: Callable[[], bool]) -> None:
        """Shows "typing…" for as long as ``working`` says so (checked every few seconds)."""
        if self.typing is None or self.typing.done():
            self.typing = asyncio.get_running_loop().create_task(self._type(working))

    def stop_typing(self) -> None:
        if self.typing is not None:
            self.typing.cancel()
            self.typing = None

    async def _type(self, working: Callable[[], bool]) -> None:
        while True:
            try:
                await self.api.send_chat_action(self.chat_id, "typing")
            except (TelegramError, TelegramUnreachable):
                pass  # only a courtesy: the reply still comes
            await asyncio.sleep(TYPING_EVERY)
            if not working():
                return

    def _give_up(self) -> None:
        while not self.queue.empty():
            _job, done = self.queue.get_nowait()
            if not done.done():
                done.set_result(None)

    async def close(self) -> None:
        """Stops sending; what was still waiting is reported as not sent."""
        tasks = [t for t in (self.task, self.typing) if t is not None]
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        self._give_up()
