"""Finding model servers on this computer: the usual ports asked at once, each answer sorted into a
usable server, one that needs a key, one without models, or something that is no model server; and
"Use this server", which saves it and puts every agent on it."""

import asyncio
import json
import socket

import aiohttp
import pytest
from aiohttp import web
from aiohttp.test_utils import TestServer

from fake_openai import FakeOpenAI
from helpers import kind, make_agent, run_turn
from quord import local_servers


class OddServer:
    """A loopback server that answers GET /v1/models as told: (status, content type, body, headers),
    and remembers the headers of every request."""

    def __init__(self, status=200, content_type="application/json", body="", headers=None):
        self.answer = (status, content_type, body, headers or {})
        self.seen: list[dict] = []
        app = web.Application()
        app.router.add_get("/v1/models", self.models)
        self.server = TestServer(app, host="127.0.0.1", port=0)

    async def models(self, request):
        self.seen.append(dict(request.headers))
        status, content_type, body, headers = self.answer
        return web.Response(status=status, text=body, content_type=content_type, headers=headers)

    async def start(self):
        await self.server.start_server()
        return self

    async def close(self):
        await self.server.close()

    @property
    def port(self):
        return self.server.port


class RawServer:
    """A TCP port held by something that is no web server: it writes ``greeting`` and closes, or
    with ``hang`` never answers at all."""

    def __init__(self, greeting=b"", hang=False):
        self.greeting, self.hang = greeting, hang
        self.server = None
        self.holding: list = []

    async def start(self):
        self.server = await asyncio.start_server(self._client, "127.0.0.1", 0)
        return self

    async def _client(self, reader, writer):
        if self.hang:
            self.holding.append(writer)
            return
        await reader.read(100)
        writer.write(self.greeting)
        await writer.drain()
        writer.close()

    @property
    def port(self):
        return self.server.sockets[0].getsockname()[1]

    async def close(self):
        for writer in self.holding:
            writer.close()
        self.server.close()
        await self.server.wait_closed()


@pytest.fixture
def servers(loop):
    """Starts what a test asks for and stops it all afterwards."""
    started = []

    async def start(thing):
        started.append(await thing.start())
        return thing

    yield start
    for thing in reversed(started):
        loop.run_until_complete(thing.close())


def closed_port():
    """A loopback port nothing listens on (taken and let go again)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ollama_list(*names):
    return json.dumps({"object": "list", "data": [{"id": n, "object": "model", "owned_by": "library"} for n in names]})


async def test_nothing_listening_finds_nothing(daemon):
    daemon.settings.engine.local_server_ports = (closed_port(), closed_port())
    _, found = await daemon.get("/local-model/detect", expect=200)
    assert found["servers"] == [] and found["others"] == []
    assert found["ports"] == list(daemon.settings.engine.local_server_ports)


async def test_one_and_two_servers_are_listed_in_the_order_of_the_ports(daemon, model_server, servers):
    ollama = await servers(OddServer(body=ollama_list("qwen2.5:7b", "llama3.2:3b")))
    daemon.settings.engine.local_server_ports = (model_server.server.port,)
    _, found = await daemon.get("/local-model/detect", expect=200)
    assert found["servers"] == [{"base_url": model_server.base_url, "port": model_server.server.port, "kind": None,
                                 "state": "ready", "models": ["local-7b", "local-13b"], "in_use": False}]

    daemon.settings.engine.local_server_ports = (ollama.port, closed_port(), model_server.server.port)
    _, found = await daemon.get("/local-model/detect", expect=200)
    assert [(s["port"], s["kind"], s["models"]) for s in found["servers"]] == [
        (ollama.port, "Ollama", ["qwen2.5:7b", "llama3.2:3b"]), (model_server.server.port, None, ["local-7b", "local-13b"])]
    # What every agent already runs on is marked.
    await daemon.put("/local-model", {"base_url": model_server.base_url, "model": "local-7b"}, expect=200)
    await daemon.post("/local-model/select", expect=200)
    _, found = await daemon.get("/local-model/detect", expect=200)
    assert [s["in_use"] for s in found["servers"]] == [False, True]


async def test_every_kind_of_odd_answer_is_told_apart_and_none_is_offered(daemon, servers):
    html = await servers(OddServer(content_type="text/html", body="<!doctype html><p>It works</p>"))
    bare_list = await servers(OddServer(body='["not", "a", "model", "server"]'))
    empty = await servers(OddServer(body='{"object": "list", "data": []}'))
    locked = await servers(OddServer(status=401, body='{"error": "missing key"}'))
    moved = await servers(OddServer(status=302, body="", headers={"Location": "https://example.com/v1/models"}))
    missing = await servers(OddServer(status=404, content_type="text/plain", body="Not Found"))
    garbage = await servers(RawServer(greeting=b"SSH-2.0-OpenSSH_9.2\r\n"))
    silent = await servers(RawServer(hang=True))
    ports = [s.port for s in (html, bare_list, empty, locked, moved, missing, garbage, silent)]
    daemon.settings.engine.local_server_ports = tuple(ports)
    _, found = await daemon.get("/local-model/detect", expect=200)
    assert [(s["port"], s["state"], s["models"]) for s in found["servers"]] == [
        (empty.port, "empty", []), (locked.port, "needs_key", [])]
    problems = {o["port"]: o["problem"] for o in found["others"]}
    assert set(problems) == {html.port, bare_list.port, moved.port, missing.port, garbage.port, silent.port}
    assert problems[html.port] == f"127.0.0.1:{html.port} answers, but not as a model server."
    assert problems[moved.port] == f"127.0.0.1:{moved.port} answers with a redirect, so it isn't used."
    assert problems[missing.port] == f"127.0.0.1:{missing.port} answers HTTP 404 for a model list; it isn't a model server."
    assert problems[silent.port] == f"127.0.0.1:{silent.port} did not answer within 1 s, so it isn't used."
    # The redirect was not followed, and no request carried a key.
    assert len(moved.seen) == 1 and all("Authorization" not in h for s in (html, locked, moved) for h in s.seen)


async def test_the_look_never_sends_a_saved_key(daemon, model_server):
    await daemon.put("/local-model", {"base_url": model_server.base_url, "api_key": "sk-local-0123456789abcdef"},
                     expect=200)
    daemon.settings.engine.local_server_ports = (model_server.server.port,)
    await daemon.get("/local-model/detect", expect=200)
    assert model_server.model_requests[-1] == {"auth": None}


async def test_a_hanging_port_costs_the_look_its_limit_only(loop):
    silent = await RawServer(hang=True).start()
    try:
        async with aiohttp.ClientSession() as http:
            found = await asyncio.wait_for(local_servers.look(http, [silent.port], limit=0.2), 5)
        assert found["others"][0]["problem"].endswith("did not answer within 0.2 s, so it isn't used.")
    finally:
        await silent.close()


async def test_use_this_server_saves_it_and_every_agent_runs_on_it(daemon, model_server):
    await make_agent(daemon, "ana", start=True)
    base = model_server.base_url
    # A model the server does not list, or a server that is gone, changes nothing.
    status, reply = await daemon.post("/local-model/use", {"base_url": base, "model": "gpt-9"})
    assert status == 409 and "doesn't list gpt-9" in reply["detail"]
    status, reply = await daemon.post("/local-model/use", {"base_url": f"http://127.0.0.1:{closed_port()}/v1",
                                                           "model": "local-7b"})
    assert status == 502 and "Can't reach the model server" in reply["detail"]
    for bad in ({"base_url": base}, {"base_url": "ftp://x", "model": "m"}, {"base_url": base, "model": 7}):
        status, _ = await daemon.post("/local-model/use", bad)
        assert status == 422, bad
    _, state = await daemon.get("/local-model", expect=200)
    assert state["saved"] is False and state["active"] is False

    _, reply = await daemon.post("/local-model/use", {"base_url": base, "model": "local-13b"}, expect=200)
    assert (reply["active"], reply["model"], reply["reload"]) == (True, "local-13b", {"failed": []})
    _, agents = await daemon.get("/agents", expect=200)
    assert agents[0]["runs_on"] == {"provider": "local_server", "model": "local-13b"}
    ws = await daemon.ws("/agents/ana/chat")
    frames = await run_turn(ws, "hello")
    assert kind(frames[-1]) == "TurnCompleted" and frames[-1]["response"] == "ok"


async def test_a_server_that_needs_a_key_lists_its_models_with_the_key_typed(daemon, model_server):
    base = model_server.base_url
    _, listed = await daemon.post("/local-model/models", {"base_url": base, "api_key": "sk-typed-0123456789"},
                                  expect=200)
    assert [m["id"] for m in listed["models"]] == ["local-7b", "local-13b"]
    assert model_server.model_requests[-1]["auth"] == "Bearer sk-typed-0123456789"
    _, state = await daemon.get("/local-model", expect=200)
    assert state["saved"] is False, "listing saves nothing"
    await daemon.post("/local-model/use", {"base_url": base, "model": "local-7b", "api_key": "sk-typed-0123456789"},
                      expect=200)
    _, state = await daemon.get("/local-model", expect=200)
    assert state["key_set"] is True and state["base_url"] == base and state["active"] is True
