"""One WebSocket with its own writer queue, so a slow reader never blocks a turn for long.

Chat sockets and room streams both use it: senders queue text without waiting;
a turn that finds a socket congested waits (``wait_drained``) until the reader
catches up, and a reader that stays behind is closed instead of stalling the turn.

Reply text is paced: a piece of text that follows another within
``TEXT_PACE_SECONDS`` waits for the rest of that time, and the pieces that come
meanwhile travel with it as one piece. An engine can produce thousands of pieces
a second, and a page that takes each as a message of its own spends the whole
reply receiving them, with no time left to draw it. A piece joins the one before
only where the page would have put nothing between the two (see
``joins_plainly``), so what the reader sees is the same.
"""

from __future__ import annotations

import asyncio
import collections
import logging
from typing import Optional, Union

from aiohttp import web

from .http import dumps

log = logging.getLogger("quord.connection")

QUEUE_HIGH = 512
QUEUE_LOW = 64
SLOW_SOCKET_SECONDS = 15.0
TEXT_PACE_SECONDS = 0.02

# Where the page starts a new paragraph or table row before a piece (its
# joinSeparator): a piece that starts like this never joins the one before.
_BLOCK_START_MARKS = "#*->|"
_BLOCK_START_EMOJI = ("🔴", "🟡", "🟢", "⚠", "📊", "💡", "✅", "❌")
_PLAIN_BLANKS = " \t\r\n"


def joins_plainly(piece: str) -> bool:
    """Whether the page appends `piece` to any text as it is, with no line break put before it."""
    if piece.startswith("\n"):
        return True
    lead = piece.lstrip(_PLAIN_BLANKS)
    if lead == "":
        return True
    c = lead[0]
    if _is_blank(c):
        return False  # a blank the page may trim differently: not worth the doubt
    if c in _BLOCK_START_MARKS or "A" <= c <= "Z" or "À" <= c <= "Ü" or "1" <= c <= "9":
        return False
    return not lead.startswith(_BLOCK_START_EMOJI)


def _is_blank(text: str) -> bool:
    """Whether the page's trimStart leaves nothing of `text` (or might: Python's blanks are more)."""
    return all(c.isspace() or c == "\ufeff" for c in text)


class _Text:
    """Reply text waiting in the queue: a frame and the pieces that joined it."""

    __slots__ = ("frame", "text", "pieces", "blank")

    def __init__(self, frame: dict, text: str):
        self.frame = frame
        self.text = text  # the frame as JSON, as its sender encoded it
        self.pieces = [frame["text"]]
        # Text that is blank so far would let the page look past it, into the next piece.
        self.blank = _is_blank(frame["text"])

    def join(self, frame: dict) -> bool:
        """Takes the text of `frame` when it belongs to the same reply (every member but the text
        and the time alike) and the page would put nothing before it."""
        same = frame.keys() == self.frame.keys() and all(
            frame[k] == v for k, v in self.frame.items() if k not in ("text", "timestamp"))
        if not same or self.blank or not joins_plainly(frame["text"]):
            return False
        self.pieces.append(frame["text"])
        return True

    def encoded(self) -> str:
        if len(self.pieces) == 1:
            return self.text
        return dumps({**self.frame, "text": "".join(self.pieces)})


def _is_text(frame: Optional[dict]) -> bool:
    return frame is not None and frame.get("event_type") == "TextDelta" and isinstance(frame.get("text"), str)


class Connection:
    def __init__(self, ws: web.WebSocketResponse, label: str):
        self.ws = ws
        self.label = label
        self._items: collections.deque[Union[str, _Text, None]] = collections.deque()
        self._ready = asyncio.Event()
        self.closed = False
        self._below_low = asyncio.Event()
        self._below_low.set()
        self._last_text_at = float("-inf")
        self.writer = asyncio.get_running_loop().create_task(self._write())

    def send(self, text: str, frame: Optional[dict] = None) -> None:
        """Queues `text` (the frame as JSON). With the `frame` itself, reply text may join the
        reply text queued before it."""
        if self.closed:
            return
        if _is_text(frame):
            last = self._items[-1] if self._items else None
            if not (isinstance(last, _Text) and last.join(frame)):
                self._queue(_Text(frame, text))
        else:
            self._queue(text)

    def _queue(self, item: Union[str, _Text, None]) -> None:
        self._items.append(item)
        self._ready.set()
        if len(self._items) > QUEUE_HIGH:
            self._below_low.clear()

    @property
    def congested(self) -> bool:
        return len(self._items) > QUEUE_HIGH

    async def wait_drained(self) -> None:
        try:
            await asyncio.wait_for(self._below_low.wait(), SLOW_SOCKET_SECONDS)
        except asyncio.TimeoutError:
            log.warning("%s: reader too slow, closing its socket", self.label)
            await self.close(1013, "reader too slow")

    async def _write(self) -> None:
        loop = asyncio.get_running_loop()
        try:
            while True:
                if not self._items:
                    self._ready.clear()
                    await self._ready.wait()
                    continue
                head = self._items[0]
                if isinstance(head, _Text):
                    # Text too soon after the last: the pieces of the wait travel with it.
                    wait = self._last_text_at + TEXT_PACE_SECONDS - loop.time()
                    if wait > 0:
                        await asyncio.sleep(wait)
                    self._last_text_at = loop.time()
                item = self._items.popleft()
                if item is None:
                    break
                if len(self._items) < QUEUE_LOW:
                    self._below_low.set()
                if self.ws.closed:
                    break
                await self.ws.send_str(item.encoded() if isinstance(item, _Text) else item)
        except (ConnectionError, RuntimeError, asyncio.CancelledError):
            pass
        finally:
            self.closed = True
            self._below_low.set()

    async def close(self, code: int = 1000, message: str = "") -> None:
        if not self.closed:
            self.closed = True
            self._queue(None)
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
