"""The operator bot: one Telegram bot for the whole installation that reaches the people who approve senders.

Its token is the application secret TAMSEL_OPERATOR_BOT_TOKEN and its people the
user ids of the daemon document "operator_bot". It polls while both are set;
"running" and its error are the real state of that poll. The people press
Start with it once (Telegram lets a bot write only to those who did), and it
answers them; everyone else hears nothing.
"""

from __future__ import annotations

import asyncio
import logging
import re
from typing import Optional

import aiohttp

from ..settings import Settings
from ..storage import Storage, StorageError
from .botapi import BotApi, TelegramError, TelegramUnreachable
from .inbound import command_of, parse_update
from .outbox import Sleep
from .poller import Poller

log = logging.getLogger("quord.telegram")

DOC = "operator_bot"
OFFSET_DOC = "operator_bot_offset"
TOKEN = "TAMSEL_OPERATOR_BOT_TOKEN"
TOKEN_RE = re.compile(r"^\d{5,12}:[A-Za-z0-9_-]{30,64}$")
TEST_TEXT = "Tamsel operator bot test message."
BAD_TOKEN = ("The bot token isn't in Telegram's form (the bot's number, a colon, then letters). Copy it again "
             "from @BotFather.")


def user_ids(doc) -> list[int]:
    ids = doc.get("user_ids") if isinstance(doc, dict) else None
    return [i for i in ids if isinstance(i, int) and not isinstance(i, bool)] if isinstance(ids, list) else []


class OperatorBot:
    def __init__(self, storage: Storage, settings: Settings):
        self.storage = storage
        self.settings = settings
        self.sleep: Sleep = asyncio.sleep
        self.poller: Optional[Poller] = None
        self.task: Optional[asyncio.Task] = None
        self.running_with: Optional[tuple[str, tuple[int, ...]]] = None
        self._http: Optional[aiohttp.ClientSession] = None

    def token(self) -> Optional[str]:
        try:
            value = self.storage.get_secret(TOKEN)
        except StorageError:
            value = None
        return value.strip() if value and value.strip() else None

    def people(self) -> list[int]:
        return user_ids(self.storage.read_doc(DOC, {}))

    def _api(self, token: str) -> BotApi:
        if self._http is None or self._http.closed:
            self._http = aiohttp.ClientSession()
        return BotApi(self.settings.telegram_api_base, token, self._http)

    def refresh(self) -> None:
        """Starts, restarts or stops the poll for the token and the people saved now."""
        token, people = self.token(), tuple(self.people())
        wanted = (token, people) if token and people and TOKEN_RE.match(token) else None
        if wanted == self.running_with and (wanted is None or (self.task is not None and not self.task.done())):
            return  # nothing changed, and the poll goes on (one that ended is tried again)
        self._stop()
        self.running_with = wanted
        if wanted is None:
            return
        self.poller = Poller(self._api(token), load_offset=self._load_offset, save_offset=self._save_offset,
                             handle=self._handle, sleep=self.sleep, name="operator bot")
        self.task = asyncio.get_running_loop().create_task(self.poller.run())

    def _stop(self) -> None:
        if self.task is not None:
            self.task.cancel()
        self.task = None
        self.poller = None

    def _load_offset(self) -> Optional[int]:
        doc = self.storage.read_doc(OFFSET_DOC, {})
        offset = doc.get("offset") if isinstance(doc, dict) else None
        return offset if isinstance(offset, int) and not isinstance(offset, bool) else None

    def _save_offset(self, offset: int) -> None:
        self.storage.write_doc(OFFSET_DOC, {"offset": offset})

    async def _handle(self, update: dict) -> None:
        message = parse_update(update)
        if message is None or message.chat_type != "private" or message.sender_id not in self.people():
            return
        me = self.poller.me if self.poller is not None else {}
        if command_of(message, str(me.get("username") or "")) == "start":
            text = "You're set: approval requests from Tamsel's agents will reach you here."
        else:
            text = "This bot only brings you approval requests from Tamsel's agents; answer them in Tamsel."
        try:
            await self.poller.api.send_message(message.chat_id, text)
        except (TelegramError, TelegramUnreachable) as e:
            log.warning("operator bot: could not answer %s: %s", message.sender_id, e)

    def status(self) -> dict:
        token, ids = self.token(), self.people()
        running, error = False, None
        if token and not TOKEN_RE.match(token):
            error = BAD_TOKEN
        elif self.poller is not None:
            running = self.poller.status.state == "running"
            error = self.poller.status.error
        return {"available": True, "user_ids": ids, "token_set": bool(token), "running": running, "error": error}

    async def send_test(self) -> dict:
        """Sends the test message to every person; what Telegram answered for each one that did not get it."""
        token, ids = self.token(), self.people()
        api = self._api(token)
        sent, failed = 0, []
        for user_id in ids:
            try:
                await api.send_message(user_id, TEST_TEXT)
                sent += 1
            except TelegramError as e:
                hint = " (they may not have pressed Start with the bot yet)" if e.code in (400, 403) else ""
                failed.append({"user_id": user_id, "error": f"Telegram refused it: {e.description}{hint}"})
            except TelegramUnreachable as e:
                failed.append({"user_id": user_id, "error": f"Telegram couldn't be reached ({e})"})
        return {"sent": sent, "failed": failed}

    async def close(self) -> None:
        task = self.task
        self._stop()
        if task is not None:
            await asyncio.gather(task, return_exceptions=True)
        if self._http is not None:
            await self._http.close()
            self._http = None
