"""A scripted Anthropic Messages API on loopback: the remote end of the real Claude Code in the tests.

Claude Code sends its model calls to ``$ANTHROPIC_BASE_URL/v1/messages``;
``script`` holds what the next calls get, one step each:

- ("text", pieces, delay): the pieces as streamed text deltas, ``delay`` seconds apart
- ("tool", name, input[, text]): optional text, then one tool_use block (the model calls a tool)
- ("status", code, error_type, message[, headers]): an error answer as the API words it
- ("drop",): the connection is closed before any answer (a network failure)
- ("hang",): the answer starts and nothing more comes

``routes`` maps a text to a step kept for the call whose first message holds that text (a helper agent's
prompt), whenever that call comes: calls that run side by side get their own steps in any order.
An empty script answers ``reply`` ("ok"). A call that does not ask for a stream gets the same answer as one
message. ``requests`` keeps every call's body and headers;
``received_at`` and ``first_text_at`` the times (perf_counter) each call came in
and its first text went out (the benchmark's figures).
"""

from __future__ import annotations

import asyncio
import json
import sys
import time

from aiohttp import web

from helpers import LoopbackService

MODEL = "claude-opus-5-5"
USAGE = {"input_tokens": 12, "output_tokens": 1, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}


def _event(name: str, data: dict) -> bytes:
    return f"event: {name}\ndata: {json.dumps(data)}\n\n".encode()


class FakeAnthropic(LoopbackService):
    def __init__(self, reply: str = "ok"):
        self.reply = reply
        self.script: list = []
        self.routes: dict[str, tuple] = {}
        self.requests: list[dict] = []
        self.received_at: list[float] = []
        self.first_text_at: list[float] = []
        self.counter = 0
        app = web.Application()
        app.router.add_post("/v1/messages", self.messages)
        app.router.add_route("*", "/api/hello", self.hello)
        super().__init__(app)

    async def hello(self, _request: web.Request) -> web.Response:
        return web.Response(text="ok")

    def system_text(self, index: int = -1) -> str:
        system = self.requests[index]["body"].get("system")
        if isinstance(system, list):
            return "\n".join(b.get("text", "") for b in system if isinstance(b, dict))
        return system or ""

    def tool_results(self, index: int = -1) -> list[dict]:
        """The tool_result blocks Claude Code sent back in one call."""
        last = self.requests[index]["body"]["messages"][-1]
        content = last.get("content") if isinstance(last.get("content"), list) else []
        return [b for b in content if isinstance(b, dict) and b.get("type") == "tool_result"]

    async def messages(self, request: web.Request):
        self.received_at.append(time.perf_counter())
        body = await request.json()
        self.requests.append({"body": body, "headers": dict(request.headers)})
        first = json.dumps((body.get("messages") or [None])[0])
        routed = next((key for key in self.routes if key in first), None)
        if routed is not None:
            step = self.routes.pop(routed)
        else:
            step = self.script.pop(0) if self.script else ("text", [self.reply], 0)
        kind = step[0]
        if kind == "status":
            _, code, error_type, message, *rest = step
            return web.json_response({"type": "error", "error": {"type": error_type, "message": message}},
                                     status=code, headers=rest[0] if rest else None)
        if kind == "drop":
            assert request.transport is not None
            request.transport.close()
            return web.Response()
        self.counter += 1
        message_id = f"msg_{self.counter:04d}"
        if body.get("stream") is not True:
            return web.json_response(self._whole(step, message_id, body.get("model") or MODEL))
        resp = web.StreamResponse(headers={"Content-Type": "text/event-stream", "request-id": f"req_{self.counter}"})
        await resp.prepare(request)
        model = body.get("model") or MODEL
        await resp.write(_event("message_start", {"type": "message_start", "message": {
            "id": message_id, "type": "message", "role": "assistant", "model": model, "content": [],
            "stop_reason": None, "stop_sequence": None, "usage": USAGE}}))
        if kind == "hang":
            await asyncio.sleep(3600)
        index = 0
        if kind == "text":
            await self._text(resp, index, step[1], step[2])
            stop = "end_turn"
        else:
            _, name, tool_input, *text = step
            if text and text[0]:
                await self._text(resp, index, [text[0]], 0)
                index += 1
            await self._tool(resp, index, name, tool_input)
            stop = "tool_use"
        await resp.write(_event("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop,
                                                                                   "stop_sequence": None},
                                                  "usage": {"output_tokens": 8}}))
        await resp.write(_event("message_stop", {"type": "message_stop"}))
        return resp

    def _whole(self, step: tuple, message_id: str, model: str) -> dict:
        if step[0] == "text":
            content, stop = [{"type": "text", "text": "".join(step[1])}], "end_turn"
        else:
            _, name, tool_input, *text = step
            content = [{"type": "text", "text": text[0]}] if text and text[0] else []
            content.append({"type": "tool_use", "id": f"toolu_{self.counter:04d}{name}", "name": name,
                            "input": tool_input})
            stop = "tool_use"
        return {"id": message_id, "type": "message", "role": "assistant", "model": model, "content": content,
                "stop_reason": stop, "stop_sequence": None, "usage": {**USAGE, "output_tokens": 8}}

    async def _text(self, resp: web.StreamResponse, index: int, pieces, delay: float) -> None:
        await resp.write(_event("content_block_start", {"type": "content_block_start", "index": index,
                                                        "content_block": {"type": "text", "text": ""}}))
        for piece in pieces:
            if len(self.first_text_at) < self.counter:
                self.first_text_at.append(time.perf_counter())
            await resp.write(_event("content_block_delta", {"type": "content_block_delta", "index": index,
                                                            "delta": {"type": "text_delta", "text": piece}}))
            if delay:
                await asyncio.sleep(delay)
        await resp.write(_event("content_block_stop", {"type": "content_block_stop", "index": index}))

    async def _tool(self, resp: web.StreamResponse, index: int, name: str, tool_input: dict) -> None:
        tool_id = f"toolu_{self.counter:04d}{name}"
        await resp.write(_event("content_block_start", {"type": "content_block_start", "index": index,
                                                        "content_block": {"type": "tool_use", "id": tool_id,
                                                                          "name": name, "input": {}}}))
        raw = json.dumps(tool_input)
        for i in range(0, len(raw), 40):
            await resp.write(_event("content_block_delta", {"type": "content_block_delta", "index": index,
                                                            "delta": {"type": "input_json_delta",
                                                                      "partial_json": raw[i:i + 40]}}))
        await resp.write(_event("content_block_stop", {"type": "content_block_stop", "index": index}))


if __name__ == "__main__":
    # For the browser suite: `python3 fake_anthropic.py [port] [reply]` prints its address
    # (http://127.0.0.1:<port>, Claude Code's ANTHROPIC_BASE_URL) and answers every call with the
    # reply until SIGTERM.
    asyncio.run(FakeAnthropic(sys.argv[2] if len(sys.argv) > 2 else "ok").serve(int(sys.argv[1]) if len(sys.argv) > 1 else 0))
