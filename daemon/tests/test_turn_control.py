"""Stopping, steering, the latest turn and history paging."""

import asyncio
import threading
import time

import pytest

from helpers import frames_until, kind, make_agent, run_turn, send, turn_end


async def _slow_turn(daemon, ws, session_slug=None):
    await send(ws, "demo slow", session_slug=session_slug)
    started = (await frames_until(ws, lambda f: kind(f) == "TextDelta"))
    return next(f for f in started if kind(f) == "TurnStarted")["turn_id"]


async def test_cancel_turn_stops_and_keeps_the_partial_reply(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    turn_id = await _slow_turn(daemon, ws)
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    main = next(s for s in sessions if s["slug"] == "main")
    assert main["running"]["turn_id"] == turn_id and main["running"]["preview"] == "demo slow"
    _, agents = await daemon.get("/agents", expect=200)
    assert agents[0]["busy"] is True
    # While it runs there is no result yet.
    status, _ = await daemon.get(f"/agents/ana/turns/latest?turn_id={turn_id}")
    assert status == 204
    _, reply = await daemon.post("/agents/ana/cancel-turn", {"turn_id": turn_id, "session_slug": "main"},
                                 expect=200)
    assert reply["cancelled"] == 1
    frames = await frames_until(ws, turn_end)
    assert kind(frames[-1]) == "TurnCancelled" and frames[-1]["session_slug"] == "main"
    _, latest = await daemon.get("/agents/ana/turns/latest?session_slug=main", expect=200)
    assert latest["turn_id"] == turn_id and latest["result"]["event_type"] == "TurnCancelled"
    _, chats = await daemon.get("/agents/ana/chats", expect=200)
    _, history = await daemon.get(f"/agents/ana/lcm/conversations/{chats[0]['conversation_id']}/messages",
                                  expect=200)
    assert [m["role"] for m in history] == ["user", "assistant"]
    assert history[1]["content"] and "Here is a long answer".startswith(history[1]["content"].strip())
    # A cancel with no body and nothing running is harmless.
    async with daemon.client.post("/agents/ana/cancel-turn") as resp:
        assert resp.status == 200 and (await resp.json())["cancelled"] == 0


async def test_stop_command_cancels_the_running_turn(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await _slow_turn(daemon, ws)
    await send(ws, "/stop")
    frames = await frames_until(ws, lambda f: kind(f) == "TurnCancelled")
    frames = await frames_until(ws, turn_end)
    assert frames[-1]["response"] == "Stopped the current run."


async def test_a_cancelled_turn_tells_its_engine(daemon, monkeypatch):
    """Work an engine does outside the event loop (a thread here) learns of the stop from the turn."""
    from quord.engines import demo

    stopped = threading.Event()

    def work(turn):
        deadline = time.monotonic() + 5
        while not turn.cancelled and time.monotonic() < deadline:
            time.sleep(0.005)
        if turn.cancelled:
            stopped.set()

    async def threaded(self, turn, _match):
        await turn.text("working")
        await asyncio.to_thread(work, turn)

    monkeypatch.setattr(demo.DemoEngine, "_do_tools", threaded)
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await send(ws, "demo tools")
    await frames_until(ws, lambda f: kind(f) == "TextDelta")
    assert not stopped.is_set()
    await daemon.post("/agents/ana/cancel-turn", {"session_slug": "main"}, expect=200)
    assert kind((await frames_until(ws, turn_end))[-1]) == "TurnCancelled"
    assert await asyncio.get_running_loop().run_in_executor(None, stopped.wait, 5)


async def test_steer_is_read_at_the_next_step(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    turn_id = await _slow_turn(daemon, ws)
    _, reply = await daemon.post("/agents/ana/steer", {"steer_id": "s-1", "message": "mention tea",
                                                       "session_slug": "main"}, expect=200)
    assert reply["outcome"] == "offered"
    # A retried request with the same id is not taken twice.
    _, again = await daemon.post("/agents/ana/steer", {"steer_id": "s-1", "message": "mention tea"}, expect=200)
    assert again["outcome"] == "offered"
    frames = await frames_until(ws, lambda f: kind(f) == "TurnSteered")
    assert frames[-1]["steer_id"] == "s-1" and frames[-1]["turn_id"] == turn_id
    frames = await frames_until(ws, lambda f: kind(f) == "TextDelta")
    await daemon.post("/agents/ana/cancel-turn", {"session_slug": "main"}, expect=200)
    frames = await frames_until(ws, turn_end)
    assert "TurnSteered" not in [kind(f) for f in frames]
    _, chats = await daemon.get("/agents/ana/chats", expect=200)
    _, history = await daemon.get(f"/agents/ana/lcm/conversations/{chats[0]['conversation_id']}/messages",
                                  expect=200)
    assert [m["content"] for m in history if m["role"] == "user"] == ["demo slow", "mention tea"]
    assert "mention tea" in history[-1]["content"]


async def test_interrupt_cuts_the_step_short(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await _slow_turn(daemon, ws)
    await daemon.post("/agents/ana/steer", {"steer_id": "s-2", "message": "stop and list", "session_slug": "main",
                                            "mode": "interrupt"}, expect=200)
    frames = await frames_until(ws, turn_end, timeout=10)
    assert "TurnSteered" in [kind(f) for f in frames] and kind(frames[-1]) == "TurnCompleted"
    assert "stop and list" in frames[-1]["response"]
    assert "Thank you for reading" not in frames[-1]["response"]


async def test_long_command_works_quietly_until_done_or_interrupted(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo long 1")
    tools = [f for f in frames if kind(f) in ("ToolCall", "ToolResult")]
    assert [kind(f) for f in tools] == ["ToolCall", "ToolResult"] and not tools[1].get("is_error")
    assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"].endswith("The checks passed.")

    await send(ws, "demo long 600")
    await frames_until(ws, lambda f: kind(f) == "ToolCall")
    _, agents = await daemon.get("/agents", expect=200)
    assert agents[0]["busy"] is True
    await daemon.post("/agents/ana/steer", {"steer_id": "s-long", "message": "stop and list", "session_slug": "main",
                                            "mode": "interrupt"}, expect=200)
    frames = await frames_until(ws, turn_end, timeout=10)
    result = next(f for f in frames if kind(f) == "ToolResult")
    assert result.get("is_error") and kind(frames[-1]) == "TurnCompleted"
    assert "stop and list" in frames[-1]["response"] and "The checks passed" not in frames[-1]["response"]


async def test_steer_left_for_a_new_turn(daemon, monkeypatch):
    from quord.engines import demo

    gate = asyncio.Event()

    async def busy(self, turn, _match):
        await turn.text("working without steps")
        await gate.wait()  # no step boundary: a steer cannot be read

    monkeypatch.setattr(demo.DemoEngine, "_do_tools", busy)
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await send(ws, "demo tools")
    await frames_until(ws, lambda f: kind(f) == "TextDelta")
    _, reply = await daemon.post("/agents/ana/steer", {"steer_id": "s-3", "message": "then this"}, expect=200)
    assert reply["outcome"] == "offered"
    gate.set()
    frames = await frames_until(ws, lambda f: kind(f) == "TurnSteerLeft")
    assert frames[-1]["steer_id"] == "s-3"
    assert "TurnCompleted" in [kind(f) for f in frames]
    # The left message starts a turn of its own.
    frames = await frames_until(ws, turn_end)
    assert kind(frames[0]) == "TurnStarted" and "then this" in frames[-1]["response"]


async def test_steer_without_a_turn(daemon):
    await make_agent(daemon)
    _, reply = await daemon.post("/agents/ana/steer", {"steer_id": "s-4", "message": "hi"}, expect=200)
    assert reply["outcome"] == "no_turn"


async def test_messages_during_a_turn_queue_behind_it(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await send(ws, "first")
    await send(ws, "second")
    first = await frames_until(ws, turn_end)
    second = await frames_until(ws, turn_end)
    assert "first" in first[-1]["response"] and "second" in second[-1]["response"]
    assert first[-1]["turn_id"] != second[-1]["turn_id"]


async def test_latest_turn_answers(daemon):
    await make_agent(daemon)
    status, _ = await daemon.get("/agents/ana/turns/latest")
    assert status == 204
    status, _ = await daemon.get("/agents/ana/turns/latest?turn_id=turn-unknown")
    assert status == 404
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "hello")
    final = frames[-1]
    _, latest = await daemon.get("/agents/ana/turns/latest?session_slug=main&channel=desktop", expect=200)
    assert latest["turn_id"] == final["turn_id"]
    assert latest["result"]["type"] == "turn_result" and latest["result"]["response"] == final["response"]
    _, by_id = await daemon.get(f"/agents/ana/turns/latest?turn_id={final['turn_id']}", expect=200)
    assert by_id["result"]["tool_text_at"] == final["tool_text_at"]
    status, _ = await daemon.get("/agents/ana/turns/latest?conversation_id=c-other")
    assert status == 204


async def test_history_paging(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "message 0")
    _, chats = await daemon.get("/agents/ana/chats", expect=200)
    # 258 more stored messages: the history spans more than one stored chunk.
    conv = chats[0]["conversation_id"]
    daemon.storage.append_messages("ana", conv, [
        {"message_id": f"m-{seq}", "seq": seq, "role": "user" if seq % 2 else "assistant",
         "content": f"message {seq}", "created_at": "2025-01-01T00:00:00.000Z"} for seq in range(3, 261)])
    base = f"/agents/ana/lcm/conversations/{chats[0]['conversation_id']}/messages"
    _, latest = await daemon.get(base + "?latest=true&limit=100&include_tools=true", expect=200)
    assert [m["seq"] for m in latest] == list(range(161, 261))
    assert all("tools" in m for m in latest)
    _, earlier = await daemon.get(base + "?before_seq=161&limit=100", expect=200)
    assert [m["seq"] for m in earlier] == list(range(61, 161)) and "tools" not in earlier[0]
    _, first = await daemon.get(base + "?limit=5", expect=200)
    assert [m["seq"] for m in first] == [1, 2, 3, 4, 5] and first[0]["content"] == "message 0"
    _, after = await daemon.get(base + "?after_seq=258", expect=200)
    assert [m["seq"] for m in after] == [259, 260]
    _, none = await daemon.get(base + "?after_seq=260", expect=200)
    assert none == []
    for field in ("message_id", "seq", "role", "content", "created_at"):
        assert field in latest[0]
    # The history survives a restart of the daemon (it is read back from disk).
    daemon.storage._history_cache.clear()
    _, again = await daemon.get(base + "?latest=true&limit=100", expect=200)
    assert [m["message_id"] for m in again] == [m["message_id"] for m in latest]
    status, _ = await daemon.get("/agents/ana/lcm/conversations/c-missing/messages")
    assert status == 404


async def test_busy_agent_shows_in_the_roster_and_completion_counts(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    _, before = await daemon.get("/agents", expect=200)
    await run_turn(ws, "one")
    _, after = await daemon.get("/agents", expect=200)
    assert after[0]["completion_seq"] == before[0]["completion_seq"] + 1
    assert after[0]["busy"] is False


async def test_run_prompt_answers_with_its_own_turn(daemon):
    await make_agent(daemon)
    first = asyncio.ensure_future(daemon.runtime.run_prompt("ana", "cron-brief", "first one", "cron"))
    second = asyncio.ensure_future(daemon.runtime.run_prompt("ana", "cron-brief", "second one", "cron"))
    one, two = await first, await second
    assert one["type"] == two["type"] == "turn_result" and one["channel"] == "cron"
    assert "first one" in one["response"] and "second one" in two["response"]
    assert one["turn_id"] != two["turn_id"]


async def test_run_prompt_settles_when_the_agent_stops(daemon):
    from quord.http import ApiFailure

    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat?session_slug=cron-long")
    running = asyncio.ensure_future(daemon.runtime.run_prompt("ana", "cron-long", "demo slow", "cron"))
    queued = asyncio.ensure_future(daemon.runtime.run_prompt("ana", "cron-long", "then this", "cron"))
    await frames_until(ws, lambda f: kind(f) == "TextDelta")
    await daemon.post("/agents/ana/stop", expect=200)
    cut, dropped = await running, await queued
    assert cut["event_type"] == dropped["event_type"] == "TurnCancelled"
    assert cut["turn_id"] and "turn_id" not in dropped
    with pytest.raises(ApiFailure) as refused:
        await daemon.runtime.run_prompt("ana", "cron-long", "anyone?", "cron")
    assert refused.value.status == 409
