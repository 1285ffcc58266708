"""Telegram failing, calmly and visibly: a refused token, another reader of the bot, too many requests, the
network gone and back, and updates that make no sense. None of it reaches the agent's desktop chats, and the
token never shows in a log. Also the operator bot, which polls and sends for real."""

import asyncio
import logging

import pytest

from catalog_helpers import wait_for
from helpers import kind, next_frame, run_turn
from quord.telegram.poller import Backoff
from telegram_helpers import LU, TOKEN, Clock, polled, telegram_agent, texts


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG)
    return caplog


def assert_token_not_logged(logs):
    secret = TOKEN.partition(":")[2]
    for record in logs.records:
        shown = record.getMessage() + (record.exc_text or "") + str(record.exc_info or "")
        assert secret not in shown, f"the token is in a log line: {shown}"


def test_waits_after_failures_double_from_one_second_up_to_a_minute():
    backoff = Backoff()
    assert [backoff.failed() for _ in range(9)] == [1, 2, 4, 8, 16, 32, 60, 60, 60]
    backoff.reset()
    assert backoff.failed() == 1


async def _status(daemon, state: str) -> dict:
    async def check():
        _, status = await daemon.get("/agents/ana/telegram", expect=200)
        return status if status["state"] == state else None
    return await wait_for(check)


async def test_a_switch_saved_while_running_waits_for_the_restart(daemon, botapi):
    botapi.add_bot(TOKEN)
    await daemon.post("/agents", {"slug": "ana"}, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    await daemon.put("/agents/ana/secrets/TAMSEL_TELEGRAM_BOT_TOKEN", {"value": TOKEN}, expect=200)
    _, config = await daemon.get("/agents/ana/config", expect=200)
    config["telegram"] = {"enabled": True, "allowed_user_ids": [LU["id"]]}
    _, saved = await daemon.put("/agents/ana/config", config, expect=200)
    assert "telegram.enabled (requires restart)" in saved["reloaded"]["changes"]
    _, status = await daemon.get("/agents/ana/telegram", expect=200)
    assert (status["state"], status["restart_required"]) == ("off", True)
    assert botapi.calls == []
    await daemon.post("/agents/ana/stop", expect=200)
    _, status = await daemon.get("/agents/ana/telegram", expect=200)
    assert (status["state"], status["restart_required"]) == ("stopped", False)
    await daemon.post("/agents/ana/start", expect=200)
    status = await _status(daemon, "running")
    assert (status["bot_username"], status["restart_required"]) == ("tamsel_test_bot", False)


async def test_a_refused_token_stops_the_bot_says_why_and_leaves_the_desktop_alone(daemon, botapi, logs):
    await telegram_agent(daemon, botapi)
    main = await daemon.ws("/agents/ana/chat")
    # The token is revoked at @BotFather while the agent runs.
    botapi.fail(TOKEN, "getUpdates", 401, "Unauthorized")
    botapi.message(TOKEN, "one more")
    status = await _status(daemon, "failed")
    assert "refused the bot token" in status["error"]
    notice = await next_frame(main)
    assert kind(notice) == "AgentLifecycle" and "refused the bot token" in notice["detail"]
    assert kind((await run_turn(main, "still here?"))[-1]) == "TurnCompleted"
    polls = len(polled(botapi))
    botapi.message(TOKEN, "anyone?")
    await run_turn(main, "and again")
    assert len(polled(botapi)) == polls  # stopped: it doesn't keep knocking
    assert_token_not_logged(logs)


async def test_no_token_at_all_says_so(daemon, botapi):
    await daemon.post("/agents", {"slug": "ana"}, expect=200)
    _, config = await daemon.get("/agents/ana/config", expect=200)
    await daemon.put("/agents/ana/config", {**config, "telegram": {}}, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    _, status = await daemon.get("/agents/ana/telegram", expect=200)
    assert status["state"] == "failed" and "no bot token" in status["error"]
    # A token in the agent's .env file is used when nothing else is set.
    (daemon.settings.data_dir / "agents" / "ana" / ".env").write_text(f'export QUOR_TELEGRAM_TOKEN="{TOKEN}"\n')
    botapi.add_bot(TOKEN)
    await daemon.post("/agents/ana/stop", expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    await _status(daemon, "running")


async def test_another_reader_of_the_bot_is_named_and_the_bot_carries_on_when_it_goes(daemon, botapi):
    clock = await telegram_agent(daemon, botapi)
    main = await daemon.ws("/agents/ana/chat")
    clock.gate = asyncio.Event()
    botapi.fail(TOKEN, "getUpdates", 409, "Conflict: terminated by other getUpdates request; make sure that only "
                                          "one bot instance is running", times=3)
    botapi.message(TOKEN, "are you there?")  # ends the waiting poll, so the failures come next
    status = await _status(daemon, "retrying")
    assert "Another program is reading this bot's messages (409 Conflict" in status["error"]
    clock.gate.set()
    await _status(daemon, "running")
    assert clock.waits[:3] == [1, 2, 4]
    details = [(await next_frame(main))["detail"], (await next_frame(main))["detail"]]
    assert "409 Conflict" in details[0] and details[1] == "Telegram is connected again."
    botapi.message(TOKEN, "and now?")
    await botapi.wait_for(lambda: len(texts(botapi, LU["id"])) == 2)


async def test_too_many_requests_waits_as_long_as_telegram_asks(daemon, botapi):
    clock = await telegram_agent(daemon, botapi)
    botapi.fail(TOKEN, "sendMessage", 429, "Too Many Requests: retry after 7", retry_after=7)
    botapi.message(TOKEN, "hello")
    await botapi.wait_for(lambda: texts(botapi, LU["id"]))
    assert 7 in clock.waits and len(texts(botapi, LU["id"])) == 1
    botapi.fail(TOKEN, "getUpdates", 429, "Too Many Requests: retry after 3", retry_after=3)
    botapi.message(TOKEN, "again")
    await botapi.wait_for(lambda: len(texts(botapi, LU["id"])) == 2)
    assert 3 in clock.waits


async def test_the_network_gone_and_back(daemon, botapi, logs):
    clock = await telegram_agent(daemon, botapi)
    await botapi.close()
    await wait_for(lambda: _waited(clock, 4))
    status = await _status(daemon, "retrying")
    assert status["error"].startswith("Can't reach Telegram (") and "Trying again in" in status["error"]
    assert clock.waits[:4] == [1, 2, 4, 8]
    await botapi.start()
    botapi.message(TOKEN, "back online?")
    await botapi.wait_for(lambda: texts(botapi, LU["id"]))
    await _status(daemon, "running")
    assert_token_not_logged(logs)


async def _waited(clock: Clock, count: int) -> bool:
    return len(clock.waits) >= count


@pytest.mark.parametrize("update", [
    {"update_id": "x", "message": {"text": "no number"}},
    {"message": {"text": "no update id"}},
    {"edited_message": {"message_id": 1, "chat": {"id": 4242, "type": "private"}, "text": "edited"}},
    {"poll": {"id": "1"}},
    {"message": {"message_id": 1, "chat": {"id": "4242", "type": "private"}, "from": {"id": 4242}, "text": "x"}},
    {"message": {"message_id": 1, "chat": {"id": 4242, "type": "private"},
                 "from": {"id": 4242, "is_bot": True, "first_name": "Bot"}, "text": "from a bot"}},
    {"message": {"message_id": 1, "chat": {"id": 4242, "type": "private"},
                 "from": {"id": 4242, "is_bot": False}, "text": "x" * 200_000}},
    {"message": None},
    [],
])
async def test_updates_that_make_no_sense_are_passed_over_without_an_answer(daemon, botapi, update):
    await telegram_agent(daemon, botapi)
    if isinstance(update, dict) and "message" in update and isinstance(update["message"], dict) \
            and update["message"].get("text", "").startswith("xxx"):
        # An enormous message from someone allowed is read (cut) and answered once; it fails nothing.
        botapi.push(TOKEN, update)
        await botapi.wait_for(lambda: texts(botapi, LU["id"]))
        return
    botapi.push(TOKEN, update) if isinstance(update, dict) else botapi.bots[TOKEN].updates.append(update)
    botapi.message(TOKEN, "and a real one")
    await botapi.wait_for(lambda: texts(botapi, LU["id"]))
    assert len(texts(botapi, LU["id"])) == 1 and "and a real one" in texts(botapi, LU["id"])[0]
    _, status = await daemon.get("/agents/ana/telegram", expect=200)
    assert status["state"] == "running"


# -- the operator bot ---------------------------------------------------------------------------------

async def test_the_operator_bot_polls_and_sends_for_real(daemon, botapi, logs):
    operator = daemon.app["quord.operator_bot"]
    operator.sleep = Clock().sleep
    _, bot = await daemon.get("/operator-bot", expect=200)
    assert bot == {"available": True, "user_ids": [], "token_set": False, "running": False, "error": None}
    await daemon.put("/secrets/TAMSEL_OPERATOR_BOT_TOKEN", {"value": "not a token"}, expect=200)
    _, bot = await daemon.put("/operator-bot", {"user_ids": [123, "456", 123]}, expect=200)
    assert bot["user_ids"] == [123, 456] and bot["running"] is False and "Telegram's form" in bot["error"]
    await daemon.post("/operator-bot/test", expect=409)
    status, reply = await daemon.put("/operator-bot", {"user_ids": ["12a"]})
    assert status == 422 and "isn't a Telegram user ID" in reply["detail"]

    # A token Telegram doesn't know: the poll stops with the reason.
    await daemon.put("/secrets/TAMSEL_OPERATOR_BOT_TOKEN", {"value": TOKEN}, expect=200)

    async def settled():
        _, now = await daemon.get("/operator-bot", expect=200)
        return now if now["running"] or now["error"] else None
    bot = await wait_for(settled)
    assert bot["running"] is False and "refused the bot token" in bot["error"]

    botapi.add_bot(TOKEN, "tamsel_operator_bot")
    botapi.unknown_chats.add(456)
    await daemon.put("/secrets/TAMSEL_OPERATOR_BOT_TOKEN", {"value": TOKEN}, expect=200)
    bot = await wait_for(settled)
    assert (bot["running"], bot["error"], bot["token_set"]) == (True, None, True)
    _, sent = await daemon.post("/operator-bot/test", expect=200)
    assert sent["sent"] == 1 and [f["user_id"] for f in sent["failed"]] == [456]
    assert "chat not found" in sent["failed"][0]["error"]
    assert [p["chat_id"] for p in botapi.sent(TOKEN, refused=True)] == [123, 456]
    # The people press Start once; only they are answered.
    botapi.message(TOKEN, "/start", sender={"id": 123, "is_bot": False, "first_name": "Op"})
    botapi.message(TOKEN, "/start", sender={"id": 999, "is_bot": False, "first_name": "Stranger"})
    await botapi.wait_for(lambda: len(botapi.sent(TOKEN, chat_id=123)) == 2)
    assert "You're set" in botapi.sent(TOKEN, chat_id=123)[-1]["text"] and botapi.sent(TOKEN, chat_id=999) == []
    # Without its token the bot stops.
    await daemon.delete("/secrets/TAMSEL_OPERATOR_BOT_TOKEN", expect=200)
    _, bot = await daemon.get("/operator-bot", expect=200)
    assert (bot["running"], bot["token_set"]) == (False, False)
    assert polled(botapi)
    assert_token_not_logged(logs)
