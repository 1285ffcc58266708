"""The agents' Telegram bots: one per running agent with Telegram on and a token, started and stopped with it.

It watches the runtime: an agent that starts gets its bot (when its settings
say so), one that stops or goes away loses it, and every session frame is
handed to the agent's bot, which decides what Telegram hears of it. It is also
the runtime's way to the person's home chat (``deliver_home``) and to the chats
of Telegram turns for the files agents send (``deliver_file``).
"""

from __future__ import annotations

import asyncio
import hashlib
import logging
from typing import Optional

import aiohttp

from ..runtime import Runtime
from ..settings import Settings
from ..storage import Storage
from ..telegram_config import bot_token, read_telegram
from ..turn_model import DeliveryFailed, OutgoingFile
from ..voice import VoiceServices
from .botapi import BotApi
from .bot import AgentBot
from .outbox import Sleep

log = logging.getLogger("quord.telegram")

NO_TOKEN = ("Telegram is on, but there is no bot token. Paste the token from @BotFather under Bot token and "
            "restart the agent.")


def _fingerprint(token: Optional[str]) -> Optional[str]:
    return hashlib.sha256(token.encode()).hexdigest() if token else None


class TelegramChannels:
    def __init__(self, runtime: Runtime, storage: Storage, settings: Settings):
        self.runtime = runtime
        self.storage = storage
        self.settings = settings
        self.bots: dict[str, AgentBot] = {}
        # What each running agent's bot started with: (enabled, token fingerprint, home chat).
        self.started_with: dict[str, tuple] = {}
        self.problems: dict[str, str] = {}
        self.stopping: set[asyncio.Task] = set()
        # Every wait of a bot (backoff, "retry after") goes through here: tests put a clock of their own in.
        self.sleep: Sleep = asyncio.sleep
        self._http: Optional[aiohttp.ClientSession] = None
        self.voice = VoiceServices(self.http, settings)
        runtime.observe(self)
        runtime.watch_runs(self)
        runtime.offer_home_delivery(self)
        runtime.offer_file_delivery(self)

    def http(self) -> aiohttp.ClientSession:
        if self._http is None or self._http.closed:
            self._http = aiohttp.ClientSession()
        return self._http

    def _wanted(self, slug: str) -> tuple[tuple, Optional[str]]:
        config, _ = self.storage.read_config(slug)
        settings = read_telegram(config)
        token = bot_token(self.storage, slug, config) if settings.enabled else None
        return (settings.enabled, _fingerprint(token), settings.main_chat_id), token

    # -- the runtime's news ---------------------------------------------------------------------

    def agent_started(self, slug: str) -> None:
        self._drop(slug)
        wanted, token = self._wanted(slug)
        self.started_with[slug] = wanted
        enabled = wanted[0]
        if not enabled:
            return
        if token is None:
            self.problems[slug] = NO_TOKEN
            return
        config, _ = self.storage.read_config(slug)
        bot = AgentBot(slug, self.runtime, self.storage, BotApi(self.settings.telegram_api_base, token, self.http()),
                       read_telegram(config), sleep=self.sleep, max_upload=self.settings.max_upload_bytes,
                       voice=self.voice)
        self.bots[slug] = bot
        bot.start()

    def agent_stopped(self, slug: str) -> None:
        self._drop(slug)
        self.started_with.pop(slug, None)

    def agent_removed(self, agent_slug: str) -> None:
        self.agent_stopped(agent_slug)

    def session_frame(self, agent_slug: str, session_slug: str, frame: dict) -> None:
        bot = self.bots.get(agent_slug)
        if bot is not None:
            try:
                bot.session_frame(session_slug, frame)
            except Exception as e:  # noqa: BLE001 - Telegram's side must never disturb the agent's turn
                log.error("telegram %s: a frame could not be passed on: %s: %s", agent_slug, type(e).__name__, e)

    def _drop(self, slug: str) -> None:
        self.problems.pop(slug, None)
        bot = self.bots.pop(slug, None)
        if bot is not None:
            task = asyncio.get_running_loop().create_task(bot.stop())
            self.stopping.add(task)
            task.add_done_callback(self.stopping.discard)

    # -- what others ask ---------------------------------------------------------------------------

    async def deliver_home(self, slug: str, text: str) -> bool:
        bot = self.bots.get(slug)
        return await bot.deliver_home(text) if bot is not None else False

    def takes_files(self, slug: str, session_slug: str, channel: str) -> bool:
        bot = self.bots.get(slug)
        return bot is not None and bot.takes_files(session_slug, channel)

    async def deliver_file(self, slug: str, session_slug: str, file: OutgoingFile) -> str:
        bot = self.bots.get(slug)
        if bot is None:
            raise DeliveryFailed("the agent's Telegram bot isn't running, so the file was not sent.")
        return await bot.deliver_file(session_slug, file)

    def status(self, slug: str) -> dict:
        """The bot's state for the Channels tab: off, stopped (the agent is), starting, running, retrying, failed."""
        wanted, _token = self._wanted(slug)
        running = self.runtime.is_running(slug)
        started = self.started_with.get(slug)
        reply = {"state": "off", "error": None, "bot_username": None,
                 "restart_required": running and started is not None and started != wanted}
        bot = self.bots.get(slug)
        if bot is not None:
            reply.update(state=bot.status.state, error=bot.status.error, bot_username=bot.status.username)
        elif running and slug in self.problems:
            reply.update(state="failed", error=self.problems[slug])
        elif wanted[0]:
            reply["state"] = "stopped" if not running else "off"
        return reply

    async def close(self) -> None:
        for slug in list(self.bots):
            self._drop(slug)
        if self.stopping:
            await asyncio.gather(*list(self.stopping), return_exceptions=True)
        if self._http is not None:
            await self._http.close()
            self._http = None
