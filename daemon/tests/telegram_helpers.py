"""Helpers of the Telegram tests: an agent with its bot on the fake Bot API, and a clock for the bots' waits."""

from __future__ import annotations

import asyncio

TOKEN = "123456789:AAH" + "x" * 32
LU = {"id": 4242, "is_bot": False, "first_name": "Lu", "last_name": "Chen", "username": "lu"}
SAM = {"id": 5151, "is_bot": False, "first_name": "Sam"}
GROUP = {"id": -1001234567890, "type": "supergroup", "title": "Plant club"}
QUIET = {"id": -1009999, "type": "group", "title": "Neighbours"}


class Clock:
    """Stands in for the bots' waits (backoff, "retry after"): each wait is recorded and over at once."""

    def __init__(self) -> None:
        self.waits: list[float] = []
        # While set and not open, waits last until it opens (to look at the bot while it waits).
        self.gate: asyncio.Event | None = None

    async def sleep(self, seconds: float) -> None:
        self.waits.append(seconds)
        if self.gate is not None:
            await self.gate.wait()
        await asyncio.sleep(0.005)


def polled(botapi, token: str = TOKEN) -> list[dict]:
    return botapi.sent(token, "getUpdates", refused=True)


async def telegram_agent(daemon, botapi, slug: str = "ana", *, clock: Clock | None = None, token: str = TOKEN,
                         **telegram) -> Clock:
    """An agent with Telegram on for Lu (and whatever ``telegram`` adds), its token saved, started and polling."""
    clock = clock or Clock()
    daemon.app["quord.telegram"].sleep = clock.sleep
    if token not in botapi.bots:
        botapi.add_bot(token)
    await daemon.post("/agents", {"slug": slug}, expect=200)
    _, config = await daemon.get(f"/agents/{slug}/config", expect=200)
    config["telegram"] = {"enabled": True, "allowed_user_ids": [LU["id"]], **telegram}
    await daemon.put(f"/agents/{slug}/config", config, expect=200)
    await daemon.put(f"/agents/{slug}/secrets/TAMSEL_TELEGRAM_BOT_TOKEN", {"value": token}, expect=200)
    await daemon.post(f"/agents/{slug}/start", expect=200)
    await botapi.wait_for(lambda: polled(botapi, token))
    return clock


def texts(botapi, chat_id: int, token: str = TOKEN) -> list[str]:
    return [p["text"] for p in botapi.sent(token, "sendMessage", chat_id)]
