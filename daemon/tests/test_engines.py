"""Engines on a recording host: what they send, ask and record, without a daemon around them."""

import pytest

from quord.engines.demo import DemoEngine
from quord.turn_model import Steer
from recording_host import RecordingHost, make_turn


@pytest.mark.parametrize("message,answer,question,outcome", [
    ("demo permission", True, "PermissionRequest", "the folder holds today.md"),
    ("demo permission", False, "PermissionRequest", "I won't run it"),
    ("demo limit", True, "LimitFallbackRequest", "Continuing on your API key"),
    ("demo limit", False, "LimitFallbackRequest", "the plan limit is reached"),
])
async def test_questions_go_to_the_host_and_its_answer_decides(loop, message, answer, question, outcome):
    host = RecordingHost(answers=(answer,))
    turn = make_turn(host, message)
    await DemoEngine().run(turn)
    (asked,) = host.asked
    assert asked["event_type"] == question and asked["turn_id"] == turn.turn_id
    assert asked["session_slug"] == "main" and asked["conversation_id"] == "c-test" and asked["timestamp"]
    assert outcome in turn.response
    if question == "PermissionRequest":
        assert asked["tool_name"] == "Bash" and asked["input_summary"] == "ls -la notes"
        (result,) = [f for f in host.frames if f["event_type"] == "ToolResult"]
        assert result["tool_use_id"] == asked["tool_use_id"] and result["is_error"] is (not answer)
    else:
        after = "LimitFallbackEngaged" if answer else "SessionLimitReached"
        assert after in host.kinds()
    # Every frame the turn sent carries the turn's members.
    assert all(f["turn_id"] == turn.turn_id and f["channel"] == "desktop" for f in host.frames)


@pytest.mark.parametrize("peers,extra,opened", [
    (("bo", "cy"), {}, [("bo", "Share your list of open tasks")]),
    ((), {}, []),
    (("bo",), {"room_id": "r-0", "room_text": "demo plan"}, []),  # no room opened from inside a room
])
async def test_the_plan_asks_the_first_running_peer(loop, peers, extra, opened):
    host = RecordingHost(peers=peers)
    turn = make_turn(host, "demo plan", extra=extra)
    await DemoEngine().run(turn)
    assert host.opened == opened
    ask = next(f for f in host.frames if f["event_type"] == "ToolCall"
               and f["tool_name"] == "mcp__inter_agent__open_agent_chat")
    result = next(f for f in host.frames if f["event_type"] == "ToolResult" and f["tool_use_id"] == ask["tool_use_id"])
    assert ask["tool_input"]["agent"] == f"agent:{peers[0] if peers else 'nobody'}"
    assert result["is_error"] is (not opened)
    assert result["output"] == ("opened room r-1" if opened else "no other agent is running")


async def test_background_news_goes_to_the_main_chat_not_the_turn(loop):
    host = RecordingHost()
    turn = make_turn(host, "demo background", session_slug="desk-0123456789ab")
    await DemoEngine().run(turn)
    (news,) = host.announced
    assert news["event_type"] == "AgentLifecycle" and news["detail"].startswith("Background task done")
    assert "AgentLifecycle" not in host.kinds()
    assert host.usage and host.usage[0]["engine"] == "demo" and host.usage[0]["turn_id"] == turn.turn_id


async def test_a_steer_is_taken_at_a_step_boundary(loop):
    host = RecordingHost()
    turn = make_turn(host, "demo help")
    turn.offer_steer(Steer("s-1", "shorter please"))
    await DemoEngine().run(turn)
    assert [s.steer_id for s in host.steers] == ["s-1"] and "TurnSteered" in host.kinds()
    assert "Noted while working" in turn.response and not turn.steers
