"""One streamed call to an OpenAI-compatible /chat/completions: text as it comes, tool calls when done.

Text pieces go to ``on_text`` the moment their line arrives (nothing is held
back). A server that stays silent for ``idle_seconds`` (keep-alive comments do
not count), answers with something that is not a chat-completions stream, or
breaks off, raises ``ServerError`` with a readable message.
"""

from __future__ import annotations

import asyncio
import json
from dataclasses import dataclass, field
from typing import Awaitable, Callable, Optional

import aiohttp

from ..model_server import (CONNECT_SECONDS, ServerError, connect_failure, error_detail, headers_for,
                            status_failure)
from ..util import read_up_to

MAX_LINE = 1_048_576
MAX_BAD_LINES = 20


@dataclass
class ToolCallDraft:
    id: str = ""
    name: str = ""
    arguments: str = ""


@dataclass
class Completion:
    text: str = ""
    tool_calls: list[ToolCallDraft] = field(default_factory=list)
    model: Optional[str] = None
    usage: dict = field(default_factory=dict)
    finish_reason: Optional[str] = None
    cut_short: bool = False  # an interrupt ended the call early


class _Reader:
    """Folds the chunks of one answer into a Completion."""

    def __init__(self, on_text: Callable[[str], Awaitable[None]]):
        self.on_text = on_text
        self.result = Completion()
        self.drafts: dict[int, ToolCallDraft] = {}
        self.parsed = 0

    async def chunk(self, chunk: dict) -> bool:
        """Takes one parsed chunk; True when it carried something new (text, a tool call)."""
        if isinstance(chunk.get("error"), (dict, str)):
            raise ServerError(f"The model failed: {error_detail(json.dumps(chunk))}")
        self.parsed += 1
        if isinstance(chunk.get("model"), str):
            self.result.model = chunk["model"]
        if isinstance(chunk.get("usage"), dict):
            self.result.usage = chunk["usage"]
        progress = False
        for choice in chunk.get("choices") or []:
            if not isinstance(choice, dict):
                continue
            if isinstance(choice.get("finish_reason"), str):
                self.result.finish_reason = choice["finish_reason"]
            delta = choice.get("delta") if isinstance(choice.get("delta"), dict) else choice.get("message")
            if not isinstance(delta, dict):
                continue
            content = delta.get("content")
            if isinstance(content, str) and content:
                self.result.text += content
                progress = True
                await self.on_text(content)
            for position, call in enumerate(delta.get("tool_calls") or []):
                if isinstance(call, dict):
                    self._tool_piece(call, position)
                    progress = True
        return progress

    def _tool_piece(self, call: dict, position: int) -> None:
        index = call.get("index") if isinstance(call.get("index"), int) else position
        draft = self.drafts.setdefault(index, ToolCallDraft())
        if isinstance(call.get("id"), str) and call["id"]:
            draft.id = call["id"]
        function = call.get("function") if isinstance(call.get("function"), dict) else {}
        name = function.get("name")
        # Most servers send the name once; some repeat it whole in every piece.
        if isinstance(name, str) and name and name != draft.name:
            draft.name += name
        arguments = function.get("arguments")
        if isinstance(arguments, str):
            draft.arguments += arguments
        elif isinstance(arguments, dict):
            draft.arguments = json.dumps(arguments)

    def finish(self) -> Completion:
        self.result.tool_calls = [d for _, d in sorted(self.drafts.items()) if d.name]
        return self.result


async def stream_completion(http: aiohttp.ClientSession, base_url: str, api_key: Optional[str], body: dict, *,
                            on_text: Callable[[str], Awaitable[None]], idle_seconds: float,
                            interrupt: Optional[asyncio.Event] = None,
                            extra_headers: Optional[dict] = None) -> Completion:
    headers = headers_for(api_key, {"Accept": "text/event-stream", **(extra_headers or {})})
    timeout = aiohttp.ClientTimeout(total=None, sock_connect=CONNECT_SECONDS)
    reader = _Reader(on_text)
    with_tools = bool(body.get("tools"))
    try:
        async with asyncio.timeout(idle_seconds) as limit:
            async with http.post(f"{base_url}/chat/completions", json=body, headers=headers, timeout=timeout,
                                 allow_redirects=False) as resp:
                if 300 <= resp.status < 400:
                    raise ServerError(f"The model server redirected to {resp.headers.get('Location', 'elsewhere')}; "
                                      "use that as the address")
                if resp.status != 200:
                    text = (await read_up_to(resp.content, 8192)).decode("utf-8", "replace")
                    raise status_failure(resp.status, error_detail(text), retry_after=resp.headers.get("Retry-After"),
                                         with_tools=with_tools)
                kind = resp.headers.get("Content-Type", "").split(";")[0].strip().lower()
                if kind == "application/json":
                    # A server that ignores "stream": the whole answer at once.
                    text = (await read_up_to(resp.content, MAX_LINE * 4)).decode("utf-8", "replace")
                    await _whole_answer(reader, text)
                    return reader.finish()
                if kind == "text/html":
                    raise ServerError("The model server answered with a web page, not a chat stream. "
                                      "Check the address (it usually ends in /v1).")
                await _read_events(resp, reader, limit, idle_seconds, interrupt)
    except ServerError:
        raise
    except aiohttp.ClientConnectorError as e:
        raise connect_failure(base_url, e) from None
    except TimeoutError:
        raise ServerError(f"The model server stopped answering: nothing came for {idle_seconds:.0f} seconds.") \
            from None
    except (aiohttp.ServerDisconnectedError, aiohttp.ClientPayloadError) as e:
        raise ServerError(f"The model server broke off the answer ({e or type(e).__name__}).", retry_ms=1000) \
            from None
    except aiohttp.ClientError as e:
        raise ServerError(f"The model server could not be reached: {e}") from None
    return reader.finish()


async def _whole_answer(reader: _Reader, text: str) -> None:
    try:
        doc = json.loads(text)
    except ValueError:
        raise ServerError(f"The model server's answer isn't JSON: {error_detail(text) or '(empty)'}") from None
    if not isinstance(doc, dict) or not (isinstance(doc.get("choices"), list) or doc.get("error")):
        raise ServerError("The model server's answer isn't a chat completion.")
    await reader.chunk(doc)


async def _read_events(resp: aiohttp.ClientResponse, reader: _Reader, limit: asyncio.Timeout, idle: float,
                       interrupt: Optional[asyncio.Event]) -> None:
    loop = asyncio.get_running_loop()
    bad: list[str] = []
    while True:
        if interrupt is not None and interrupt.is_set():
            reader.result.cut_short = True
            return  # the caller reads the interrupt and calls again
        try:
            raw = await resp.content.readuntil(b"\n")
        except asyncio.IncompleteReadError as e:
            raw = e.partial
            if not raw:
                break
        except ValueError:
            raise ServerError("The model server sent a line that is too long.") from None
        if not raw:
            break
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        if not line or line.startswith(":") or line.startswith(("event:", "id:", "retry:")):
            continue  # blank separators, keep-alive comments and event names
        if not line.startswith("data:"):
            bad.append(line)
        else:
            data = line[5:].strip()
            if data == "[DONE]":
                break
            try:
                chunk = json.loads(data)
            except ValueError:
                chunk = None
            if not isinstance(chunk, dict):
                bad.append(line)
            elif await reader.chunk(chunk):
                limit.reschedule(loop.time() + idle)
        if len(bad) >= MAX_BAD_LINES and reader.parsed == 0:
            break
    if reader.parsed == 0:
        sample = error_detail(bad[0]) if bad else "nothing"
        raise ServerError(f"The model server's answer isn't a chat-completions stream (it sent: {sample[:120]}).")


__all__ = ["Completion", "ToolCallDraft", "stream_completion", "ServerError"]
