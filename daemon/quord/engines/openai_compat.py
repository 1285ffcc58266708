"""An engine over any OpenAI-compatible chat-completions server (OpenRouter, local model servers).

It streams with "stream": true and reads the server-sent events ("data: {...}"
lines, ended by "data: [DONE]"). Busy answers (429, 5xx) are retried with the
ModelRetrying frame; a steering message is read when a model call ends (or at
once, cutting the call short, for an interrupt) and the model is called again.
"""

from __future__ import annotations

import asyncio
import json
import logging
from typing import Optional

import aiohttp

from ..turn_model import TurnFailure
from ..turns import Turn

log = logging.getLogger("quord.engine.openai")

RETRY_STATUSES = {408, 409, 425, 429, 500, 502, 503, 504, 529}
MAX_ATTEMPTS = 3
MAX_ROUNDS = 8
MAX_ATTACHMENT_TEXT = 100_000
MAX_LINE = 1_048_576


class _Retry(Exception):
    def __init__(self, error: str, delay_ms: int):
        super().__init__(error)
        self.error = error
        self.delay_ms = delay_ms


class OpenAICompatEngine:
    def __init__(self, base_url: str, *, model: str, api_key: Optional[str], engine_name: str,
                 http: aiohttp.ClientSession, extra_headers: Optional[dict] = None):
        self.base_url = base_url.rstrip("/")
        self.http = http
        self.model = model
        self.api_key = api_key
        self.name = engine_name
        self.extra_headers = extra_headers or {}

    # -- prompt ------------------------------------------------------------------

    def _messages(self, turn: Turn) -> list[dict]:
        system = f"You are {turn.agent_name}, a personal AI agent running in Tamsel on the user's computer."
        if turn.soul.strip():
            system += "\n\n" + turn.soul.strip()
        messages = [{"role": "system", "content": system}]
        messages.extend({"role": m["role"], "content": m["content"]} for m in turn.history if m.get("content"))
        messages.append({"role": "user", "content": turn.message + self._attachment_text(turn)})
        return messages

    def _attachment_text(self, turn: Turn) -> str:
        parts = []
        for a in turn.attachments:
            textual = a.mime_type.startswith("text/") or a.mime_type in ("application/json", "application/xml")
            content = None
            if textual and a.path is not None:
                try:
                    raw = a.path.read_bytes()[: MAX_ATTACHMENT_TEXT + 1]
                    content = raw[:MAX_ATTACHMENT_TEXT].decode("utf-8", "replace")
                except OSError:
                    content = None
            if content is not None:
                parts.append(f"\n\n[Attached file {a.filename}]\n```\n{content}\n```")
            else:
                parts.append(f"\n\n[Attached file {a.filename} ({a.mime_type or 'unknown type'}), "
                             f"stored in your inbox as {a.inbox}]")
        return "".join(parts)

    # -- the turn -----------------------------------------------------------------

    async def run(self, turn: Turn) -> None:
        messages = self._messages(turn)
        for _round in range(MAX_ROUNDS):
            before = len(turn.response)
            await self._call_with_retries(turn, messages)
            written = turn.response[before:]
            interrupted = turn.interrupt.is_set()
            steers = await turn.checkpoint(boundary=True)
            if not steers:
                if interrupted:
                    continue
                return
            if written:
                messages.append({"role": "assistant", "content": written})
            for steer in steers:
                messages.append({"role": "user", "content": steer.message})
            await turn.text("\n\n")
        raise TurnFailure("The model was steered too many times in one turn.")

    async def _call_with_retries(self, turn: Turn, messages: list[dict]) -> None:
        for attempt in range(1, MAX_ATTEMPTS + 1):
            try:
                await self._call(turn, messages)
                return
            except _Retry as retry:
                if attempt == MAX_ATTEMPTS:
                    raise TurnFailure(f"The model server is busy ({retry.error}). Try again in a moment.")
                await turn.model_retrying(attempt=attempt, max_attempts=MAX_ATTEMPTS, delay_ms=retry.delay_ms,
                                          error=retry.error, engine=self.name)
                await asyncio.sleep(retry.delay_ms / 1000)

    async def _call(self, turn: Turn, messages: list[dict]) -> None:
        headers = {"Content-Type": "application/json", "Accept": "text/event-stream", **self.extra_headers}
        if self.api_key:
            headers["Authorization"] = f"Bearer {self.api_key}"
        body = {"model": self.model, "messages": messages, "stream": True,
                "stream_options": {"include_usage": True}}
        timeout = aiohttp.ClientTimeout(total=None, sock_connect=15, sock_read=turn.settings.request_timeout)
        try:
            async with self.http.post(f"{self.base_url}/chat/completions", json=body, headers=headers,
                                    timeout=timeout) as resp:
                if resp.status != 200:
                    await self._refuse(resp)
                await self._read_stream(turn, resp)
        except aiohttp.ClientConnectorError as e:
            raise _Retry(f"cannot reach {self.base_url}: {e.os_error.strerror or e}", 1000)
        except (aiohttp.ServerDisconnectedError, aiohttp.ClientPayloadError) as e:
            raise _Retry(f"connection dropped: {e}", 1000)
        except asyncio.TimeoutError:
            raise TurnFailure("The model server stopped answering.")
        except aiohttp.ClientError as e:
            raise TurnFailure(f"The model server could not be reached: {e}")

    async def _refuse(self, resp: aiohttp.ClientResponse) -> None:
        text = (await resp.content.read(8192)).decode("utf-8", "replace")
        detail = text.strip()[:300]
        try:
            parsed = json.loads(text)
            err = parsed.get("error") if isinstance(parsed, dict) else None
            if isinstance(err, dict) and isinstance(err.get("message"), str):
                detail = err["message"]
            elif isinstance(err, str):
                detail = err
        except ValueError:
            pass
        if resp.status in RETRY_STATUSES:
            delay = 1000
            after = resp.headers.get("Retry-After")
            if after and after.isdigit():
                delay = min(int(after) * 1000, 30_000)
            raise _Retry(f"HTTP {resp.status}: {detail}" if detail else f"HTTP {resp.status}", delay)
        if resp.status in (401, 403):
            raise TurnFailure(f"The model server refused the API key (HTTP {resp.status}). Check it in Settings.")
        raise TurnFailure(f"The model server answered HTTP {resp.status}: {detail or resp.reason}")

    async def _read_stream(self, turn: Turn, resp: aiohttp.ClientResponse) -> None:
        model = self.model
        usage: dict = {}
        got_any = False
        while True:
            if turn.interrupt.is_set():
                break  # cut the call short: the caller reads the interrupt and calls again
            try:
                raw = await resp.content.readuntil(b"\n")
            except asyncio.IncompleteReadError as e:
                raw = e.partial
                if not raw:
                    break
            except ValueError:
                raise TurnFailure("The model server sent a line that is too long.")
            if not raw:
                break
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if not line.startswith("data:"):
                continue  # comments (": keep-alive"), event names, blank separators
            data = line[5:].strip()
            if data == "[DONE]":
                break
            try:
                chunk = json.loads(data)
            except ValueError:
                log.warning("ignoring an unreadable stream line from %s", self.base_url)
                continue
            if not isinstance(chunk, dict):
                continue
            if isinstance(chunk.get("error"), dict):
                message = chunk["error"].get("message") or "the model reported an error"
                raise TurnFailure(f"The model failed: {message}")
            if isinstance(chunk.get("model"), str):
                model = chunk["model"]
            if isinstance(chunk.get("usage"), dict):
                usage = chunk["usage"]
            for choice in chunk.get("choices") or []:
                delta = choice.get("delta") if isinstance(choice, dict) else None
                if isinstance(delta, dict) and isinstance(delta.get("content"), str) and delta["content"]:
                    got_any = True
                    await turn.text(delta["content"])
        await turn.bridge_completed(model)
        cost = usage.get("cost") if isinstance(usage.get("cost"), (int, float)) else 0.0
        turn.record_usage(engine=self.name, model=model, input_tokens=int(usage.get("prompt_tokens") or 0),
                          output_tokens=int(usage.get("completion_tokens") or 0), cost_usd=float(cost))
        if not got_any and not turn.interrupt.is_set() and not turn.response:
            raise TurnFailure("The model sent an empty reply.")
