"""Long polling of one bot's updates, with the offset kept on disk and calm handling of every failure.

The offset moves past an update once it has been handled, and is written down
then, so an update is neither handled twice nor lost when the daemon stops.
A refused token (401) ends the poll with the reason; another reader of the
same bot (409) and network failures are tried again, waiting from 1 s up to
60 s; Telegram's "too many requests" (429) waits as long as Telegram asks.
Waits go through the ``sleep`` it is given, so a test never waits for real.
"""

from __future__ import annotations

import asyncio
import logging
from dataclasses import dataclass
from typing import Any, Awaitable, Callable, Optional

from ..storage import StorageError
from .botapi import POLL_SECONDS, BotApi, TelegramError, TelegramUnreachable

log = logging.getLogger("quord.telegram")

FIRST_WAIT = 1.0
LONGEST_WAIT = 60.0
Sleep = Callable[[float], Awaitable[None]]


class Backoff:
    """Waits of 1, 2, 4, … seconds up to 60 after failures in a row; back to 1 after a success."""

    def __init__(self) -> None:
        self.next = FIRST_WAIT

    def failed(self) -> float:
        wait, self.next = self.next, min(self.next * 2, LONGEST_WAIT)
        return wait

    def reset(self) -> None:
        self.next = FIRST_WAIT


@dataclass
class PollState:
    # "starting", "running", "retrying" (a failure it waits out) or "failed" (it has stopped).
    state: str = "starting"
    error: Optional[str] = None
    username: Optional[str] = None


REFUSED_TOKEN = "Telegram refused the bot token (401 Unauthorized). Copy the token from @BotFather again and save it."


def describe(error: Exception, wait: float) -> str:
    """The words for a failure the poll waits out."""
    again = f"Trying again in {wait:g} s."
    if isinstance(error, TelegramError) and error.code == 409:
        return (f"Another program is reading this bot's messages (409 Conflict: {error.description}). Stop it, or "
                f"give this agent a bot of its own. {again}")
    if isinstance(error, TelegramError) and error.code == 429:
        return f"Telegram asked to slow down. {again}"
    if isinstance(error, TelegramError):
        return f"Telegram answered {error.code}: {error.description or 'no reason given'}. {again}"
    return f"Can't reach Telegram ({error}). {again}"


class Poller:
    def __init__(self, api: BotApi, *, load_offset: Callable[[], Optional[int]],
                 save_offset: Callable[[int], None], handle: Callable[[dict], Awaitable[None]], sleep: Sleep,
                 name: str, on_change: Callable[[PollState], None] = lambda _s: None,
                 on_ready: Optional[Callable[[], Awaitable[None]]] = None, refused: str = REFUSED_TOKEN):
        self.api = api
        self.load_offset = load_offset
        self.save_offset = save_offset
        self.handle = handle
        self.sleep = sleep
        self.name = name
        self.on_change = on_change
        self.on_ready = on_ready
        self.refused = refused
        self.status = PollState()
        self.me: dict = {}
        self.backoff = Backoff()

    def _set(self, state: str, error: Optional[str] = None) -> None:
        if (self.status.state, self.status.error) != (state, error):
            self.status = PollState(state, error, self.me.get("username"))
            if state in ("retrying", "failed"):
                log.warning("telegram %s: %s", self.name, error)
            self.on_change(self.status)

    async def _ask(self, call: Callable[[], Awaitable[Any]]) -> tuple[bool, Any]:
        """(True, result), or (False, None) after waiting out a failure; raises _Refused on a 401."""
        try:
            result = await call()
        except TelegramError as e:
            if e.code == 401:
                raise _Refused() from None
            wait = e.retry_after if e.code == 429 and e.retry_after else self.backoff.failed()
            self._set("retrying", describe(e, wait))
            await self.sleep(wait)
            return False, None
        except TelegramUnreachable as e:
            wait = self.backoff.failed()
            self._set("retrying", describe(e, wait))
            await self.sleep(wait)
            return False, None
        self.backoff.reset()
        return True, result

    async def run(self) -> None:
        try:
            while True:
                ok, me = await self._ask(self.api.get_me)
                if ok:
                    self.me = me
                    break
            self._set("running")
            if self.on_ready is not None:
                await self.on_ready()
            offset = self.load_offset()
            while True:
                # Right after a failure a quick poll says at once whether Telegram is back.
                wait = POLL_SECONDS if self.status.state == "running" else 0
                ok, updates = await self._ask(lambda: self.api.get_updates(offset, wait))
                if not ok:
                    continue
                self._set("running")
                try:
                    offset = await self._handle_all(updates, offset)
                except (OSError, StorageError) as e:
                    # The offset could not be written (a full disk): wait, and read the updates again.
                    wait = self.backoff.failed()
                    self._set("retrying", f"The bot's place in Telegram's messages can't be saved ({e}). "
                                          f"Trying again in {wait:g} s.")
                    await self.sleep(wait)
                    offset = self.load_offset()
        except _Refused:
            self._set("failed", self.refused)

    async def _handle_all(self, updates: list, offset: Optional[int]) -> Optional[int]:
        numbered = False
        for update in updates:
            number = update.get("update_id") if isinstance(update, dict) else None
            if isinstance(number, bool) or not isinstance(number, int):
                continue  # an update that cannot be confirmed either
            numbered = True
            if offset is not None and number < offset:
                continue  # already handled before a restart
            try:
                await self.handle(update)
            except asyncio.CancelledError:
                raise
            except Exception as e:  # noqa: BLE001 - one update's fault must not stop the bot
                log.error("telegram %s: an update could not be handled: %s: %s", self.name, type(e).__name__, e)
            offset = number + 1
            self.save_offset(offset)
        if updates and not numbered:
            # Only updates without a number: asking again at once would bring the same ones.
            await self.sleep(self.backoff.failed())
        return offset


class _Refused(Exception):
    pass
