"""One WebSocket with its own writer queue, so a slow reader never blocks a turn for long.

Chat sockets and room streams both use it: senders queue text without waiting;
a turn that finds a socket congested waits (``wait_drained``) until the reader
catches up, and a reader that stays behind is closed instead of stalling the turn.
"""

from __future__ import annotations

import asyncio
import logging

from aiohttp import web

log = logging.getLogger("quord.connection")

QUEUE_HIGH = 512
QUEUE_LOW = 64
SLOW_SOCKET_SECONDS = 15.0


class Connection:
    def __init__(self, ws: web.WebSocketResponse, label: str):
        self.ws = ws
        self.label = label
        self.queue: asyncio.Queue = asyncio.Queue()
        self.closed = False
        self._below_low = asyncio.Event()
        self._below_low.set()
        self.writer = asyncio.get_running_loop().create_task(self._write())

    def send(self, text: str) -> None:
        if self.closed:
            return
        self.queue.put_nowait(text)
        if self.queue.qsize() > QUEUE_HIGH:
            self._below_low.clear()

    @property
    def congested(self) -> bool:
        return self.queue.qsize() > QUEUE_HIGH

    async def wait_drained(self) -> None:
        try:
            await asyncio.wait_for(self._below_low.wait(), SLOW_SOCKET_SECONDS)
        except asyncio.TimeoutError:
            log.warning("%s: reader too slow, closing its socket", self.label)
            await self.close(1013, "reader too slow")

    async def _write(self) -> None:
        try:
            while True:
                text = await self.queue.get()
                if text is None:
                    break
                if self.queue.qsize() < QUEUE_LOW:
                    self._below_low.set()
                if self.ws.closed:
                    break
                await self.ws.send_str(text)
        except (ConnectionError, RuntimeError, asyncio.CancelledError):
            pass
        finally:
            self.closed = True
            self._below_low.set()

    async def close(self, code: int = 1000, message: str = "") -> None:
        if not self.closed:
            self.closed = True
            self.queue.put_nowait(None)
        self._below_low.set()
        try:
            await asyncio.wait_for(asyncio.shield(self.writer), 2.0)
        except (asyncio.TimeoutError, asyncio.CancelledError):
            self.writer.cancel()
        if not self.ws.closed:
            try:
                await self.ws.close(code=code, message=message.encode("utf-8"))
            except (ConnectionError, RuntimeError):
                pass
