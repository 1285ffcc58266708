"""A chat turn per family of frames, on the demo engine."""

import asyncio
import json

import pytest

from helpers import frames_until, kind, make_agent, next_frame, run_turn, send, turn_end


def kinds(frames):
    return [kind(f) for f in frames]


def in_order(seq, wanted):
    it = iter(seq)
    return all(any(x == w for x in it) for w in wanted)


FAMILIES = [
    # trigger, frames that must appear in this order, the frame that ends the turn
    ("hello there", ["TurnStarted", "SystemInfo", "TextDelta", "TextBlock", "BridgeCompleted"], "TurnCompleted"),
    ("demo tools", ["TurnStarted", "TextDelta", "ToolCall", "ToolResult", "ToolCall", "ToolResult"], "TurnCompleted"),
    ("demo context", ["ContextInjected", "ContextInjected", "TextDelta"], "TurnCompleted"),
    ("demo plan", ["ToolCall", "ToolResult", "ToolCall", "ToolCall", "TextDelta", "ToolResult"], "TurnCompleted"),
    ("demo retry", ["ModelRetrying", "ModelRetrying", "TextDelta"], "TurnCompleted"),
    ("demo fallback", ["AuthFallbackEngaged", "TextDelta"], "TurnCompleted"),
    ("demo nokey", ["LimitFallbackUnavailable"], "TurnCompleted"),
    ("demo answered", ["TextDelta", "TurnAnswered", "ToolCall", "ToolResult"], "TurnCompleted"),
    ("demo fail", ["TurnStarted", "TextDelta"], "TurnFailed"),
    ("demo error", ["TurnStarted"], "error"),
    ("demo bridge", ["TurnStarted", "BridgeError"], "TurnFailed"),
]


@pytest.mark.parametrize("message,expected,end", FAMILIES, ids=[f[0] for f in FAMILIES])
async def test_frame_families(daemon, message, expected, end):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat?session_slug=main")
    frames = await run_turn(ws, message)
    assert in_order(kinds(frames), expected), kinds(frames)
    assert kind(frames[-1]) == end
    turn_ids = {f.get("turn_id") for f in frames if f.get("turn_id")}
    assert len(turn_ids) == 1, "every frame of one turn carries the same turn id"
    # Every frame that concerns the session names it, tool frames included.
    assert all(f.get("session_slug") == "main" for f in frames), [f for f in frames if f.get("session_slug") != "main"]
    if end == "TurnCompleted":
        final = frames[-1]
        streamed = "".join(f["text"] for f in frames if kind(f) == "TextDelta" and not f.get("sidechain"))
        assert final["response"] == streamed
        assert final["channel"] == "desktop" and final["conversation_id"]
    if end == "TurnFailed":
        assert "conversation_id" not in frames[-1], "a desktop failure is shown in the chat"
    await ws.close()


async def test_tool_text_offsets_count_code_points(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    # The demo's plan trigger writes text before and between tool calls.
    frames = await run_turn(ws, "demo tools")
    final = frames[-1]
    response = final["response"]
    text_so_far = ""
    for f in frames:
        if kind(f) == "TextDelta":
            text_so_far += f["text"]
        if kind(f) == "ToolCall" and not f.get("parent_tool_use_id"):
            assert final["tool_text_at"][f["tool_use_id"]] == len(text_so_far)
    assert response == text_so_far


async def test_sub_agent_calls_link_to_their_parent(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo plan")
    calls = {f["tool_use_id"]: f for f in frames if kind(f) == "ToolCall"}
    task = next(f for f in calls.values() if f["tool_name"] == "Task")
    children = [f for f in calls.values() if f.get("parent_tool_use_id") == task["tool_use_id"]]
    assert {c["tool_name"] for c in children} == {"Glob", "Read"}
    assert any(f.get("sidechain") for f in frames if kind(f) == "TextDelta")
    assert all(c["tool_use_id"] not in frames[-1]["tool_text_at"] for c in children)
    results = {f["tool_use_id"] for f in frames if kind(f) == "ToolResult"}
    assert set(calls) <= results, "every call ends"


async def test_unicode_offsets_are_code_points(daemon, monkeypatch):
    from quord.engines import demo

    async def emoji_tools(self, turn, _match):
        await turn.text("😀 é ")
        call = await turn.tool_call("Read", {"file_path": "x"})
        await turn.tool_result(call)
        await turn.text("done")

    monkeypatch.setattr(demo.DemoEngine, "_do_tools", emoji_tools)
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo tools")
    (offset,) = frames[-1]["tool_text_at"].values()
    assert offset == 4  # "😀", " ", "é", " ": four code points (five UTF-16 units)


async def test_permission_request_waits_for_the_decision(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await send(ws, "demo permission")
    frames = await frames_until(ws, lambda f: kind(f) == "PermissionRequest")
    request = frames[-1]
    assert request["tool_name"] == "Bash" and request["input_summary"] == "ls -la notes"
    assert request["tool_input"]["command"] == "ls -la notes" and request["turn_id"] and request["timestamp"]
    _, agents = await daemon.get("/agents", expect=200)
    assert agents[0]["has_pending_permission"] is True
    # A second page connecting now is asked again.
    ws2 = await daemon.ws("/agents/ana/chat")
    again = await next_frame(ws2)
    assert kind(again) == "PermissionRequest" and again["tool_use_id"] == request["tool_use_id"]
    await daemon.post(f"/agents/ana/permissions/{request['tool_use_id']}", {"decision": "allow", "scope": "once"},
                      expect=200)
    rest = await frames_until(ws, turn_end)
    assert in_order(kinds(rest), ["PermissionResolved", "ToolResult", "TurnCompleted"])
    result = next(f for f in rest if kind(f) == "ToolResult")
    assert result["is_error"] is False
    # The question is settled: deciding again finds nothing.
    status, _ = await daemon.post(f"/agents/ana/permissions/{request['tool_use_id']}", {"decision": "deny"})
    assert status == 404
    _, page = await daemon.get("/agents/ana/permission-decisions", expect=200)
    assert page["decisions"][0]["decision"] == "allow" and page["decisions"][0]["basis"] == "person"


async def test_denied_permission_and_session_allow(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await send(ws, "demo permission")
    request = (await frames_until(ws, lambda f: kind(f) == "PermissionRequest"))[-1]
    await daemon.post(f"/agents/ana/permissions/{request['tool_use_id']}", {"decision": "deny", "scope": "once"},
                      expect=200)
    rest = await frames_until(ws, turn_end)
    assert next(f for f in rest if kind(f) == "ToolResult")["is_error"] is True
    # Allow for the session: the next identical request in this chat is not asked.
    await send(ws, "demo permission")
    request = (await frames_until(ws, lambda f: kind(f) == "PermissionRequest"))[-1]
    await daemon.post(f"/agents/ana/permissions/{request['tool_use_id']}", {"decision": "allow", "scope": "session"},
                      expect=200)
    await frames_until(ws, turn_end)
    frames = await run_turn(ws, "demo permission")
    assert "PermissionRequest" not in kinds(frames)
    _, page = await daemon.get("/agents/ana/permission-decisions?limit=2", expect=200)
    assert [d["basis"] for d in page["decisions"]] == ["session_allow", "person"]
    assert page["decisions"][0]["granted_by"] == page["decisions"][1]["id"]
    assert page["next"] == f"{page['decisions'][1]['id']}@{page['decisions'][1]['at']}"
    _, denied = await daemon.get("/agents/ana/permission-decisions?show=denied", expect=200)
    assert [d["decision"] for d in denied["decisions"]] == ["deny"] and denied["next"] is None


async def test_posture_decides_without_asking(daemon):
    await make_agent(daemon)
    await daemon.put("/agents/ana/permission", {"permission_mode": "bypassPermissions"}, expect=200)
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo permission")
    assert "PermissionRequest" not in kinds(frames)
    await daemon.put("/agents/ana/permission", {"permission_mode": "plan"}, expect=200)
    frames = await run_turn(ws, "demo permission")
    assert "PermissionRequest" not in kinds(frames)
    assert next(f for f in frames if kind(f) == "ToolResult")["is_error"] is True


@pytest.mark.parametrize("decision,expected", [("allow", "LimitFallbackEngaged"), ("deny", "SessionLimitReached")])
async def test_plan_limit_question(daemon, decision, expected):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await send(ws, "demo limit")
    question = (await frames_until(ws, lambda f: kind(f) == "LimitFallbackRequest"))[-1]
    assert question["request_id"] and question["reset_hint"] and question["message"]
    await daemon.post(f"/agents/ana/permissions/{question['request_id']}", {"decision": decision, "scope": "once"},
                      expect=200)
    rest = await frames_until(ws, turn_end)
    assert expected in kinds(rest) and kind(rest[-1]) == "TurnCompleted"
    # Plan-limit answers are not tool approvals.
    _, page = await daemon.get("/agents/ana/permission-decisions", expect=200)
    assert page["decisions"] == []


async def test_background_task_reaches_the_main_chat(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo background")
    lifecycle = next(f for f in frames if kind(f) == "AgentLifecycle")
    assert lifecycle["detail"].startswith("Background task done:") and lifecycle["session_slug"] == "main"


async def test_desk_chat_frames_stay_in_their_session(daemon):
    await make_agent(daemon)
    main = await daemon.ws("/agents/ana/chat")
    desk = await daemon.ws("/agents/ana/chat?session_slug=desk-0123456789ab")
    frames = await run_turn(desk, "hello desk", session_slug="desk-0123456789ab")
    assert all(f["session_slug"] == "desk-0123456789ab" for f in frames)
    # Nothing of that turn reached the main chat's socket.
    with pytest.raises(asyncio.TimeoutError):
        await main.receive(timeout=0.3)
    _, chats = await daemon.get("/agents/ana/chats", expect=200)
    desk_row = next(c for c in chats if c["session_slug"] == "desk-0123456789ab")
    assert desk_row["live"] and not desk_row["home"] and desk_row["title"] == "hello desk"


async def test_not_running_agent_closes_with_4004(daemon):
    await make_agent(daemon, start=False)
    ws = await daemon.ws("/agents/ana/chat")
    msg = await ws.receive(timeout=5)
    assert ws.close_code == 4004
    _, status = await daemon.get("/agents/ana/status", expect=200)
    assert status["status"] == "stopped"
    ws = await daemon.ws("/agents/nobody/chat")
    await ws.receive(timeout=5)
    assert ws.close_code == 4004
    # Stopping a running agent closes its sockets with the same code.
    await daemon.post("/agents/ana/start", expect=200)
    ws = await daemon.ws("/agents/ana/chat")
    await daemon.post("/agents/ana/stop", expect=200)
    await ws.receive(timeout=5)
    assert ws.close_code == 4004
    del msg


async def test_bad_frames_get_an_error_frame_and_the_socket_stays(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    for raw in ["not json", json.dumps([1, 2]), json.dumps({"message": 5}),
                json.dumps({"message": "hi", "attachments": [{"inbox": "../../auth/quord_token.json"}]}),
                json.dumps({"message": "hi", "session_slug": "../x"}),
                '{"message": "hi", "attachments": ' + "[" * 5000 + "]" * 5000 + "}",
                '{"message": "hi \\ud800 there"}', '{"message": "x", "n": NaN}']:
        await ws.send_str(raw)
        frame = await next_frame(ws)
        assert frame["type"] == "error" and frame["message"]
    frames = await run_turn(ws, "still here?")
    assert kind(frames[-1]) == "TurnCompleted"
    frames = await run_turn(ws, "and now?")
    assert kind(frames[-1]) == "TurnCompleted"


async def test_a_reply_with_a_lone_surrogate_is_stored_and_the_conversation_goes_on(daemon, monkeypatch):
    """A model may stream a lone surrogate; the history stores it as U+FFFD instead of failing every turn."""
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "hello")
    _, chats = await daemon.get("/agents/ana/chats", expect=200)
    conversation = chats[0]["conversation_id"] if "conversation_id" in chats[0] else chats[0]["id"]
    last = daemon.storage.load_messages("ana", conversation)[-1]
    daemon.storage.append_messages("ana", conversation, [{**last, "seq": last["seq"] + 1,
                                                           "content": "odd \ud800 reply"}])
    for message in ("are you there?", "and now?"):
        assert kind((await run_turn(ws, message))[-1]) == "TurnCompleted"
    daemon.storage._history_cache.clear()
    stored = [m["content"] for m in daemon.storage.load_messages("ana", conversation)]
    assert "odd \ufffd reply" in stored and "and now?" in stored


async def test_attachments_from_the_inbox(daemon):
    import aiohttp

    await make_agent(daemon)
    form = aiohttp.FormData()
    form.add_field("file", b"hello notes", filename="../../my notes.txt", content_type="text/plain")
    form.add_field("session", "main")
    async with daemon.client.post("/agents/ana/inbox", data=form) as resp:
        assert resp.status == 200
        stored = (await resp.json())["filename"]
    assert "/" not in stored and stored.endswith(".txt")
    assert (daemon.storage.inbox_dir("ana") / stored).read_bytes() == b"hello notes"
    # The same name again is stored beside it, not over it.
    form = aiohttp.FormData()
    form.add_field("file", b"second", filename="my notes.txt", content_type="text/plain")
    async with daemon.client.post("/agents/ana/inbox", data=form) as resp:
        second = (await resp.json())["filename"]
    assert second != stored
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "see attached", attachments=[{"inbox": stored, "filename": "my notes.txt",
                                                              "mime_type": "text/plain"}])
    assert "my notes.txt" in frames[-1]["response"]
    _, chats = await daemon.get("/agents/ana/chats", expect=200)
    _, history = await daemon.get(f"/agents/ana/lcm/conversations/{chats[0]['conversation_id']}/messages",
                                  expect=200)
    assert history[0]["attachments"][0]["inbox"] == stored


async def test_config_changes_reach_the_main_chat(daemon):
    await make_agent(daemon)
    main = await daemon.ws("/agents/ana/chat")
    desk = await daemon.ws("/agents/ana/chat?session_slug=desk-0123456789ab")
    await daemon.patch("/agents/ana/config", {"claude": {"model": "haiku"}}, expect=200)
    frame = await next_frame(main)
    assert kind(frame) == "ConfigReloaded" and frame["changes"] == ["claude.model"]
    assert frame["session_slug"] == "main"
    with pytest.raises(asyncio.TimeoutError):
        await desk.receive(timeout=0.3)


async def test_a_full_disk_ends_the_turn_with_a_clear_message(daemon, monkeypatch):
    import errno

    from quord import atomic_files

    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "hello")  # the conversation exists; now nothing more can be written

    def full(path, data, mode=0o644):
        raise OSError(errno.ENOSPC, "No space left on device", str(path))

    monkeypatch.setattr(atomic_files, "atomic_write_bytes", full)
    frames = await run_turn(ws, "are you there?")
    # An error frame: the chat shows its message.
    assert kind(frames[-1]) == "error" and "disk is full" in frames[-1]["message"]
    monkeypatch.undo()
    frames = await run_turn(ws, "and now?")
    assert kind(frames[-1]) == "TurnCompleted" and "and now?" in frames[-1]["response"]
