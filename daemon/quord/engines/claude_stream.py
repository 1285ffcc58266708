"""Claude Code's stream-json events, turned into the turn's frames.

Print mode with ``--output-format stream-json --verbose --include-partial-messages``
writes one JSON object per line: ``system`` (``init`` names the session and
model, ``api_retry`` reports each retried model call, ``background_tasks_changed``
the commands it keeps running in the background), ``stream_event`` (the model's
raw stream: text arrives here piece by piece), ``assistant`` (each finished
content block: text, ``tool_use``; an ``error`` marks the tool's own report of
a failed call, such as a missing sign-in or a plan limit), ``user``
(``tool_result`` blocks), and ``result``, which ends the turn's work (success or
error, each model's usage and cost). A helper agent the model started in the
background (``Task``) may answer after that result: the tool then goes on with a
pass of its own that takes the answer in (a result whose ``origin.kind`` is
"task-notification"), and the turn waits for it, since that answer is part of
the reply. Messages of a sub-agent carry
``parent_tool_use_id``: their text is side-chain text and their calls hang under
the sub-agent's call. Nothing after the result belongs to the turn, except the
keeper's word on what was left running.
"""

from __future__ import annotations

import json
from typing import Any, Optional

from ..turns import Turn

# Retries of a call that got no answer at all (error_status null): the model service is out of reach.
# Claude Code waits about four seconds for this many, and would go on for minutes.
UNREACHABLE_ATTEMPTS = 4


def result_text(content: Any) -> str:
    """A tool_result's content (text, or a list of content blocks) as text."""
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        parts = []
        for block in content:
            if isinstance(block, dict) and block.get("type") == "text" and isinstance(block.get("text"), str):
                parts.append(block["text"])
            elif isinstance(block, dict) and block.get("type") == "image":
                parts.append("[image]")
        return "\n".join(parts)
    return "" if content is None else json.dumps(content)


class StreamMapper:
    def __init__(self, turn: Turn):
        self.turn = turn
        self.session_id: Optional[str] = None
        self.model: Optional[str] = None
        self.api_key_source: Optional[str] = None
        self.result: Optional[dict] = None
        self.parsed = 0
        # The tool's own report of a call that failed (its "error" and the API's details).
        self.api_error: Optional[str] = None
        self.api_error_params: dict = {}
        self.unreachable = False
        self._no_answer = 0
        self.background: dict[str, str] = {}  # task id -> what the tool said it runs
        # Helper agents started in this run whose answer no pass has taken in yet: run id -> "running" or
        # "answered" (its notification came; the pass after it takes the answer in).
        self._helpers: dict[str, str] = {}
        self.left_running: list[str] = []  # commands the keeper found still running after the tool ended
        self._usage: dict[str, dict] = {}
        self._current_message: Optional[str] = None
        self._streamed: set[str] = set()  # messages whose text came as stream events
        self._last_text_message: Optional[str] = None
        self._calls: dict[str, str] = {}  # id -> tool name, in the order they came
        self._done: set[str] = set()

    async def line(self, raw: bytes) -> None:
        try:
            event = json.loads(raw)
        except ValueError:
            return  # a stray line (a warning printed to standard output) is not an event
        if isinstance(event, dict):
            self.parsed += 1
            await self.event(event)

    @property
    def finished(self) -> bool:
        """The turn's work is over: the tool gave its result and every helper agent's answer was taken in,
        or it cannot reach the model service."""
        return (self.result is not None and not self._helpers) or self.unreachable

    @property
    def keeps_running(self) -> bool:
        """The tool will not exit by itself now: a background task of its own holds it."""
        return bool(self.background) or self.unreachable

    @property
    def model_usage(self) -> dict[str, dict]:
        """Each model that ran in this run, with its tokens and cost; empty when no model call happened."""
        return self._usage

    @property
    def spent(self) -> float:
        """What this run's model calls cost, in US dollars."""
        return sum(u.get("costUSD", 0.0) for u in self._usage.values())

    def _count(self, result: dict) -> None:
        # A resumed session's result counts everything since the session began (modelUsage); what it
        # added since the result before is what this run spent.
        usage = result.get("model_usage_since_last_result", result.get("modelUsage"))
        if not isinstance(usage, dict):
            return
        for model, counts in usage.items():
            if not isinstance(counts, dict):
                continue
            total = self._usage.setdefault(model, {})
            for name in ("inputTokens", "outputTokens", "cacheReadInputTokens", "cacheCreationInputTokens",
                         "costUSD"):
                value = counts.get(name)
                if isinstance(value, (int, float)) and not isinstance(value, bool):
                    total[name] = total.get(name, 0) + value

    async def event(self, event: dict) -> None:
        kind = event.get("type")
        if kind == "tamsel_left_running":
            commands = event.get("commands")
            self.left_running = [c for c in commands if isinstance(c, str)] if isinstance(commands, list) else []
            return
        if self.finished:
            return
        parent = event.get("parent_tool_use_id") if isinstance(event.get("parent_tool_use_id"), str) else None
        if kind == "system":
            await self._system(event)
        elif kind == "stream_event" and isinstance(event.get("event"), dict):
            await self._stream_event(event["event"], parent)
        elif kind == "assistant" and isinstance(event.get("message"), dict):
            if isinstance(event.get("error"), str):
                self.api_error = event["error"]
                params = event.get("api_error_params")
                self.api_error_params = params if isinstance(params, dict) else {}
            await self._assistant(event["message"], parent, failed=event.get("error") is not None)
        elif kind == "user" and isinstance(event.get("message"), dict):
            await self._tool_results(event["message"])
        elif kind == "result":
            self._count(event)
            origin = event.get("origin")
            # A resumed session first winds up what its last run left (a background task's end): that
            # pass has a result of its own, and the person's message is answered after it.
            if not isinstance(origin, dict) or origin.get("kind") in (None, "user", "prompt"):
                self.result = event
            elif origin.get("kind") == "task-notification":
                # This pass took in the answers that had come before it.
                self._helpers = {run: state for run, state in self._helpers.items() if state != "answered"}

    async def _system(self, event: dict) -> None:
        subtype = event.get("subtype")
        if subtype == "init":
            self.session_id = event.get("session_id") if isinstance(event.get("session_id"), str) else None
            self.model = event.get("model") if isinstance(event.get("model"), str) else None
            source = event.get("apiKeySource")
            self.api_key_source = source if isinstance(source, str) else None
        elif subtype == "api_retry":
            await self._retry(event)
        elif subtype == "task_started" and event.get("task_type") == "local_agent" and event.get("is_backgrounded") is True \
                and isinstance(event.get("run_id"), str):
            self._helpers[event["run_id"]] = "running"
        elif subtype == "task_notification" and event.get("run_id") in self._helpers:
            self._helpers[event["run_id"]] = "answered"
        elif subtype == "background_tasks_changed" and isinstance(event.get("tasks"), list):
            self.background = {str(t.get("task_id")): t.get("description") if isinstance(t.get("description"), str)
                               else "a command" for t in event["tasks"] if isinstance(t, dict)}

    async def _retry(self, event: dict) -> None:
        attempt = _number(event.get("attempt"))
        status = event.get("error_status")
        error = event.get("error") if isinstance(event.get("error"), str) else "error"
        self._no_answer = self._no_answer + 1 if status is None else 0
        if self._no_answer >= UNREACHABLE_ATTEMPTS:
            self.unreachable = True
            return
        await self.turn.model_retrying(
            attempt=attempt or 1, max_attempts=_number(event.get("max_retries")) or attempt or 1,
            delay_ms=_number(event.get("retry_delay_ms")), engine="claude",
            error=error if status is None or error == "authentication_failed" else f"{error} ({status})")

    async def _text(self, message_id: Optional[str], text: str, parent: Optional[str]) -> None:
        if parent is None and message_id != self._last_text_message:
            # A new message of the main line starts a new paragraph.
            if self.turn.response and not self.turn.response.endswith("\n"):
                await self.turn.text("\n\n")
            self._last_text_message = message_id
        await self.turn.text(text, sidechain=parent is not None)

    async def _stream_event(self, event: dict, parent: Optional[str]) -> None:
        if event.get("type") == "message_start" and isinstance(event.get("message"), dict):
            self._current_message = event["message"].get("id")
        elif event.get("type") == "content_block_delta" and isinstance(event.get("delta"), dict):
            delta = event["delta"]
            if delta.get("type") == "text_delta" and isinstance(delta.get("text"), str) and delta["text"]:
                if self._current_message is not None:
                    self._streamed.add(self._current_message)
                await self._text(self._current_message, delta["text"], parent)

    async def _assistant(self, message: dict, parent: Optional[str], *, failed: bool) -> None:
        if isinstance(message.get("model"), str) and message["model"] != "<synthetic>":
            self.model = message["model"]
        message_id = message.get("id") if isinstance(message.get("id"), str) else None
        for block in message.get("content") or []:
            if not isinstance(block, dict):
                continue
            if block.get("type") == "text" and isinstance(block.get("text"), str):
                # Streamed already, or an error report the result will carry: not reply text.
                if not failed and message_id not in self._streamed and block["text"]:
                    await self._text(message_id, block["text"], parent)
            elif block.get("type") == "tool_use" and isinstance(block.get("id"), str):
                if block["id"] in self._calls:
                    continue
                tool_input = block.get("input") if isinstance(block.get("input"), dict) else {}
                name = block.get("name") if isinstance(block.get("name"), str) else "tool"
                self._calls[block["id"]] = name
                await self.turn.tool_call(name, tool_input, parent=parent, tool_use_id=block["id"])

    async def _tool_results(self, message: dict) -> None:
        content = message.get("content")
        if not isinstance(content, list):
            return
        for block in content:
            if isinstance(block, dict) and block.get("type") == "tool_result" and \
                    isinstance(block.get("tool_use_id"), str) and block["tool_use_id"] in self._calls:
                self._done.add(block["tool_use_id"])
                await self.turn.tool_result(block["tool_use_id"], is_error=block.get("is_error") is True,
                                            output=result_text(block.get("content")))

    def pending_call(self, name: str, given: Optional[str]) -> Optional[str]:
        """The shown call a permission question is about: the id Claude Code gave, else the newest open
        call of that tool; None when no such call has been shown."""
        if given is not None and given in self._calls:
            return given
        for tool_use_id, tool in reversed(self._calls.items()):
            if tool == name and tool_use_id not in self._done:
                return tool_use_id
        return None


def _number(value: object) -> int:
    return int(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else 0
