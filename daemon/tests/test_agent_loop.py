"""The agent loop of the OpenAI-compatible engine against a scripted model server: tool calls run in
the workspace and come back to the model, the posture decides who is asked, and every way a server
can fail ends the turn with a readable text and leaves the chat usable."""

import asyncio
import os

import pytest

from helpers import frames_until, kind, make_agent, run_turn, send, turn_end

async def agent_on(daemon, model_server, *, mode="bypassPermissions", slug="ana"):
    await make_agent(daemon, slug, start=False)
    await daemon.patch(f"/agents/{slug}/config", {"permission_mode": mode, "openai": {
        "base_url": model_server.base_url, "model": "local-7b"}}, expect=200)
    await daemon.post(f"/agents/{slug}/start", expect=200)
    return await daemon.ws(f"/agents/{slug}/chat")


def workspace(daemon, slug="ana"):
    return daemon.storage.workspace_dir(slug)


def calls_and_results(frames):
    calls = [f for f in frames if kind(f) == "ToolCall"]
    results = {f["tool_use_id"]: f for f in frames if kind(f) == "ToolResult"}
    return [(c["tool_name"], c["tool_input"], results[c["tool_use_id"]]) for c in calls]


async def test_a_read_an_edit_and_a_command_run_and_go_back_to_the_model(daemon, model_server):
    ws = await agent_on(daemon, model_server)
    (workspace(daemon) / "notes.md").write_text("milk\neggs\n")
    model_server.script = [
        ("tools", [("Read", {"file_path": "notes.md"})], "Let me look. "),
        ("tools", [("Edit", {"file_path": "notes.md", "old_string": "eggs", "new_string": "tea"}),
                   ("Bash", {"command": "wc -l < notes.md", "description": "Count lines"})]),
        ("text", ["Done: ", "tea is on the list."], 0),
    ]
    frames = await run_turn(ws, "put tea on my list")
    assert kind(frames[-1]) == "TurnCompleted", frames[-1]
    steps = calls_and_results(frames)
    assert [(name, tool_input) for name, tool_input, _ in steps] == [
        ("Read", {"file_path": "notes.md"}),
        ("Edit", {"file_path": "notes.md", "old_string": "eggs", "new_string": "tea"}),
        ("Bash", {"command": "wc -l < notes.md", "description": "Count lines"})]
    assert not any(result["is_error"] for _, _, result in steps)
    assert (workspace(daemon) / "notes.md").read_text() == "milk\ntea\n"
    # What each tool said went back to the model with the id of its call.
    read_back = model_server.tool_results(1)
    assert read_back[0]["tool_call_id"] == "call_1_0" and "eggs" in read_back[0]["content"]
    edit_back, bash_back = model_server.tool_results(2)[-2:]
    assert "Edited notes.md" in edit_back["content"] and bash_back["content"].startswith("2\n")
    assert model_server.requests[0]["body"]["tools"][0]["function"]["name"] == "Read"
    # The reply keeps the text around the calls, each call placed where it happened.
    final = frames[-1]
    assert final["response"] == "Let me look. \n\nDone: tea is on the list."
    assert sorted(final["tool_text_at"].values()) == [13, 13, 13]
    assert [f["model"] for f in frames if kind(f) == "BridgeCompleted"] == ["local-7b"] * 3


async def test_a_path_outside_the_workspace_is_refused_to_the_model(daemon, model_server):
    ws = await agent_on(daemon, model_server)
    model_server.script = [("tools", [("Read", {"file_path": "../secrets.json"}),
                                      ("Write", {"file_path": "/tmp/escaped.txt", "content": "x"}),
                                      ("Read", "{not json")]),
                           ("text", ["I can't reach that."], 0)]
    frames = await run_turn(ws, "read the secrets")
    results = [result for _, _, result in calls_and_results(frames)]
    assert all(r["is_error"] for r in results)
    assert "outside the workspace" in results[0]["output"] and "outside the workspace" in results[1]["output"]
    assert "not valid JSON" in results[2]["output"]
    assert not os.path.exists("/tmp/escaped.txt")
    assert [m["content"][:6] for m in model_server.tool_results(1)] == ["Error:"] * 3
    assert frames[-1]["response"] == "I can't reach that."


async def test_a_command_over_its_time_limit_is_ended(daemon, model_server):
    ws = await agent_on(daemon, model_server)
    model_server.script = [("tools", [("Bash", {"command": "sleep 30", "timeout": 300})]), ("text", ["too slow"], 0)]
    frames = await run_turn(ws, "wait a bit")
    (_, _, result), = calls_and_results(frames)
    assert result["is_error"] and "ran past its time limit" in result["output"]
    assert frames[-1]["response"] == "too slow"


async def test_stopping_the_turn_during_a_command_ends_the_command(daemon, model_server):
    ws = await agent_on(daemon, model_server)
    model_server.script = [("tools", [("Bash", {"command": "(setsid sleep 347 &) ; sleep 348"})])]
    await send(ws, "sleep on it")
    await frames_until(ws, lambda f: kind(f) == "ToolCall")
    await asyncio.sleep(0.3)
    await daemon.post("/agents/ana/cancel-turn", {"session_slug": "main"}, expect=200)
    frames = await frames_until(ws, turn_end)
    assert kind(frames[-1]) == "TurnCancelled"
    await asyncio.sleep(0.1)
    assert not [p for p in os.listdir("/proc") if p.isdigit() and _cmdline(p).startswith("sleep 34")]
    # The chat goes on.
    model_server.script = [("text", ["awake"], 0)]
    assert (await run_turn(ws, "hello"))[-1]["response"] == "awake"


async def test_the_model_gets_the_head_the_tail_and_the_exit_code_of_long_output(daemon, model_server):
    ws = await agent_on(daemon, model_server)
    model_server.script = [("tools", [("Bash", {"command": "seq 1 200000; echo last-line; exit 3"}),
                                      ("Bash", {"command": "seq 1 200000"})]),
                           ("text", ["ok"], 0)]
    await run_turn(ws, "count")
    failed, passed = model_server.tool_results(1)[-2:]
    for back, ending in ((failed, "last-line\n[exit code 3]"), (passed, "200000\n[exit code 0]")):
        assert back["content"].startswith(("Error: 1\n2\n3\n", "1\n2\n3\n")), back["content"][:40]
        assert back["content"].endswith(ending) and "not shown" in back["content"]
        assert len(back["content"]) <= 30_000


def _cmdline(pid: str) -> str:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


@pytest.mark.parametrize("decision", ["deny", "allow"])
async def test_ask_first_asks_and_waits_for_the_answer(daemon, model_server, decision):
    ws = await agent_on(daemon, model_server, mode="default")
    model_server.script = [("tools", [("LS", {}), ("Write", {"file_path": "plan.md", "content": "step 1"})]),
                           ("text", ["ok"], 0)]
    await send(ws, "write a plan")
    frames = await frames_until(ws, lambda f: kind(f) == "PermissionRequest")
    question = frames[-1]
    # Listing needs no question; writing does.
    assert [f["tool_name"] for f in frames if kind(f) == "ToolCall"] == ["LS", "Write"]
    assert question["tool_name"] == "Write" and question["input_summary"] == "Write plan.md"
    await daemon.post(f"/agents/ana/permissions/{question['tool_use_id']}", {"decision": decision}, expect=200)
    frames += await frames_until(ws, turn_end)
    (_, _, listed), (_, _, written) = calls_and_results(frames)
    assert not listed["is_error"]
    assert written["is_error"] is (decision == "deny")
    assert (workspace(daemon) / "plan.md").exists() is (decision == "allow")
    if decision == "deny":
        assert "The user denied this Write call" in model_server.tool_results(1)[-1]["content"]


@pytest.mark.parametrize("mode,tool,arguments,asked,done", [
    ("plan", "Bash", {"command": "touch x"}, False, False),
    ("plan", "Write", {"file_path": "x", "content": ""}, False, False),
    ("plan", "Read", {"file_path": "x"}, False, True),
    ("acceptEdits", "Write", {"file_path": "x", "content": ""}, False, True),
    ("acceptEdits", "Bash", {"command": "touch x"}, True, None),
])
async def test_the_posture_decides_each_tool(daemon, model_server, mode, tool, arguments, asked, done):
    ws = await agent_on(daemon, model_server, mode=mode)
    (workspace(daemon) / "x").write_text("")
    model_server.script = [("tools", [(tool, arguments)]), ("text", ["ok"], 0)]
    await send(ws, "go")
    frames = await frames_until(ws, lambda f: turn_end(f) or kind(f) == "PermissionRequest")
    assert (kind(frames[-1]) == "PermissionRequest") is asked
    if asked:
        await daemon.post("/agents/ana/cancel-turn", {"session_slug": "main"}, expect=200)
        await frames_until(ws, turn_end)
        return
    (_, _, result), = calls_and_results(frames)
    assert result["is_error"] is (not done)
    if not done:
        assert "Plan mode" in result["output"]


async def test_tool_rules_decide_before_a_call_runs_and_never_allowed_wins(daemon, model_server):
    ws = await agent_on(daemon, model_server, mode="default")
    await daemon.patch("/agents/ana/config", {"claude": {
        "allowed_tools": ["Bash(echo *)", "Bash(rm *)"], "disallowed_tools": ["Read(secret/**)", "Bash(rm *)"]}},
        expect=200)
    (workspace(daemon) / "secret").mkdir()
    (workspace(daemon) / "secret" / "key.txt").write_text("hunter2")
    model_server.script = [("tools", [("Read", {"file_path": "secret/key.txt"}),
                                      ("Bash", {"command": "echo by-rule"}),
                                      ("Bash", {"command": "rm secret/key.txt"})]),
                           ("text", ["ok"], 0)]
    frames = await run_turn(ws, "tidy the secrets")
    assert not [f for f in frames if kind(f) == "PermissionRequest"], "the rules decided every call"
    (_, _, read), (_, _, echo), (_, _, removed) = calls_and_results(frames)
    assert echo["is_error"] is False and echo["output"].startswith("by-rule")
    assert read["is_error"] and removed["is_error"] and "tool rules never allow" in removed["output"]
    assert (workspace(daemon) / "secret" / "key.txt").read_text() == "hunter2"
    back = model_server.tool_results(1)
    assert "Read(secret/**)" in back[0]["content"] and "hunter2" not in back[0]["content"]
    _, history = await daemon.get("/agents/ana/permission-decisions", expect=200)
    assert [(d["tool"], d["decision"], d["basis"]) for d in history["decisions"]][:2] == \
        [("Bash", "deny", "hard_block"), ("Read", "deny", "hard_block")]


async def test_a_model_without_tools_still_chats_and_is_remembered(daemon, model_server):
    ws = await agent_on(daemon, model_server)
    model_server.script = [("status", 400, '{"error": {"message": "model does not support tools"}}'),
                           ("text", ["plain hello"], 0), ("text", ["again"], 0)]
    assert (await run_turn(ws, "hi"))[-1]["response"] == "plain hello"
    assert (await run_turn(ws, "hi again"))[-1]["response"] == "again"
    sent_tools = ["tools" in r["body"] for r in model_server.requests]
    assert sent_tools == [True, False, False]


@pytest.mark.parametrize("step,expected", [
    (("raw", "text/html", b"<html><body>It works!</body></html>"), "answered with a web page"),
    (("raw", "text/event-stream", b"hello there\nthis is not sse\n"), "isn't a chat-completions stream"),
    (("raw", "text/event-stream", b"data: {broken\n\n"), "isn't a chat-completions stream"),
    (("raw", "application/json", b"{\"oops\": 1}"), "isn't a chat completion"),
    (("hang",), "nothing came for 1 seconds"),
    (("trickle",), "nothing came for 1 seconds"),
    (("status", 400, '{"error": {"message": "context length exceeded"}}'), "HTTP 400: context length exceeded"),
    (("status", 401, '{"error": "bad key"}'), "refused the API key"),
    (("json", {"error": {"message": "model not loaded"}}), "The model failed: model not loaded"),
])
async def test_a_failing_server_fails_the_turn_readably_and_the_chat_goes_on(daemon, model_server, step, expected):
    daemon.settings.engine.request_timeout = 1.0
    ws = await agent_on(daemon, model_server)
    model_server.script = [step]
    frames = await run_turn(ws, "hi")
    assert kind(frames[-1]) == "TurnFailed" and expected in frames[-1]["message"], frames[-1]
    model_server.script = [("text", ["back"], 0)]
    assert (await run_turn(ws, "hi"))[-1]["response"] == "back"


async def test_a_server_that_ignores_streaming_still_answers(daemon, model_server):
    ws = await agent_on(daemon, model_server)
    model_server.script = [("json", {"model": "local-7b", "choices": [
        {"index": 0, "message": {"role": "assistant", "content": "all at once"}, "finish_reason": "stop"}]})]
    frames = await run_turn(ws, "hi")
    assert frames[-1]["response"] == "all at once"
