"""The OpenAI-compatible engine against a fake chat-completions server on loopback."""

import aiohttp
import pytest

from helpers import frames_until, kind, make_agent, run_turn, send, turn_end
from quord.engines.openai_compat import OpenAICompatEngine
from quord.tools import Workspace
from quord.turn_model import TurnFailure, TurnOptions
from recording_host import RecordingHost, make_turn

LISTING = ("tools", [("LS", {})])


async def test_engine_on_a_recording_host(model_server):
    """The engine alone: the turn's frames, the usage record and a refusal, with no daemon around it."""
    model_server.script = [("text", ["Hel", "lo"], 0), ("status", 401, '{"error": "no"}')]
    async with aiohttp.ClientSession() as http:
        engine = OpenAICompatEngine(model_server.base_url, model="local-7b", api_key="k-1", engine_name="openai",
                                    http=http)
        host = RecordingHost()
        turn = make_turn(host, "hi", soul="Loves tea.")
        await engine.run(turn)
        assert [f["text"] for f in host.frames if kind(f) == "TextDelta"] == ["Hel", "lo"]
        assert host.kinds()[-1] == "BridgeCompleted" and turn.response == "Hello"
        assert host.usage[0]["input_tokens"] == 12
        assert model_server.requests[0]["auth"] == "Bearer k-1"
        with pytest.raises(TurnFailure, match="refused the API key"):
            await engine.run(make_turn(RecordingHost(), "again"))


@pytest.mark.parametrize("price,reported,options,config,calls,line", [
    # 12 prompt and 3 completion tokens a call: $0.0015 at $0.0001 a token.
    ((0.0001, 0.0001), None, None, {"claude": {"max_budget_usd": 0.002}}, 2,
     "This reply reached its spending cap of $0.002 (it cost $0.003), so it stopped here."),
    ((0.0001, 0.0001), None, None, {"claude": {"max_budget_usd": 1}}, 3, None),
    # What the server says a call cost counts over any price.
    ((0.0, 0.0), 0.6, None, {"claude": {"max_budget_usd": 0.5}}, 1,
     "This reply reached its spending cap of $0.50 (it cost $0.60), so it stopped here."),
    # A server on this computer costs nothing.
    ((0.0, 0.0), None, None, {"claude": {"max_budget_usd": 0.0001}}, 3, None),
    # A call whose cost nobody knows ends a capped reply; without a cap it does not matter.
    (None, None, None, {"claude": {"max_budget_usd": 5}}, 1, "what local-7b charges isn't known here"),
    (None, None, None, {}, 3, None),
    # A turn started on the agent's behalf (a heartbeat's check-in) carries a cap of its own.
    ((0.0001, 0.0001), None, TurnOptions(budget_usd=0.001), {"claude": {"max_budget_usd": 5}}, 1,
     "spending cap of $0.001 "),
])
async def test_the_spending_cap_ends_the_reply_before_another_paid_call(model_server, tmp_path, price, reported,
                                                                        options, config, calls, line):
    model_server.script = [LISTING, LISTING, ("text", ["All listed."], 0)]
    model_server.cost = reported
    async with aiohttp.ClientSession() as http:
        engine = OpenAICompatEngine(model_server.base_url, model="local-7b", api_key=None, engine_name="openai",
                                    http=http, price=price)
        host = RecordingHost()
        turn = make_turn(host, "list it all", options=options, config=config, workspace=Workspace(tmp_path))
        await engine.run(turn)
    assert len(model_server.requests) == calls
    # Every answer but the last had its listing run: the calls of an answer that reached the cap do not.
    assert len([f for f in host.frames if kind(f) == "ToolCall"]) == calls - 1
    if line is None:
        assert turn.response == "All listed."
    else:
        assert line in turn.response and "All listed." not in turn.response


async def _openai_agent(daemon, model_server, **extra):
    await make_agent(daemon, start=False)
    await daemon.patch("/agents/ana/config", {"openai": {"base_url": model_server.base_url, "model": "local-7b",
                                                         **extra}}, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    return await daemon.ws("/agents/ana/chat")


async def test_streams_a_reply(daemon, model_server):
    model_server.script = [("text", ["Hel", "lo ", "there"], 0)]
    ws = await _openai_agent(daemon, model_server)
    daemon.storage.write_soul("ana", "# Ana\nLoves tea.")
    frames = await run_turn(ws, "hi")
    # Pieces that come within the socket's pace travel together; the text is the same.
    deltas = [f["text"] for f in frames if kind(f) == "TextDelta"]
    assert deltas and "".join(deltas) == "Hello there" and frames[-1]["response"] == "Hello there"
    assert next(f for f in frames if kind(f) == "BridgeCompleted")["model"] == "local-7b"
    request = model_server.requests[0]["body"]
    assert request["stream"] is True and request["model"] == "local-7b"
    assert request["messages"][0]["role"] == "system" and "Loves tea." in request["messages"][0]["content"]
    assert request["messages"][-1] == {"role": "user", "content": "hi"}
    usage = daemon.storage.read_agent_doc("ana", "usage", [])
    assert usage[-1]["input_tokens"] == 12 and usage[-1]["output_tokens"] == 3 and usage[-1]["model"] == "local-7b"
    # The next turn carries the conversation so far.
    await run_turn(ws, "and again")
    roles = [m["role"] for m in model_server.requests[1]["body"]["messages"]]
    assert roles == ["system", "user", "assistant", "user"]


async def test_busy_server_is_retried(daemon, model_server):
    model_server.script = [("status", 429, '{"error": {"message": "slow down"}}'), ("text", ["fine"], 0)]
    ws = await _openai_agent(daemon, model_server)
    frames = await run_turn(ws, "hi")
    retry = next(f for f in frames if kind(f) == "ModelRetrying")
    assert retry["attempt"] == 1 and retry["max_attempts"] == 3 and "slow down" in retry["error"]
    assert frames[-1]["response"] == "fine"


@pytest.mark.parametrize("code,text", [(401, "refused the API key"), (400, "HTTP 400")])
async def test_refusals_fail_the_turn(daemon, model_server, code, text):
    model_server.script = [("status", code, '{"error": {"message": "nope"}}')]
    ws = await _openai_agent(daemon, model_server)
    frames = await run_turn(ws, "hi")
    assert kind(frames[-1]) == "TurnFailed" and text in frames[-1]["message"]


async def test_unreachable_server_fails_at_once_and_says_where(daemon):
    await make_agent(daemon, start=False)
    await daemon.patch("/agents/ana/config", {"openai": {"base_url": "http://127.0.0.1:9/v1"}}, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "hi")
    assert "ModelRetrying" not in [kind(f) for f in frames] and kind(frames[-1]) == "TurnFailed"
    assert frames[-1]["message"].startswith("Can't reach the model server at http://127.0.0.1:9/v1")


async def test_interrupt_calls_the_model_again_with_the_steer(daemon, model_server):
    model_server.script = [("text", [f"word{i} " for i in range(200)], 0.02), ("text", ["ok, tea"], 0)]
    ws = await _openai_agent(daemon, model_server)
    await send(ws, "write a lot")
    await frames_until(ws, lambda f: kind(f) == "TextDelta")
    await daemon.post("/agents/ana/steer", {"steer_id": "s1", "message": "talk about tea", "mode": "interrupt"},
                      expect=200)
    frames = await frames_until(ws, turn_end)
    assert "TurnSteered" in [kind(f) for f in frames]
    assert frames[-1]["response"].endswith("ok, tea") and "word199" not in frames[-1]["response"]
    second = model_server.requests[1]["body"]["messages"]
    assert second[-1] == {"role": "user", "content": "talk about tea"} and second[-2]["role"] == "assistant"


async def test_openrouter_runtime_uses_its_key(daemon, model_server):
    daemon.settings.engine.openrouter_base_url = model_server.base_url
    daemon.storage.write_doc("openrouter", {"model": "anthropic/claude-test"})
    await make_agent(daemon, engine="openrouter")
    ws = await daemon.ws("/agents/ana/chat")
    # Without the key the demo engine answers, with no network.
    frames = await run_turn(ws, "hi")
    assert model_server.requests == [] and "demo engine" in frames[-1]["response"]
    daemon.storage.set_secret("OPENROUTER_API_KEY", "sk-or-test")
    frames = await run_turn(ws, "hi")
    assert frames[-1]["response"] == "ok"
    assert model_server.requests[0]["auth"] == "Bearer sk-or-test"
    assert model_server.requests[0]["body"]["model"] == "anthropic/claude-test"


async def test_an_openrouter_reply_is_priced_from_the_catalogue_against_its_cap(daemon, model_server):
    daemon.settings.engine.openrouter_base_url = model_server.base_url
    daemon.storage.set_secret("OPENROUTER_API_KEY", "sk-or-test")
    # The catalogue last fetched from OpenRouter: $0.25 and $2 a million tokens for openai/gpt-5-mini,
    # so $0.000009 for each call of the fake server, which reports no cost of its own.
    daemon.storage.write_doc("openrouter_models", {"models": [
        {"id": "openai/gpt-5-mini", "pricing": {"prompt": "0.00000025", "completion": "0.000002"}}]})
    await make_agent(daemon, engine="openrouter", start=False)
    await daemon.patch("/agents/ana/config", {"openrouter": {"model": "openai/gpt-5-mini"},
                                              "claude": {"max_budget_usd": 0.00001}}, expect=200)
    await daemon.post("/agents/ana/start", expect=200)
    ws = await daemon.ws("/agents/ana/chat")
    model_server.script = [LISTING, LISTING, ("text", ["never sent"], 0)]
    frames = await run_turn(ws, "list it")
    assert kind(frames[-1]) == "TurnCompleted" and len(model_server.requests) == 2
    assert frames[-1]["response"].endswith("reached its spending cap of $0.00001 (it cost $0.000018), so it "
                                           "stopped here.")
    assert model_server.requests[0]["body"]["usage"] == {"include": True}


async def test_daemon_wide_server_serves_every_runtime(daemon, model_server):
    daemon.settings.engine.openai_base_url = model_server.base_url
    daemon.settings.engine.openai_model = "served-model"
    await make_agent(daemon, engine="gemini")
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "hi")
    assert frames[-1]["response"] == "ok" and model_server.requests[0]["body"]["model"] == "served-model"
    # The demo runtime stays on the demo engine.
    await daemon.patch("/agents/ana/config", {"engine": "demo"}, expect=200)
    frames = await run_turn(ws, "hi")
    assert len(model_server.requests) == 1
