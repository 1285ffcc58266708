"""Rooms and groups: the list, the group's room, its stream, stopping and ending."""

import re
from pathlib import Path

import pytest

from helpers import frames_until, kind, make_agent, make_group, next_frame, run_turn
from quord import frames as daemon_frames

ROOM_MEMBERS = {"id", "kind", "group_id", "status", "outcome", "goal", "participants", "turns_used",
                "turn_budget", "speaker", "turn_started_at"}


def stream_faults(frames: list[dict]) -> list[str]:
    """What in these room stream frames differs from the room frames the frames module declares:
    a type of its table with every member present and of its kind, or a chat event of the
    speaking agent with ``agent_slug`` and ``room_id``."""
    is_kind = {"string": lambda v: isinstance(v, str), "object": lambda v: isinstance(v, dict),
               "objectArray": lambda v: isinstance(v, list) and all(isinstance(x, dict) for x in v)}
    faults = []
    for frame in frames:
        if "type" in frame:
            members = daemon_frames.ROOM_FRAMES.get(frame["type"])
            if members is None:
                faults.append(f"{frame['type']!r} is not a room frame")
                continue
            faults += [f"{frame['type']}.{m}" for m, k in members.items() if not is_kind[k](frame.get(m))]
        elif frame.get("event_type") not in daemon_frames.EVENTS or not all(
                isinstance(frame.get(m), str) for m in daemon_frames.ROOM_EVENT_MEMBERS):
            faults.append(f"{frame.get('event_type')!r} without its agent and room")
    return faults


async def _group(daemon, members=("ana", "bo")):
    group = await make_group(daemon, members)
    assert set(group) >= {"id", "name", "members", "room_id"}
    return group


async def test_group_room_conversation_streams(daemon):
    group = await _group(daemon)
    room_id = group["room_id"]
    _, rooms = await daemon.get("/conversations", expect=200)
    (room,) = rooms
    assert ROOM_MEMBERS <= set(room) and room["kind"] == "group" and room["busy"] is False
    assert room["participants"] == ["human:you", "agent:ana", "agent:bo"]
    stream = await daemon.ws(f"/conversations/{room_id}/stream")
    snapshot = await next_frame(stream)
    assert snapshot["type"] == "snapshot" and snapshot["room"]["id"] == room_id and snapshot["transcript"] == []
    await daemon.post(f"/conversations/{room_id}/messages", {"text": "morning, team"}, expect=200)
    frames = await frames_until(stream, lambda f: f.get("type") == "room_turn_ended" and f["speaker"] == "agent:bo")
    types = [kind(f) for f in frames]
    assert types[0] == "room_message" and frames[0]["message"]["sender"] == "human:you"
    started = [f for f in frames if f.get("type") == "room_turn_started"]
    assert [f["speaker"] for f in started] == ["agent:ana", "agent:bo"] and started[0]["turn_started_at"]
    deltas = [f for f in frames if f.get("event_type") == "TextDelta"]
    assert {f["agent_slug"] for f in deltas} == {"ana", "bo"}
    assert not stream_faults([snapshot] + frames)
    lines = [f["message"] for f in frames if f.get("type") == "room_message"]
    assert [m["sender"] for m in lines] == ["human:you", "agent:ana", "agent:bo"]
    assert [m["seq"] for m in lines] == [1, 2, 3] and all(m["kind"] == "text" and m["at"] for m in lines)
    _, room = await daemon.get(f"/conversations/{room_id}", expect=200)
    assert room["turns_used"] == 2 and room["speaker"] is None
    # The agents keep the room among their sessions.
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    assert any(s["slug"] == f"room-{room_id}" and s["chat_type"] == "agent_room" for s in sessions)
    # A mention wakes only that agent.
    await daemon.post(f"/conversations/{room_id}/messages", {"text": "@bo just you"}, expect=200)
    frames = await frames_until(stream, lambda f: f.get("type") == "room_turn_ended")
    assert [f["speaker"] for f in frames if f.get("type") == "room_turn_started"] == ["agent:bo"]
    # A new stream gets the transcript so far.
    again = await daemon.ws(f"/conversations/{room_id}/stream")
    snapshot = await next_frame(again)
    assert [m["seq"] for m in snapshot["transcript"]] == [1, 2, 3, 4, 5]
    assert not stream_faults([snapshot] + frames)


async def test_stop_turns_and_terminate(daemon):
    group = await _group(daemon)
    room_id = group["room_id"]
    stream = await daemon.ws(f"/conversations/{room_id}/stream")
    await next_frame(stream)
    _, reply = await daemon.post(f"/conversations/{room_id}/stop-turns", expect=200)
    assert reply == {"stopped": 0}
    await daemon.post(f"/conversations/{room_id}/messages", {"text": "demo slow"}, expect=200)
    await frames_until(stream, lambda f: f.get("event_type") == "TextDelta")
    _, rooms = await daemon.get("/conversations", expect=200)
    assert rooms[0]["busy"] is True and rooms[0]["speaker"] == "agent:ana"
    _, reply = await daemon.post(f"/conversations/{room_id}/stop-turns", expect=200)
    assert reply == {"stopped": 1}
    frames = await frames_until(stream, lambda f: f.get("type") == "room_message" and f["message"]["kind"] == "system")
    assert "room_turn_ended" in [kind(f) for f in frames]
    _, rooms = await daemon.get("/conversations", expect=200)
    assert rooms[0]["busy"] is False and rooms[0]["speaker"] is None
    await daemon.post(f"/conversations/{room_id}/terminate", {"reason": "closed from the desktop"}, expect=200)
    closed = await frames_until(stream, lambda f: f.get("type") == "room_closed")
    assert closed[-1]["room"]["status"] == "closed" and closed[-1]["room"]["outcome"]
    assert not stream_faults(frames + closed)
    status, body = await daemon.post(f"/conversations/{room_id}/messages", {"text": "anyone?"})
    assert status == 409


async def test_new_chat_update_and_delete_group(daemon):
    group = await _group(daemon)
    old_room = group["room_id"]
    _, reply = await daemon.post(f"/groups/{group['id']}/new-chat", expect=200)
    room = reply["room"]
    assert room["id"] != old_room and room["status"] == "open" and room["group_id"] == group["id"]
    _, groups = await daemon.get("/groups", expect=200)
    assert groups[0]["room_id"] == room["id"]
    _, old = await daemon.get(f"/conversations/{old_room}", expect=200)
    assert old["status"] == "closed"
    await daemon.patch(f"/groups/{group['id']}", {"name": "Retro"}, expect=200)
    await daemon.patch(f"/groups/{group['id']}", {"members": ["agent:ana"]}, expect=200)
    _, groups = await daemon.get("/groups", expect=200)
    assert groups[0]["name"] == "Retro" and groups[0]["members"] == ["agent:ana"]
    status, _ = await daemon.patch(f"/groups/{group['id']}", {"members": ["agent:nobody"]})
    assert status == 422
    stream = await daemon.ws(f"/conversations/{room['id']}/stream")
    await next_frame(stream)
    await daemon.delete(f"/groups/{group['id']}", expect=200)
    _, groups = await daemon.get("/groups", expect=200)
    assert groups == []
    status, _ = await daemon.get(f"/conversations/{room['id']}")
    assert status == 404
    # A stream of a room that is gone closes with 4004.
    ws = await daemon.ws(f"/conversations/{room['id']}/stream")
    await ws.receive(timeout=5)
    assert ws.close_code == 4004


async def test_stopped_member_stays_silent(daemon):
    group = await _group(daemon)
    await daemon.post("/agents/bo/stop", expect=200)
    stream = await daemon.ws(f"/conversations/{group['room_id']}/stream")
    await next_frame(stream)
    await daemon.post(f"/conversations/{group['room_id']}/messages", {"text": "@bo hello?"}, expect=200)
    frames = await frames_until(stream, lambda f: f.get("type") == "room_message" and f["message"]["kind"] == "system")
    assert "not running" in frames[-1]["message"]["body"]


async def test_deleting_an_agent_takes_it_out_of_groups(daemon):
    group = await _group(daemon)
    await daemon.delete("/agents/bo", expect=200)
    _, groups = await daemon.get("/groups", expect=200)
    assert groups[0]["members"] == ["agent:ana"]
    _, room = await daemon.get(f"/conversations/{group['room_id']}", expect=200)
    assert "agent:bo" not in room["participants"]


async def _inter_agent(daemon, slug, **block):
    await daemon.patch(f"/agents/{slug}/config", {"inter_agent": block}, expect=200)


async def test_an_agent_opens_a_room_with_another(daemon):
    await make_agent(daemon, "ana")
    await make_agent(daemon, "bo")
    await make_agent(daemon, "cy")
    await _inter_agent(daemon, "ana", enabled=True, can_initiate_with=["agent:bo"])
    await _inter_agent(daemon, "bo", enabled="yes")
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo plan")
    ask = next(f for f in frames if f.get("event_type") == "ToolCall"
               and f["tool_name"] == "mcp__inter_agent__open_agent_chat")
    assert ask["tool_input"]["agent"] == "agent:bo"
    _, rooms = await daemon.get("/conversations", expect=200)
    (room,) = rooms
    assert room["kind"] != "group" and room["participants"] == ["agent:ana", "agent:bo"]
    stream = await daemon.ws(f"/conversations/{room['id']}/stream")
    snapshot = await next_frame(stream)
    if snapshot["room"]["status"] != "closed":  # the two turns may already be over
        closed = await frames_until(stream, lambda f: f.get("type") == "room_closed")
        assert closed[-1]["room"]["status"] == "closed"
    _, room = await daemon.get(f"/conversations/{room['id']}", expect=200)
    assert room["status"] == "closed" and room["outcome"] == "reported" and room["turns_used"] == 2
    again = await daemon.ws(f"/conversations/{room['id']}/stream")
    transcript = (await next_frame(again))["transcript"]
    assert [m["sender"] for m in transcript] == ["system:quord", "agent:bo", "agent:ana"]


@pytest.mark.parametrize("ana, bo, why", [
    ({}, {"enabled": True}, "Agent-to-agent conversations are turned off for Ana"),
    ({"enabled": True, "can_initiate_with": ["agent:cy", "agent:ghost"]}, {"enabled": True},
     "Ana may not start a conversation with Bo"),
    ({"enabled": True, "can_initiate_with": ["bo"]}, {"enabled": False}, "Bo has agent-to-agent conversations turned off"),
    # A limit that says yes where a number belongs: the whole block falls back to rooms off.
    ({"enabled": True, "can_initiate_with": ["agent:bo"], "max_turns_per_room": True}, {"enabled": True},
     "turned off for Ana"),
])
async def test_no_room_opens_unless_both_agents_allow_it(daemon, ana, bo, why):
    await make_agent(daemon, "ana")
    await make_agent(daemon, "bo")
    await _inter_agent(daemon, "ana", **ana)
    await _inter_agent(daemon, "bo", **bo)
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "demo plan")
    ask = next(f for f in frames if f.get("event_type") == "ToolCall"
               and f["tool_name"] == "mcp__inter_agent__open_agent_chat")
    result = next(f for f in frames if f.get("event_type") == "ToolResult" and f["tool_use_id"] == ask["tool_use_id"])
    # The model is told why, in the call's result.
    assert result["is_error"] is True and why in result["output"]
    assert (await daemon.get("/conversations", expect=200))[1] == []


async def test_an_agent_turned_off_after_the_room_opened_takes_no_part(daemon):
    await make_agent(daemon, "ana")
    await make_agent(daemon, "bo")
    await _inter_agent(daemon, "ana", enabled=True, can_initiate_with=["agent:bo"])
    await _inter_agent(daemon, "bo", enabled=True)
    rooms = daemon.app["quord.rooms"]
    rooms.rules.check("ana", "bo")
    # bo is turned off between the opening and its turn.
    await _inter_agent(daemon, "bo", enabled=False)
    room = rooms._new_room(kind="agents", participants=["agent:ana", "agent:bo"], goal="a question")
    await rooms._drive(room["id"], ["bo", "ana"], None, close_with="reported")
    _, after = await daemon.get(f"/conversations/{room['id']}", expect=200)
    assert after["status"] == "closed" and after["outcome"] == "blocked" and after["turns_used"] == 0


async def test_a_member_that_cannot_answer_does_not_hold_up_the_room(daemon):
    group = await _group(daemon)
    # ana's settings break while it runs: its turn cannot even be prepared.
    (daemon.settings.data_dir / "agents" / "ana" / "quor.yaml").write_text("name: [unclosed\n")
    stream = await daemon.ws(f"/conversations/{group['room_id']}/stream")
    await next_frame(stream)
    await daemon.post(f"/conversations/{group['room_id']}/messages", {"text": "status please"}, expect=200)
    frames = await frames_until(stream, lambda f: f.get("type") == "room_turn_ended" and f["speaker"] == "agent:bo")
    lines = [f["message"] for f in frames if f.get("type") == "room_message"]
    assert [(m["sender"], m["kind"]) for m in lines] == [("human:you", "text"), ("system:quord", "system"),
                                                        ("agent:bo", "text")]
    assert "couldn't answer" in lines[1]["body"]
    _, room = await daemon.get(f"/conversations/{group['room_id']}", expect=200)
    assert room["speaker"] is None and room["turns_used"] == 2


async def test_a_new_reader_gets_the_questions_the_room_still_waits_on(daemon):
    group = await _group(daemon, members=("ana",))
    room_id = group["room_id"]
    stream = await daemon.ws(f"/conversations/{room_id}/stream")
    assert (await next_frame(stream))["pending"] == []
    await daemon.post(f"/conversations/{room_id}/messages", {"text": "demo permission"}, expect=200)
    asked = (await frames_until(stream, lambda f: f.get("event_type") == "PermissionRequest"))[-1]
    # A page that reconnects now sees the question without waiting for the turn.
    again = await daemon.ws(f"/conversations/{room_id}/stream")
    snapshot = await next_frame(again)
    (pending,) = snapshot["pending"]
    assert pending["event_type"] == "PermissionRequest" and pending["tool_use_id"] == asked["tool_use_id"]
    assert pending["agent_slug"] == "ana" and pending["room_id"] == room_id and pending["turn_id"]
    assert not stream_faults([snapshot])
    await daemon.post(f"/agents/ana/permissions/{asked['tool_use_id']}", {"decision": "deny"}, expect=200)
    await frames_until(stream, lambda f: f.get("type") == "room_turn_ended")
    third = await daemon.ws(f"/conversations/{room_id}/stream")
    assert (await next_frame(third))["pending"] == []


def test_the_room_frames_match_the_interface():
    """quord/frames.py and ui/core/rooms/roomFrames.ts name the same room frames and member kinds."""
    source = (Path(__file__).resolve().parents[2] / "ui" / "core" / "rooms" / "roomFrames.ts").read_text(encoding="utf-8")
    block = re.search(r"ROOM_FRAME_MEMBERS\b[^=]*=\s*\{(.*?)\n\};", source, re.S)
    assert block, "roomFrames.ts changed shape: this parser is out of date"
    table = {name: dict(re.findall(r'(\w+):\s*"(\w+)"', members))
             for name, members in re.findall(r"(\w+):\s*\{([^}]*)\}", block.group(1))}
    assert table == daemon_frames.ROOM_FRAMES
