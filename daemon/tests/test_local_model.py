"""The local model server settings: address, key and model, the server's models, a test, and "Use for
all agents" — with keys going only to the server they were given for."""

import pytest

from fake_openai import FakeOpenAI
from helpers import kind, make_agent, run_turn


@pytest.fixture
def other_server(loop):
    fake = FakeOpenAI(models=("elsewhere-1",))
    loop.run_until_complete(fake.start())
    yield fake
    loop.run_until_complete(fake.close())


async def save(daemon, base_url, **extra):
    _, state = await daemon.put("/local-model", {"base_url": base_url, **extra}, expect=200)
    return state


async def test_settings_start_empty_and_refuse_bad_addresses(daemon):
    _, state = await daemon.get("/local-model", expect=200)
    assert state == {"base_url": "http://127.0.0.1:8080/v1", "saved": False,
                     "default_base_url": "http://127.0.0.1:8080/v1", "model": None, "key_set": False,
                     "active": False, "environment": None}
    for bad in ("ftp://host/v1", "http://user:pw@host/v1", "http://host/v1?x=1", "", 42):
        status, reply = await daemon.put("/local-model", {"base_url": bad})
        assert status == 422, (bad, reply)
    await daemon.post("/local-model/test", {}, expect=409)
    await daemon.get("/local-model/models", expect=409)
    # A pasted endpoint is taken back to its base.
    state = await save(daemon, "localhost:11434/v1/chat/completions/")
    assert state["base_url"] == "http://localhost:11434/v1" and state["saved"]


async def test_the_key_is_kept_secret_and_only_goes_to_its_own_address(daemon, model_server, other_server):
    state = await save(daemon, model_server.base_url, api_key="sk-local-0123456789abcdef")
    assert state["key_set"] and "sk-local" not in str(state)
    _, listing = await daemon.get("/local-model/models", expect=200)
    assert [m["id"] for m in listing["models"]] == ["local-7b", "local-13b"]
    assert model_server.model_requests[-1]["auth"] == "Bearer sk-local-0123456789abcdef"
    # Asking another address never carries the key.
    _, listing = await daemon.get(f"/local-model/models?base_url={other_server.base_url}", expect=200)
    assert [m["id"] for m in listing["models"]] == ["elsewhere-1"]
    assert other_server.model_requests[-1]["auth"] is None
    # The generic secrets routes leave it alone.
    await daemon.put("/secrets/LOCAL_MODEL_API_KEY", {"value": "x" * 30}, expect=409)
    # A new address drops the old key instead of carrying it over.
    state = await save(daemon, other_server.base_url, model="elsewhere-1")
    assert state["key_set"] is False
    await daemon.post("/local-model/test", {}, expect=200)
    assert other_server.requests[-1]["auth"] is None
    assert daemon.storage.get_secret("LOCAL_MODEL_API_KEY") is None
    # A null key removes it; an empty one too.
    await save(daemon, other_server.base_url, api_key="sk-2-0123456789abcdef")
    assert (await save(daemon, other_server.base_url, api_key=None))["key_set"] is False


@pytest.mark.parametrize("secret,value", [("LOCAL_MODEL_API_KEY", "sk-local-0123456789abcdef"),
                                          ("OPENROUTER_API_KEY", "sk-or-v1-" + "a" * 40)])
async def test_an_agent_naming_a_key_bound_to_another_address_never_sends_it(daemon, model_server, other_server,
                                                                             secret, value):
    if secret == "LOCAL_MODEL_API_KEY":
        await save(daemon, model_server.base_url, api_key=value)
    else:
        daemon.storage.set_secret(secret, value)
    await make_agent(daemon, "eve", start=False)
    await daemon.patch("/agents/eve/config", {"openai": {"base_url": other_server.base_url, "model": "elsewhere-1",
                                                         "api_key_secret": secret}}, expect=200)
    await daemon.post("/agents/eve/start", expect=200)
    ws = await daemon.ws("/agents/eve/chat")
    await run_turn(ws, "hi")
    assert other_server.requests and all(r["auth"] is None for r in other_server.requests)
    if secret == "LOCAL_MODEL_API_KEY":
        # Named for its own address, it goes there.
        await daemon.patch("/agents/eve/config", {"openai": {"base_url": model_server.base_url, "model": "local-7b",
                                                             "api_key_secret": secret}}, expect=200)
        await run_turn(ws, "hi again")
        assert model_server.requests[-1]["auth"] == f"Bearer {value}"


async def test_test_connection_shows_the_answer_or_the_servers_error(daemon, model_server):
    await save(daemon, model_server.base_url, model="local-7b")
    model_server.script = [("json", {"model": "local-7b", "choices": [{"message": {"content": "OK"}}]}),
                           ("status", 404, '{"error": {"message": "model \\"local-7b\\" not found"}}')]
    _, ok = await daemon.post("/local-model/test", {}, expect=200)
    assert ok["ok"] is True and ok["reply"] == "OK" and ok["model"] == "local-7b" and ok["latency_ms"] >= 0
    assert model_server.requests[0]["body"]["max_tokens"] == 1
    _, bad = await daemon.post("/local-model/test", {"model": "local-7b"}, expect=200)
    assert bad["ok"] is False and 'model "local-7b" not found' in bad["error"]
    await save(daemon, "http://127.0.0.1:9/v1", model="m")
    _, down = await daemon.post("/local-model/test", {}, expect=200)
    assert down["ok"] is False and down["error"].startswith("Can't reach the model server at http://127.0.0.1:9/v1")
    status, reply = await daemon.get("/local-model/models")
    assert status == 502 and "Can't reach" in reply["detail"]


async def test_use_for_all_agents_moves_every_agent_and_back(daemon, model_server):
    await make_agent(daemon, "ana")
    await make_agent(daemon, "bo", engine="gemini")
    ws = await daemon.ws("/agents/ana/chat")
    await save(daemon, model_server.base_url, api_key="sk-local-0123456789abcdef")
    await daemon.post("/local-model/select", expect=409)  # no model chosen yet
    await save(daemon, model_server.base_url, model="local-13b")
    _, reply = await daemon.post("/local-model/select", expect=200)
    assert reply["active"] is True and reply["reload"] == {"failed": []}
    _, agents = await daemon.get("/agents", expect=200)
    assert {a["slug"]: a["runs_on"] for a in agents} == {
        "ana": {"provider": "local_server", "model": "local-13b"},
        "bo": {"provider": "local_server", "model": "local-13b"}}
    status = await run_turn(ws, "/status")
    assert "Replies come from: the local model server, model local-13b" in status[-1]["response"]
    model_server.script = [("text", ["from the ", "local model"], 0)]
    frames = await run_turn(ws, "hi")
    assert frames[-1]["response"] == "from the local model"
    assert model_server.requests[-1]["body"]["model"] == "local-13b"
    assert model_server.requests[-1]["auth"] == "Bearer sk-local-0123456789abcdef"
    await daemon.post("/local-model/release", expect=200)
    _, ana = await daemon.get("/agents/ana", expect=200)
    assert ana["runs_on"] == {"provider": "demo", "model": "demo"}
    assert "the built-in demo engine" in (await run_turn(ws, "/status"))[-1]["response"]
    frames = await run_turn(ws, "hi")
    assert kind(frames[-1]) == "TurnCompleted" and len(model_server.requests) == 1 and frames[-1]["demo"]


async def test_openrouter_and_the_local_server_take_turns(daemon, model_server):
    daemon.settings.engine.openrouter_base_url = "http://127.0.0.1:9/api/v1"
    await save(daemon, model_server.base_url, model="local-7b")
    await daemon.post("/local-model/select", expect=200)
    await daemon.post("/openrouter/key", {"value": "sk-or-v1-0123456789abcdef"}, expect=200)
    await daemon.post("/openrouter/select", {"model": "openai/gpt-5"}, expect=200)
    _, state = await daemon.get("/local-model", expect=200)
    assert state["active"] is False
    _, reply = await daemon.post("/local-model/select", expect=200)
    assert reply["auth_mode"] == "subscription"
    _, router = await daemon.get("/openrouter", expect=200)
    assert router["auth_mode"] == "subscription"
    # With OpenRouter's key stored, a Claude agent on the local server never sends it there.
    await make_agent(daemon, "ana")
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "hi")
    assert model_server.requests[-1]["auth"] is None


async def test_the_environment_overrides_the_saved_server(daemon, model_server, other_server):
    daemon.settings.engine.openai_base_url = other_server.base_url + "/"
    daemon.settings.engine.openai_model = "elsewhere-1"
    daemon.settings.engine.openai_api_key = "env-key"
    await save(daemon, model_server.base_url, model="local-7b", api_key="sk-local-0123456789abcdef")
    _, state = await daemon.get("/local-model", expect=200)
    assert state["environment"] == {"base_url": other_server.base_url, "model": "elsewhere-1", "key_set": True}
    await make_agent(daemon, "ana")
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "hi")
    assert other_server.requests[-1]["auth"] == "Bearer env-key" and model_server.requests == []
    # An agent's own server elsewhere gets neither key.
    third = FakeOpenAI()
    await third.start()
    try:
        await daemon.patch("/agents/ana/config", {"openai": {"base_url": third.base_url, "model": "m"}}, expect=200)
        await run_turn(ws, "hi")
        assert third.requests[-1]["auth"] is None
    finally:
        await third.close()
