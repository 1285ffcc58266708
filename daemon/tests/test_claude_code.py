"""The Claude Code engine against the fake claude, which replays recorded stream-json event streams."""

import asyncio
import os
import uuid

import pytest

from helpers import frames_until, kind, make_agent, run_turn, send, turn_end


async def claude_agent(daemon, **config):
    await make_agent(daemon, "ana", start=False)
    if config:
        await daemon.patch("/agents/ana/config", config, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    return await daemon.ws("/agents/ana/chat")


def workspace(daemon):
    return str(daemon.storage.workspace_dir("ana"))


def option(argv, name):
    return argv[argv.index(name) + 1] if name in argv else None


async def test_a_reply_streams_and_the_session_is_resumed(daemon, fake_claude, monkeypatch):
    monkeypatch.setenv("QUORD_OPENAI_API_KEY", "sk-never-handed-on")
    fake_claude.configure(streams=["reply", "reply"])
    ws = await claude_agent(daemon, claude={"model": "opus", "effort": "high"}, permission_mode="acceptEdits")
    daemon.storage.write_soul("ana", "# Ana\nLoves tea.")
    _, agent = await daemon.get("/agents/ana", expect=200)
    assert agent["runs_on"] == {"provider": "claude_code", "model": "opus"}
    frames = await run_turn(ws, "hello")
    assert next(f for f in frames if kind(f) == "SystemInfo")["engine"] == "claude_code"
    assert [f["text"] for f in frames if kind(f) == "TextDelta"] == ["Hello from ", "Claude Code."]
    assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "Hello from Claude Code."
    assert not any("demo" in f for f in frames)
    assert next(f for f in frames if kind(f) == "BridgeCompleted")["model"] == "claude-sonnet-4-5-20250929"
    (call,) = fake_claude.calls()
    argv = call["argv"]
    assert argv[:6] == ["-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                        "--session-id"]
    session = option(argv, "--session-id")
    uuid.UUID(session)
    assert option(argv, "--permission-mode") == "acceptEdits" and option(argv, "--model") == "opus"
    assert "## Soul\n# Ana\nLoves tea." in option(argv, "--append-system-prompt")
    assert call["cwd"] == workspace(daemon) and call["stdin"] == "hello"
    assert call["env"]["MAX_THINKING_TOKENS"] == "16000" and call["env"]["QUORD_OPENAI_API_KEY"] is None
    usage = daemon.storage.read_agent_doc("ana", "usage", [])[-1]
    assert (usage["engine"], usage["model"], usage["input_tokens"], usage["output_tokens"]) == \
        ("claude", "claude-sonnet-4-5-20250929", 3, 8)
    assert usage["cache_creation_tokens"] == 1200 and usage["cost_usd"] == 0.0046 and "metered" not in usage
    # The next turn of the same conversation resumes the same Claude Code session.
    await run_turn(ws, "and again")
    assert option(fake_claude.calls()[1]["argv"], "--resume") == session


@pytest.mark.parametrize("posture,mode", [("plan", "plan"), ("default", "default"),
                                          ("bypassPermissions", "bypassPermissions"), ("dontAsk", "bypassPermissions")])
async def test_the_posture_maps_to_a_permission_mode(daemon, fake_claude, posture, mode):
    ws = await claude_agent(daemon, permission_mode=posture)
    await run_turn(ws, "hi")
    assert option(fake_claude.calls()[0]["argv"], "--permission-mode") == mode


async def test_tool_calls_results_and_a_sub_agent_map_to_frames(daemon, fake_claude):
    fake_claude.configure(streams=["tools"])
    ws = await claude_agent(daemon)
    frames = await run_turn(ws, "what is on my list?")
    calls = [(f["tool_name"], f["tool_use_id"], f.get("parent_tool_use_id")) for f in frames if kind(f) == "ToolCall"]
    assert calls == [("Read", "toolu_01Read", None), ("Task", "toolu_01Task", None),
                     ("Grep", "toolu_01Grep", "toolu_01Task"), ("Bash", "toolu_01Bash", None)]
    read = next(f for f in frames if kind(f) == "ToolCall" and f["tool_name"] == "Read")
    assert read["tool_input"] == {"file_path": f"{workspace(daemon)}/notes.md"}
    results = {f["tool_use_id"]: f for f in frames if kind(f) == "ToolResult"}
    assert results["toolu_01Read"]["is_error"] is False and "milk" in results["toolu_01Read"]["output"]
    assert results["toolu_01Task"]["output"] == "There is no tea in the pantry."
    assert results["toolu_01Bash"]["is_error"] is True and "permissions" in results["toolu_01Bash"]["output"]
    side = [f["text"] for f in frames if kind(f) == "TextDelta" and f["sidechain"]]
    assert side == ["Looking in the pantry list."]
    final = frames[-1]
    assert final["response"] == "Let me check the list.\n\nMilk and eggs are listed; no tea yet."
    assert final["tool_text_at"] == {"toolu_01Read": 22, "toolu_01Task": 22, "toolu_01Bash": 22}
    assert daemon.storage.read_agent_doc("ana", "usage", [])[-1]["cache_read_tokens"] == 9100


@pytest.mark.parametrize("stream,message", [
    ("failure", "Claude Code failed: API Error: 529"),
    ("crash", "Claude Code stopped: Invalid API key · Please run /login"),
])
async def test_a_failing_claude_code_fails_the_turn_readably(daemon, fake_claude, stream, message):
    fake_claude.configure(streams=[stream, "reply"])
    ws = await claude_agent(daemon)
    frames = await run_turn(ws, "hi")
    assert kind(frames[-1]) == "TurnFailed" and frames[-1]["message"].startswith(message), frames[-1]
    assert "API Error" not in "".join(f["text"] for f in frames if kind(f) == "TextDelta")
    assert (await run_turn(ws, "again"))[-1]["response"] == "Hello from Claude Code."


async def test_stopping_the_turn_ends_claude_code(daemon, fake_claude):
    fake_claude.configure(streams=["slow"])
    ws = await claude_agent(daemon)
    await send(ws, "take your time")
    await frames_until(ws, lambda f: kind(f) == "ToolCall")
    await daemon.post("/agents/ana/cancel-turn", {"session_slug": "main"}, expect=200)
    frames = await frames_until(ws, turn_end, timeout=10)
    assert kind(frames[-1]) == "TurnCancelled"
    await asyncio.sleep(0.1)
    running = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if str(fake_claude.folder).encode() in f.read():
                    running.append(pid)
        except OSError:
            pass
    assert running == []
    history = daemon.storage.load_messages("ana", frames[-1]["conversation_id"])
    assert history[-1]["content"] == "Thinking this through slowly"
    assert history[-1]["tools"][0]["status"] == "cancelled"


async def test_a_session_claude_code_lost_starts_afresh(daemon, fake_claude):
    fake_claude.configure(streams=["reply", "lost_session", "reply"])
    ws = await claude_agent(daemon)
    await run_turn(ws, "one")
    frames = await run_turn(ws, "two")
    assert frames[-1]["response"] == "Hello from Claude Code."
    first, lost, fresh = (c["argv"] for c in fake_claude.calls())
    assert option(lost, "--resume") == option(first, "--session-id")
    new = option(fresh, "--session-id")
    assert new and new != option(first, "--session-id")
    assert daemon.storage.read_agent_doc("ana", "claude_sessions", {}) == {frames[-1]["conversation_id"]: new}


async def test_without_claude_code_claude_agents_get_the_demo(daemon):
    ws = await claude_agent(daemon)
    frames = await run_turn(ws, "hi")
    assert next(f for f in frames if kind(f) == "SystemInfo")["engine"] == "demo" and frames[-1]["demo"] is True


@pytest.mark.parametrize("decision", ["allow", "deny"])
async def test_ask_first_asks_the_person_through_the_turn(daemon, fake_claude, decision):
    fake_claude.configure(streams=["ask"])
    ws = await claude_agent(daemon, permission_mode="default")
    await send(ws, "run the tests")
    frames = await frames_until(ws, lambda f: kind(f) == "PermissionRequest")
    question = frames[-1]
    assert (question["tool_use_id"], question["tool_name"], question["input_summary"]) == \
        ("toolu_04Bash", "Bash", "make test")
    await daemon.post(f"/agents/ana/permissions/{question['tool_use_id']}", {"decision": decision}, expect=200)
    frames += await frames_until(ws, turn_end)
    result = next(f for f in frames if kind(f) == "ToolResult")
    assert result["is_error"] is (decision == "deny")
    assert result["output"] == ("ran: make test" if decision == "allow" else "The user denied this in Tamsel.")
    argv = fake_claude.calls()[0]["argv"]
    assert option(argv, "--permission-prompt-tool") == "mcp__tamsel__approve"


async def test_full_permissions_never_hand_claude_code_a_question_tool(daemon, fake_claude):
    ws = await claude_agent(daemon, permission_mode="bypassPermissions")
    await run_turn(ws, "hi")
    assert "--permission-prompt-tool" not in fake_claude.calls()[0]["argv"]
