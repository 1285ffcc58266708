"""An engine over any OpenAI-compatible chat-completions server (OpenRouter, local model servers).

It runs the agent loop: the model gets the workspace tools through function
calling, each call it makes runs (after the posture allows it) and its result
goes back, until the model answers without calling a tool. Text streams to the
chat as it arrives. Busy answers are retried with ModelRetrying; a model that
refuses tools is asked again without them, and remembered, so it still chats.
The reply's spending cap is counted from the cost each call reports, else from
the model's price; a reply that reaches it ends with a line saying so.
A steering message is read when a model call ends (at once, cutting the call
short, for an interrupt) and the model is called again with it.
"""

from __future__ import annotations

import asyncio
import logging
from typing import Optional

import aiohttp

from ..model_server import ServerError
from ..tools import ToolBox
from ..turn_model import TurnFailure
from ..turns import Turn
from .chat_stream import Completion, stream_completion
from .spending import ReplyBudget, cap_of
from .tool_calls import run_tool_call

log = logging.getLogger("quord.engine.openai")

MAX_ATTEMPTS = 3
MAX_STEPS = 40  # model calls in one turn
MAX_ATTACHMENT_TEXT = 100_000


class OpenAICompatEngine:
    def __init__(self, base_url: str, *, model: str, api_key: Optional[str], engine_name: str,
                 http: aiohttp.ClientSession, extra_headers: Optional[dict] = None,
                 toolless: Optional[set] = None, price: Optional[tuple[float, float]] = None):
        self.base_url = base_url.rstrip("/")
        self.http = http
        self.model = model
        self.api_key = api_key
        self.name = engine_name
        self.extra_headers = extra_headers or {}
        # (base address, model) pairs known to refuse tools; shared by the turns of the daemon.
        self.toolless = toolless if toolless is not None else set()
        # US dollars per prompt and completion token, where known.
        self.price = price

    # -- prompt ------------------------------------------------------------------

    def _messages(self, turn: Turn, tools: bool) -> list[dict]:
        messages = [{"role": "system", "content": turn.system_prompt(tools=tools)}]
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

    def _box(self, turn: Turn) -> Optional[ToolBox]:
        if turn.workspace is None or (self.base_url, self.model) in self.toolless:
            return None
        return ToolBox(turn.workspace, search_path=turn.settings.search_path, send_file=turn.send_file,
                       speak=turn.speak)

    async def run(self, turn: Turn) -> None:
        box = self._box(turn)
        messages = self._messages(turn, box is not None)
        budget = ReplyBudget(cap_of(turn))
        # Text after a tool step starts on a fresh paragraph.
        state = {"break": False}

        async def on_text(piece: str) -> None:
            if state["break"]:
                state["break"] = False
                if turn.response and not turn.response.endswith("\n"):
                    await turn.text("\n\n")
            await turn.text(piece)

        for _step in range(MAX_STEPS):
            completion, box = await self._call_with_retries(turn, messages, box, on_text)
            budget.add(self._cost(completion), completion.model or self.model)
            if budget.stopped:
                # The calls it asked for do not run: each would lead to another paid call.
                state["break"] = True
                await on_text(budget.line())
                return
            interrupted = completion.cut_short or turn.interrupt.is_set()
            if completion.tool_calls and not interrupted and box is not None:
                messages.append(self._assistant_with_calls(completion))
                for call in completion.tool_calls:
                    result = await run_tool_call(turn, box, call.name, call.arguments)
                    messages.append({"role": "tool", "tool_call_id": call.id, "content": result})
                state["break"] = True
                for steer in await turn.checkpoint(boundary=True):
                    messages.append({"role": "user", "content": steer.message})
                continue
            steers = await turn.checkpoint(boundary=True)
            if not steers:
                if interrupted:
                    continue
                if not turn.response and not turn.tools:
                    raise TurnFailure("The model sent an empty reply.")
                return
            if completion.text:
                messages.append({"role": "assistant", "content": completion.text})
            for steer in steers:
                messages.append({"role": "user", "content": steer.message})
            state["break"] = True
        raise TurnFailure(f"The agent took more than {MAX_STEPS} steps in one turn and was stopped. "
                          "Ask it to carry on if it should.")

    @staticmethod
    def _assistant_with_calls(completion: Completion) -> dict:
        calls = []
        for i, call in enumerate(completion.tool_calls):
            call.id = call.id or f"call_{i}"
            calls.append({"id": call.id, "type": "function",
                          "function": {"name": call.name, "arguments": call.arguments or "{}"}})
        return {"role": "assistant", "content": completion.text or None, "tool_calls": calls}

    async def _call_with_retries(self, turn: Turn, messages: list[dict], box: Optional[ToolBox],
                                 on_text) -> tuple[Completion, Optional[ToolBox]]:
        attempt = 0
        while True:
            attempt += 1
            body = {"model": self.model, "messages": messages, "stream": True,
                    "stream_options": {"include_usage": True}}
            if self.name == "openrouter":
                body["usage"] = {"include": True}  # OpenRouter then says what the call cost
            if box is not None:
                body["tools"] = box.specs
            try:
                completion = await stream_completion(
                    self.http, self.base_url, self.api_key, body, on_text=on_text,
                    idle_seconds=turn.settings.request_timeout, interrupt=turn.interrupt,
                    extra_headers=self.extra_headers)
            except ServerError as e:
                if e.tools_rejected and box is not None:
                    # The model chats without tools from now on.
                    log.info("%s at %s refuses tools: %s", self.model, self.base_url, e.message)
                    self.toolless.add((self.base_url, self.model))
                    box = None
                    for message in messages[:1]:
                        message["content"] = turn.system_prompt(tools=False)
                    continue
                if e.retry_ms is None:
                    raise TurnFailure(e.message) from None
                if attempt >= MAX_ATTEMPTS:
                    raise TurnFailure(f"The model server is busy ({e.message}). Try again in a moment.") from None
                await turn.model_retrying(attempt=attempt, max_attempts=MAX_ATTEMPTS, delay_ms=e.retry_ms,
                                          error=e.message, engine=self.name)
                await asyncio.sleep(e.retry_ms / 1000)
                continue
            await self._record(turn, completion)
            return completion, box

    def _cost(self, completion: Completion) -> Optional[float]:
        """What one call cost in US dollars: as the server reports it, else from the model's price."""
        usage = completion.usage
        reported = usage.get("cost")
        if isinstance(reported, (int, float)) and not isinstance(reported, bool):
            return float(reported)
        if self.price is None or (not usage and any(self.price)):
            return None  # no price, or a priced model whose tokens were not counted
        prompt, completion_price = self.price
        return (_tokens(usage.get("prompt_tokens")) * prompt
                + _tokens(usage.get("completion_tokens")) * completion_price)

    async def _record(self, turn: Turn, completion: Completion) -> None:
        usage = completion.usage
        model = completion.model or self.model
        cost = usage.get("cost") if isinstance(usage.get("cost"), (int, float)) else 0.0
        await turn.bridge_completed(model)
        turn.record_usage(engine=self.name, model=model, input_tokens=int(usage.get("prompt_tokens") or 0),
                          output_tokens=int(usage.get("completion_tokens") or 0), cost_usd=float(cost))


def _tokens(value: object) -> int:
    return int(value) if isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0 else 0
