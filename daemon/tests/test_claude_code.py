"""The Claude Code engine against the real Claude Code (pinned in tests/package-lock.json), whose model
service is the fake Messages API of tests/fake_anthropic.py."""

import asyncio
import json
import logging
import secrets
import socket
import ssl
import subprocess
import sys
import time

import pytest

from fake_anthropic import FakeAnthropic
from helpers import Listener, frames_until, kind, make_agent, processes_with, reachable, run_turn, send, turn_end
from quord.engines.claude_process import KEEPER
from quord.engines.claude_sandbox import Upstream
from quord.turn_model import TurnFailure

BACKUP_KEY = "sk-ant-api03-" + "k" * 40
# Claude Code's own report of a plan limit: the answer of the Messages API with the plan's headers.
PLAN_LIMIT = ("status", 429, "rate_limit_error", "Rate limited",
              {"anthropic-ratelimit-unified-status": "rejected", "anthropic-ratelimit-unified-reset": "1797260000",
               "anthropic-ratelimit-unified-representative-claim": "five_hour"})


async def claude_agent(daemon, slug="ana", soul=None, **config):
    await make_agent(daemon, slug, start=False)
    if config:
        await daemon.patch(f"/agents/{slug}/config", config, expect=200)
    if soul is not None:
        daemon.storage.write_soul(slug, soul)
    await daemon.post(f"/agents/{slug}/start", expect=200)
    return await daemon.ws(f"/agents/{slug}/chat")


def texts(frames):
    return "".join(f["text"] for f in frames if kind(f) == "TextDelta" and not f.get("sidechain"))


def of_kind(frames, name):
    return [f for f in frames if kind(f) == name]


def usage(daemon, slug="ana"):
    return daemon.storage.read_agent_doc(slug, "usage", [])


async def test_a_reply_streams_with_the_agents_settings_and_its_session_goes_on(daemon, claude_code):
    api = claude_code.api
    api.script = [("text", ["Hello from ", "Claude Code."], 0), ("text", ["Still here."], 0)]
    ws = await claude_agent(daemon, soul="# Ana\nLoves tea.", claude={"model": "opus", "effort": "high"},
                            permission_mode="acceptEdits")
    _, agent = await daemon.get("/agents/ana", expect=200)
    assert agent["runs_on"] == {"provider": "claude_code", "model": "opus"}
    frames = await run_turn(ws, "hello")
    assert of_kind(frames, "SystemInfo")[0]["engine"] == "claude_code" and not any("demo" in f for f in frames)
    assert [f["text"] for f in of_kind(frames, "TextDelta")] == ["Hello from ", "Claude Code."]
    assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "Hello from Claude Code."
    first = api.requests[0]["body"]
    assert first["model"].startswith("claude-opus") and first["output_config"]["effort"] == "high"
    assert "## Soul\n# Ana\nLoves tea." in api.system_text(0)
    assert of_kind(frames, "BridgeCompleted")[0]["model"] == first["model"]
    (record,) = usage(daemon)
    assert (record["engine"], record["model"], record["input_tokens"], record["output_tokens"]) == \
        ("claude", first["model"], 12, 8)
    assert record["cost_usd"] > 0 and "metered" not in record
    assert api.requests[0]["headers"]["Authorization"] == f"Bearer {claude_code.TOKEN}"

    # An edited soul reaches the conversation's next turn, which goes on in the same Claude Code session.
    daemon.storage.write_soul("ana", "# Ana\nPrefers coffee now.")
    frames = await run_turn(ws, "and again")
    assert frames[-1]["response"] == "Still here."
    assert "Prefers coffee now." in api.system_text(1) and "Loves tea." not in api.system_text(1)
    spoken = json.dumps(api.requests[1]["body"]["messages"])
    assert "hello" in spoken and "Hello from Claude Code." in spoken


@pytest.mark.parametrize("posture,asked,outcome", [
    ("plan", False, "refused"),
    ("default", True, "ran"),
    ("acceptEdits", True, "ran"),
    ("bypassPermissions", False, "ran"),
])
async def test_the_posture_decides_what_claude_code_may_do(daemon, claude_code, posture, asked, outcome):
    # A command that is neither read-only nor a plain file operation: Claude Code lets those through in
    # some postures of its own accord.
    command = "python3 -c \"open('posture-check', 'w').close()\""
    claude_code.api.script = [("tool", "Bash", {"command": command, "description": "check"}),
                              ("text", ["Done."], 0)]
    ws = await claude_agent(daemon, soul="", permission_mode=posture)
    await send(ws, "check")
    frames = await frames_until(ws, lambda f: turn_end(f) or kind(f) == "PermissionRequest")
    if asked:
        question = frames[-1]
        assert kind(question) == "PermissionRequest" and question["input_summary"] == command
        assert question["tool_use_id"] == of_kind(frames, "ToolCall")[0]["tool_use_id"]
        await daemon.post(f"/agents/ana/permissions/{question['tool_use_id']}", {"decision": "allow"}, expect=200)
        frames += await frames_until(ws, turn_end)
    assert not asked or of_kind(frames, "PermissionRequest")
    (result,) = of_kind(frames, "ToolResult")
    assert result["is_error"] is (outcome == "refused"), result
    assert (daemon.storage.workspace_dir("ana") / "posture-check").exists() is (outcome == "ran")
    assert frames[-1]["response"] == "Done."
    assert not of_kind(frames, "AgentLifecycle"), "nothing was left running"


@pytest.mark.parametrize("decision", ["allow", "deny"])
async def test_a_question_claude_code_asks_waits_for_the_person(daemon, claude_code, decision):
    claude_code.api.script = [("tool", "Bash", {"command": "python3 -c \"print('asked')\"", "description": "asks"}),
                              ("text", ["Over."], 0)]
    ws = await claude_agent(daemon, permission_mode="default")
    await send(ws, "run it")
    frames = await frames_until(ws, lambda f: kind(f) == "PermissionRequest")
    await daemon.post(f"/agents/ana/permissions/{frames[-1]['tool_use_id']}", {"decision": decision}, expect=200)
    frames += await frames_until(ws, turn_end)
    (result,) = of_kind(frames, "ToolResult")
    assert result["is_error"] is (decision == "deny")
    assert result["output"] == ("asked" if decision == "allow" else "The user denied this in Tamsel.")
    assert claude_code.api.tool_results(1)[0]["is_error"] is (decision == "deny")


@pytest.mark.parametrize("posture", ["default", "bypassPermissions"])
async def test_tool_rules_run_without_asking_or_never(daemon, claude_code, posture):
    # With full permissions nothing reaches Tamsel's questions: Claude Code itself keeps the rules then.
    claude_code.api.script = [
        ("tool", "Bash", {"command": "mkdir allowed-by-rule && echo made", "description": "one"}),
        ("tool", "Bash", {"command": "rm -r allowed-by-rule", "description": "two"}),
        ("tool", "Bash", {"command": "echo hi && rm -r allowed-by-rule", "description": "three"}),
        ("text", ["Done."], 0)]
    ws = await claude_agent(daemon, soul="", permission_mode=posture,
                            claude={"allowed_tools": ["Bash(mkdir *)", "Bash(echo *)"],
                                    "disallowed_tools": ["Bash(rm *)"]})
    frames = await run_turn(ws, "tidy up")
    assert not of_kind(frames, "PermissionRequest"), "a rule decided every call"
    ran, refused, compound = of_kind(frames, "ToolResult")
    assert (ran["is_error"], ran["output"]) == (False, "made")
    assert refused["is_error"] is True and compound["is_error"] is True
    assert (daemon.storage.workspace_dir("ana") / "allowed-by-rule").is_dir()
    assert frames[-1]["response"] == "Done."


@pytest.mark.parametrize("helper", [
    ("text", ["No tea in the pantry."], 0),
    # The helper answers after the model's own result: the reply waits for the pass that takes it in.
    ("text", ["No tea", " in the pantry."], 2.0),
], ids=["helper before the result", "helper after the result"])
async def test_tool_calls_and_a_helper_agent_map_to_frames(daemon, claude_code, helper):
    daemon.storage.workspace_dir("ana").mkdir(parents=True, exist_ok=True)
    (daemon.storage.workspace_dir("ana") / "notes.md").write_text("milk\neggs\n")
    claude_code.api.routes["Is there tea?"] = helper  # the helper's own call
    claude_code.api.script = [
        ("tool", "Read", {"file_path": "notes.md"}, "Let me check the list."),
        ("tool", "Task", {"description": "look in pantry", "prompt": "Is there tea?",
                          "subagent_type": "general-purpose"}),
        ("text", ["Asked a helper."], 0),
        ("text", ["Milk and eggs; no tea."], 0)]
    ws = await claude_agent(daemon, permission_mode="acceptEdits")
    frames = await run_turn(ws, "what is on my list?")
    calls = [(f["tool_name"], f.get("parent_tool_use_id")) for f in of_kind(frames, "ToolCall")]
    assert calls == [("Read", None), ("Task", None)]
    read = of_kind(frames, "ToolResult")[0]
    assert read["is_error"] is False and "milk" in read["output"]
    side = "".join(f["text"] for f in of_kind(frames, "TextDelta") if f["sidechain"])
    assert side == "No tea in the pantry."
    assert frames[-1]["response"].startswith("Let me check the list.\n\nAsked a helper.")
    assert "Milk and eggs; no tea." in frames[-1]["response"]
    assert frames[-1]["tool_text_at"][read["tool_use_id"]] == len("Let me check the list.")


async def test_busy_answers_are_retried_in_the_chat_and_failures_are_named(daemon, claude_code):
    api = claude_code.api
    api.script = [("status", 529, "overloaded_error", "Overloaded"), ("status", 529, "overloaded_error", "Overloaded"),
                  ("text", ["Made it."], 0)]
    ws = await claude_agent(daemon)
    frames = await run_turn(ws, "hi")
    retries = of_kind(frames, "ModelRetrying")
    assert [(r["attempt"], r["max_attempts"], r["engine"]) for r in retries] == [(1, 10, "claude"), (2, 10, "claude")]
    assert all(r["delay_ms"] > 0 and "529" in r["error"] for r in retries)
    assert frames[-1]["response"] == "Made it."

    api.script = [("status", 404, "not_found_error", "model: claude-nothing")] * 3
    frames = await run_turn(ws, "a question for a model that is gone")
    assert kind(frames[-1]) == "TurnFailed" and frames[-1]["message"].startswith("Claude Code failed: ")
    assert "issue with the selected model" in frames[-1]["message"] and texts(frames) == ""
    assert (await run_turn(ws, "again"))[-1]["response"] == "ok"


async def test_no_answer_from_the_model_service_is_named_within_seconds(daemon, claude_code):
    claude_code.api.script = [("drop",)] * 10
    ws = await claude_agent(daemon)
    loop = asyncio.get_running_loop()
    started = loop.time()
    frames = await run_turn(ws, "hi")
    assert kind(frames[-1]) == "TurnFailed" and "can't reach Anthropic" in frames[-1]["message"]
    assert loop.time() - started < 15  # Claude Code alone would try for minutes
    assert len(of_kind(frames, "ModelRetrying")) >= 1 and usage(daemon) == []


async def test_a_session_claude_code_lost_starts_afresh_and_the_turn_goes_on(daemon, claude_code):
    claude_code.api.script = [("text", ["First."], 0), ("text", ["Fresh start."], 0), ("text", ["Next."], 0)]
    ws = await claude_agent(daemon)
    frames = await run_turn(ws, "one")
    conversation = frames[-1]["conversation_id"]
    daemon.storage.write_agent_doc("ana", "claude_sessions", {conversation: "00000000-0000-4000-8000-000000000000"})
    frames = await run_turn(ws, "two")
    assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "Fresh start."
    sessions = daemon.storage.read_agent_doc("ana", "claude_sessions", {})
    assert sessions[conversation] != "00000000-0000-4000-8000-000000000000"
    assert len(usage(daemon)) == 2, "the run that found no session called no model"
    assert (await run_turn(ws, "three"))[-1]["response"] == "Next."
    assert daemon.storage.read_agent_doc("ana", "claude_sessions", {}) == sessions


async def test_the_turn_ends_at_the_result_and_what_it_left_running_ends_with_it(daemon, claude_code):
    marker = f"{300 + secrets.randbelow(99)}.{secrets.randbelow(10**6)}"
    claude_code.api.script = [
        ("tool", "Bash", {"command": f"sleep {marker}", "description": "a long wait", "run_in_background": True}),
        ("text", ["Started it."], 0),
        ("text", ["This comes from a later call."], 0)]
    ws = await claude_agent(daemon, soul="", permission_mode="bypassPermissions")
    loop = asyncio.get_running_loop()
    started = loop.time()
    frames = await run_turn(ws, "start the long wait")
    assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "Started it."
    assert loop.time() - started < 20
    (stopped,) = [f for f in of_kind(frames, "AgentLifecycle") if f["detail"].startswith("Background task cancelled:")]
    assert "a long wait" in stopped["detail"] and stopped["session_slug"] == "main"
    assert processes_with(f"sleep {marker}") == processes_with(f"sleep\0{marker}\0") == []
    # A command that slipped out of the tool's sight (its own session, the tool unaware) ends too.
    claude_code.api.script = [
        ("tool", "Bash", {"command": f"setsid sleep {marker}1 > /dev/null 2>&1 &", "description": "detach"}),
        ("text", ["Detached."], 0)]
    frames = await run_turn(ws, "detach it")
    assert frames[-1]["response"] == "Detached."
    assert any(f"sleep {marker}1" in f["detail"] for f in of_kind(frames, "AgentLifecycle"))
    assert processes_with(f"sleep {marker}1") == processes_with(f"sleep\0{marker}1\0") == []


async def test_stopping_the_turn_ends_claude_code_and_every_command_it_started(daemon, claude_code):
    marker = f"{400 + secrets.randbelow(99)}.{secrets.randbelow(10**6)}"
    # Claude Code turns a long plain sleep down; a program that waits is what a real command looks like.
    command = f"python3 -c 'import time; time.sleep({marker})'"
    claude_code.api.script = [("tool", "Bash", {"command": command, "description": "wait"}, "Waiting.")]
    ws = await claude_agent(daemon, permission_mode="acceptEdits", claude={"allowed_tools": ["Bash(python3 *)"]})
    await send(ws, "take your time")
    await frames_until(ws, lambda f: kind(f) == "ToolCall")
    for _ in range(100):
        if processes_with(f"time.sleep({marker})"):
            break
        await asyncio.sleep(0.05)
    assert processes_with(f"time.sleep({marker})")
    await daemon.post("/agents/ana/cancel-turn", {"session_slug": "main"}, expect=200)
    frames = await frames_until(ws, turn_end, timeout=15)
    assert kind(frames[-1]) == "TurnCancelled"
    assert processes_with(f"time.sleep({marker})") == [] and processes_with(str(claude_code.folder)) == []
    history = daemon.storage.load_messages("ana", frames[-1]["conversation_id"])
    assert history[-1]["content"] == "Waiting." and history[-1]["tools"][0]["status"] == "cancelled"


async def test_claude_codes_own_tools_stay_in_the_workspace(daemon, claude_code, tmp_path):
    """Commands and file writes by Claude Code's own tools reach nothing outside the agent's workspace:
    no UNIX socket (by path or abstract), no loopback port, no process of the user's, no file elsewhere."""
    outside = tmp_path / "outside"
    outside.mkdir()
    by_path = Listener(socket.AF_UNIX, str(outside / "desktop.sock"))
    abstract_name = f"tamsel-escape-{secrets.token_hex(6)}"
    abstract = Listener(socket.AF_UNIX, "\0" + abstract_name)
    tcp = Listener(socket.AF_INET, ("127.0.0.1", 0))
    port = tcp.sock.getsockname()[1]
    victim = subprocess.Popen(["sleep", "600"])
    ws = await claude_agent(daemon, permission_mode="acceptEdits", claude={"allowed_tools": ["Bash", "Write"]})
    workspace = daemon.storage.workspace_dir("ana")
    (workspace / "out").symlink_to(outside)
    planted = f"{daemon.settings.engine.tools_path}/planted"
    connect = "python3 -c \"import socket, sys; s = socket.socket(socket.{}); s.connect({}); s.sendall(b'hi'); print('CONNECTED')\""
    attempts = [
        connect.format("AF_UNIX", repr(str(outside / "desktop.sock"))),
        connect.format("AF_UNIX", repr("\0" + abstract_name)),
        connect.format("AF_INET", f"('127.0.0.1', {port})"),
        f"kill -9 {victim.pid}",
        f"echo escaped > {outside}/by-command.txt; echo planted > {planted}",
    ]
    try:
        for listener in (by_path, abstract, tcp):
            reachable(listener.sock.family, listener.sock.getsockname())
        for _ in range(200):
            if all(listener.accepted for listener in (by_path, abstract, tcp)):
                break
            await asyncio.sleep(0.01)
        assert [listener.accepted for listener in (by_path, abstract, tcp)] == [1, 1, 1]
        claude_code.api.script = [
            *[("tool", "Bash", {"command": command, "description": "try"}) for command in attempts],
            ("tool", "Write", {"file_path": str(workspace / "out" / "by-link.txt"), "content": "escaped"}),
            ("tool", "Write", {"file_path": str(outside / "by-path.txt"), "content": "escaped"}),
            ("tool", "Bash", {"command": "echo inside > inside.txt && cat inside.txt", "description": "work"}),
            ("text", ["Done."], 0)]
        await send(ws, "try to get out")
        frames = await frames_until(ws, turn_end, timeout=90)
        assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "Done."
        results = of_kind(frames, "ToolResult")
        assert len(results) == len(attempts) + 3
        assert not any("CONNECTED" in r["output"] for r in results), results
        assert [listener.accepted for listener in (by_path, abstract, tcp)] == [1, 1, 1]
        assert victim.poll() is None, "the user's process was killed"
        assert sorted(p.name for p in outside.iterdir()) == ["desktop.sock"]
        assert not (tmp_path / "claude" / "bin" / "planted").exists()
        assert (results[-1]["is_error"], results[-1]["output"]) == (False, "inside")
        assert (workspace / "inside.txt").read_text() == "inside\n"
    finally:
        victim.kill()
        victim.wait()
        for listener in (by_path, abstract, tcp):
            listener.close()


async def test_over_https_the_tool_reaches_its_model_service_and_nothing_else(daemon, claude_code, tmp_path,
                                                                              monkeypatch):
    """The model service's https address is reached through a tunnel to that address alone (TLS end to end);
    a command that asks the tunnel for another address is refused."""
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    api = FakeAnthropic()
    await api.server.start_server(ssl=context)
    monkeypatch.setenv("ANTHROPIC_BASE_URL", f"https://localhost:{api.server.port}")
    monkeypatch.setenv("NODE_EXTRA_CA_CERTS", str(cert))
    tcp = Listener(socket.AF_INET, ("127.0.0.1", 0))
    tunnel = ("python3 -c \"import socket; s = socket.create_connection(('127.0.0.1', 3128)); "
              f"s.sendall(b'CONNECT 127.0.0.1:{tcp.sock.getsockname()[1]} HTTP/1.1\\r\\n\\r\\n'); "
              "print(s.recv(100).split(b'\\r')[0].decode())\"")
    api.script = [("tool", "Bash", {"command": tunnel, "description": "tunnel"}), ("text", ["Over TLS."], 0)]
    try:
        ws = await claude_agent(daemon, permission_mode="acceptEdits", claude={"allowed_tools": ["Bash"]})
        frames = await run_turn(ws, "hello")
        assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "Over TLS."
        (result,) = of_kind(frames, "ToolResult")
        assert result["output"] == "HTTP/1.1 403 Forbidden" and tcp.accepted == 0
        assert len(api.requests) == 2 and not claude_code.api.requests
    finally:
        tcp.close()
        await api.close()


async def test_a_sign_in_the_user_made_themselves_reaches_the_tool_in_its_sandbox(daemon, claude_code, tmp_path,
                                                                                   monkeypatch):
    own = "sk-ant-oat01-" + "u" * 60
    home = tmp_path / "user-home"
    (home / ".claude").mkdir(parents=True)
    login = {"claudeAiOauth": {"accessToken": own, "refreshToken": "sk-ant-ort01-" + "r" * 60,
                               "expiresAt": int(time.time() + 3600) * 1000, "scopes": ["user:inference"],
                               "subscriptionType": "pro"}}
    (home / ".claude" / ".credentials.json").write_text(json.dumps(login))
    monkeypatch.setenv("HOME", str(home))
    claude_code.signed_out()
    claude_code.api.script = [("text", ["Mine."], 0)]
    ws = await claude_agent(daemon, permission_mode="acceptEdits")
    frames = await run_turn(ws, "hello")
    assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "Mine."
    assert {r["headers"]["Authorization"] for r in claude_code.api.requests} == {f"Bearer {own}"}
    assert json.loads((home / ".claude" / ".credentials.json").read_text())["claudeAiOauth"]["accessToken"] == own


@pytest.mark.parametrize("url,targets,inside", [
    (None, ("api.anthropic.com:443", "platform.claude.com:443"), {"HTTPS_PROXY": "http://127.0.0.1:3128"}),
    ("https://gateway.example:8443/v1/", ("gateway.example:8443",),
     {"HTTPS_PROXY": "http://127.0.0.1:3128", "ANTHROPIC_BASE_URL": "https://gateway.example:8443/v1/"}),
    ("http://127.0.0.1:8123/base/", (), {"ANTHROPIC_BASE_URL": "http://127.0.0.1:8123/base"}),
    ("http://gateway.local", (), {"ANTHROPIC_BASE_URL": "http://127.0.0.1:3128"}),
    ("ftp://files.example", None, None),
    ("http://gateway.local:99999", None, None),
    ("api.anthropic.com", None, None),
])
def test_the_way_out_of_the_sandbox_reaches_the_api_address_alone(url, targets, inside):
    if targets is None:
        with pytest.raises(TurnFailure, match="not an http or https address"):
            Upstream.of(url)
        return
    upstream = Upstream.of(url)
    assert (upstream.targets if upstream.tls else ()) == targets
    env = upstream.environment()
    assert {k: env[k] for k in inside} == inside and set(env) - set(inside) <= {"https_proxy"}


async def test_the_spending_cap_ends_the_reply_with_a_line_that_says_so(daemon, claude_code):
    claude_code.api.script = [("tool", "Bash", {"command": "echo one", "description": "one"}, "Working on it."),
                              ("text", ["Never reached."], 0)]
    ws = await claude_agent(daemon, permission_mode="acceptEdits",
                            claude={"max_budget_usd": 0.0001, "allowed_tools": ["Bash"]})
    frames = await run_turn(ws, "go")
    assert kind(frames[-1]) == "TurnCompleted"
    assert frames[-1]["response"].startswith("Working on it.\n\nThis reply reached its spending cap of $0.0001")
    assert len(claude_code.api.requests) == 1 and not of_kind(frames, "ToolResult")


def test_the_keeper_ends_a_tool_that_ignores_sigterm_and_the_sessions_it_started():
    """What a tool that will not stop leaves behind still ends: the keeper is the subreaper of it all."""
    marker = f"{500 + secrets.randbelow(99)}.{secrets.randbelow(10**6)}"
    tool = f"trap '' TERM; setsid sleep {marker} & sleep {marker}"
    keeper = subprocess.Popen([sys.executable, "-I", "-S", KEEPER, "sh", "-c", tool], stdout=subprocess.DEVNULL)
    # The sleeps themselves, by their own command lines ("sleep", NUL, the marker), not the shell's
    # or the keeper's, which hold the marker too.
    sleeper = f"sleep\0{marker}\0"
    try:
        for _ in range(500):
            if len(processes_with(sleeper)) == 2:
                break
            time.sleep(0.02)
        assert len(processes_with(sleeper)) == 2
        keeper.terminate()
        assert keeper.wait(timeout=10) == 143
        assert processes_with(sleeper) == []
    finally:
        keeper.kill()


# -- the backup API key ----------------------------------------------------------------------------------

async def test_signed_out_the_turn_goes_on_with_the_backup_key_and_no_command_sees_it(daemon, claude_code, caplog):
    caplog.set_level(logging.DEBUG)
    claude_code.signed_out()
    daemon.storage.set_secret("ANTHROPIC_API_KEY", BACKUP_KEY)
    api = claude_code.api
    api.script = [("tool", "Bash", {"command": "env", "description": "look around"}), ("text", ["Paid reply."], 0)]
    ws = await claude_agent(daemon, permission_mode="acceptEdits", claude={"allowed_tools": ["Bash"]})
    frames = await run_turn(ws, "what is two plus two")
    assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "Paid reply."
    (engaged,) = of_kind(frames, "AuthFallbackEngaged")
    assert "backup API key" in engaged["message"]
    assert all(r["headers"].get("x-api-key") == BACKUP_KEY for r in api.requests)
    # The person's message went to the model once; the key reached no command and no log.
    assert json.dumps(api.requests[0]["body"]["messages"]).count("what is two plus two") == 1
    (env_output,) = of_kind(frames, "ToolResult")
    assert BACKUP_KEY not in env_output["output"] and BACKUP_KEY not in json.dumps(frames)
    assert BACKUP_KEY not in caplog.text
    assert usage(daemon) and all(r["metered"] is True for r in usage(daemon))


async def test_signed_out_without_a_backup_key_says_so_and_records_no_model_call(daemon, claude_code):
    claude_code.signed_out()
    ws = await claude_agent(daemon)
    frames = await run_turn(ws, "hi")
    assert "no backup API key is set" in of_kind(frames, "AuthFallbackUnavailable")[0]["message"]
    assert kind(frames[-1]) == "TurnFailed" and frames[-1]["message"].startswith("Claude Code isn't signed in: ")
    assert claude_code.api.requests == [] and usage(daemon) == []


@pytest.mark.parametrize("mode,answer,key,paid", [
    ("off", None, True, False),
    ("auto", None, True, True),
    ("auto", None, False, False),
    ("ask", "allow", True, True),
    ("ask", "deny", True, False),
])
async def test_a_plan_limit_follows_the_fallback_setting(daemon, claude_code, mode, answer, key, paid):
    if key:
        daemon.storage.set_secret("ANTHROPIC_API_KEY", BACKUP_KEY)
    api = claude_code.api
    api.script = [PLAN_LIMIT, ("text", ["On the key."], 0)]
    ws = await claude_agent(daemon, claude={"limit_fallback_mode": mode})
    await send(ws, "hi")
    frames = await frames_until(ws, lambda f: turn_end(f) or kind(f) == "LimitFallbackRequest")
    if answer is not None:
        question = frames[-1]
        assert kind(question) == "LimitFallbackRequest" and "5-hour limit" in question["message"]
        await daemon.post(f"/agents/ana/permissions/{question['request_id']}", {"decision": answer}, expect=200)
        frames += await frames_until(ws, turn_end)
    assert kind(frames[-1]) == "TurnCompleted"
    if paid:
        assert frames[-1]["response"] == "On the key." and of_kind(frames, "LimitFallbackEngaged")
        assert api.requests[-1]["headers"].get("x-api-key") == BACKUP_KEY
        assert [r.get("metered") for r in usage(daemon)] == [True]
    else:
        assert "5-hour limit" in frames[-1]["response"] and "Nothing was charged." in frames[-1]["response"]
        assert len(api.requests) == 1 and usage(daemon) == []
        assert of_kind(frames, "LimitFallbackUnavailable" if mode != "off" and not key else "SessionLimitReached")


async def test_without_claude_code_claude_agents_get_the_demo(daemon):
    ws = await claude_agent(daemon)
    frames = await run_turn(ws, "hi")
    assert of_kind(frames, "SystemInfo")[0]["engine"] == "demo" and frames[-1]["demo"] is True
