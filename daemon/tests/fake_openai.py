"""A scripted OpenAI-compatible model server on loopback, for the tests and the benchmark.

``script`` holds what the next requests to /v1/chat/completions get, one step each:

- ("text", pieces, delay): the pieces as streamed deltas, ``delay`` seconds apart
- ("tools", [(name, arguments), ...], text): optional text, then the calls, their arguments
  (a dict, or raw text) streamed in small pieces as real servers do
- ("status", code, body): an error answer
- ("json", document): the whole answer at once, as a server that ignores "stream"
- ("raw", content_type, bytes): anything at all
- ("hang",) / ("trickle",): headers, then nothing / keep-alive comments forever

Each streamed answer ends with its usage (12 prompt and 3 completion tokens, and ``cost`` when
that is set, as OpenRouter reports it). An empty script answers "ok" (streamed, or as one document when the request says "stream": false). ``requests`` keeps every request's body and Authorization header;
``sent_at`` the time (perf_counter) each text piece was written, ``received_at`` when each request came
and ``finished_at`` when each streamed answer was complete (for the benchmark's figures).

As OpenRouter, it answers GET /v1/key for the keys in ``keys`` (key → label; any other key is
refused with 401) and lists ``catalogue`` (OpenRouter's model records) at GET /v1/models when set;
``key_requests`` keeps the Authorization header of each key check.
"""

from __future__ import annotations

import asyncio
import json
import sys
import time

from aiohttp import web

from helpers import LoopbackService


class FakeOpenAI(LoopbackService):
    def __init__(self, models=("local-7b", "local-13b")):
        self.requests: list[dict] = []
        self.model_requests: list[dict] = []
        self.script: list = []
        self.models = list(models)
        self.keys: dict[str, str] = {}
        self.key_requests: list[str] = []
        self.catalogue: list[dict] | None = None
        # What each answer says it cost, as OpenRouter reports it; None reports no cost.
        self.cost: float | None = None
        self.sent_at: list[float] = []
        self.received_at: list[float] = []
        self.finished_at: list[float] = []
        app = web.Application()
        app.router.add_post("/v1/chat/completions", self.chat)
        app.router.add_get("/v1/models", self.list_models)
        app.router.add_get("/v1/key", self.key)
        super().__init__(app)

    @property
    def base_url(self) -> str:
        return f"{self.origin}/v1"

    async def key(self, request: web.Request) -> web.Response:
        auth = request.headers.get("Authorization") or ""
        self.key_requests.append(auth)
        label = self.keys.get(auth.removeprefix("Bearer "))
        if label is None:
            return web.json_response({"error": {"message": "User not found.", "code": 401}}, status=401)
        return web.json_response({"data": {"label": label, "limit": None, "usage": 0.25, "is_free_tier": False}})

    async def list_models(self, request: web.Request) -> web.Response:
        self.model_requests.append({"auth": request.headers.get("Authorization")})
        if self.catalogue is not None:
            return web.json_response({"data": self.catalogue})
        return web.json_response({"object": "list", "data": [{"id": m, "object": "model", "owned_by": "me"}
                                                              for m in self.models]})

    async def chat(self, request: web.Request):
        self.received_at.append(time.perf_counter())
        body = await request.json()
        self.requests.append({"body": body, "auth": request.headers.get("Authorization")})
        if self.script:
            step = self.script.pop(0)
        elif body.get("stream") is False:
            step = ("json", {"id": "x", "object": "chat.completion", "model": body.get("model", "?"),
                             "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"},
                                          "finish_reason": "stop"}]})
        else:
            step = ("text", ["ok"], 0)
        kind = step[0]
        if kind == "status":
            return web.Response(status=step[1], text=step[2], content_type="application/json")
        if kind == "json":
            return web.json_response(step[1])
        if kind == "raw":
            return web.Response(body=step[2], content_type=step[1])
        resp = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
        await resp.prepare(request)
        if kind == "hang":
            await asyncio.sleep(3600)
        if kind == "trickle":
            while True:
                await resp.write(b": keep-alive\n\n")
                await asyncio.sleep(0.05)
        model = body.get("model", "?")
        try:
            if kind == "text":
                await self._text(resp, model, step[1], step[2])
            elif kind == "tools":
                if len(step) > 2 and step[2]:
                    await self._text(resp, model, [step[2]], 0)
                await self._tools(resp, model, step[1])
            usage = {"id": "x", "model": model, "choices": [],
                     "usage": {"prompt_tokens": 12, "completion_tokens": 3,
                               **({"cost": self.cost} if self.cost is not None else {})}}
            await resp.write(f"data: {json.dumps(usage)}\n\ndata: [DONE]\n\n".encode())
            self.finished_at.append(time.perf_counter())
        except ConnectionResetError:
            pass
        return resp

    async def _text(self, resp, model: str, pieces, delay: float) -> None:
        for piece in pieces:
            chunk = {"id": "x", "model": model, "choices": [{"index": 0, "delta": {"content": piece}}]}
            await resp.write(f"data: {json.dumps(chunk)}\n\n".encode())
            self.sent_at.append(time.perf_counter())
            if delay:
                await asyncio.sleep(delay)

    async def _tools(self, resp, model: str, calls) -> None:
        for index, (name, arguments) in enumerate(calls):
            raw = arguments if isinstance(arguments, str) else json.dumps(arguments)
            first = {"index": index, "id": f"call_{len(self.requests)}_{index}", "type": "function",
                     "function": {"name": name, "arguments": ""}}
            pieces = [first] + [{"index": index, "function": {"arguments": raw[i:i + 7]}}
                                for i in range(0, len(raw), 7)]
            for piece in pieces:
                chunk = {"id": "x", "model": model, "choices": [{"index": 0, "delta": {"tool_calls": [piece]}}]}
                await resp.write(f"data: {json.dumps(chunk)}\n\n".encode())
        done = {"id": "x", "model": model, "choices": [{"index": 0, "delta": {}, "finish_reason": "tool_calls"}]}
        await resp.write(f"data: {json.dumps(done)}\n\n".encode())

    def tool_results(self, request_index: int) -> list[dict]:
        """The tool messages the daemon sent back in one request."""
        return [m for m in self.requests[request_index]["body"]["messages"] if m.get("role") == "tool"]


if __name__ == "__main__":
    # For the browser suite: `python3 fake_openai.py [port] [model,model]` prints its base address
    # (http://127.0.0.1:<port>/v1) and answers every chat with "ok" until SIGTERM.
    models = sys.argv[2].split(",") if len(sys.argv) > 2 else ["local-7b", "local-13b"]
    asyncio.run(FakeOpenAI(models=models).serve(int(sys.argv[1]) if len(sys.argv) > 1 else 0))
