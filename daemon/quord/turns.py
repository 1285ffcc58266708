"""One turn of an agent: what engines see and how their output becomes frames.

An engine gets a ``Turn`` and calls ``text``, ``tool_call``, ``tool_result``,
``ask_permission``, ``checkpoint`` and friends; the turn turns each call into
the frames the interface reads and keeps what it needs for the turn's result
and the stored history. Everything beyond the turn itself (sockets, questions,
records, other agents) is its host's business: the ``TurnHost`` protocol is all
a turn knows of whoever runs it, so an engine runs just as well on a recording
host in a test as on the runtime.
"""

from __future__ import annotations

import asyncio
import time
from typing import Any, Awaitable, Callable, Optional, Protocol

from . import frames
from .prompt import PromptFacts, system_prompt
from .settings import EngineSettings
from .tools import Workspace
from .turn_model import Attachment, OutgoingFile, Steer, TurnOptions
from .util import new_id, now_iso, preview


class TurnHost(Protocol):
    """What a turn needs from whoever runs it."""

    @property
    def cancelled(self) -> bool:
        """True once the turn was asked to stop.

        A turn that awaits sees the stop as ``CancelledError`` at its next await;
        an engine that works outside the event loop (a child process, a thread)
        checks this to stop that work too.
        """

    async def publish(self, frame: dict) -> None:
        """Sends one of the turn's frames to the readers of its session (waits while one is slow)."""

    async def ask(self, request: dict) -> bool:
        """Puts a PermissionRequest or LimitFallbackRequest frame to the person; True when allowed."""

    async def announce(self, frame: dict) -> None:
        """Sends an event of the agent's own (not of this turn) to its main chat."""

    async def steer_taken(self, turn: "Turn", steer: Steer) -> None:
        """Keeps a steering message the turn has read in the conversation's history."""

    def record_usage(self, entry: dict) -> None:
        """Keeps the record of one model call."""

    def peers(self) -> list[str]:
        """The other agents that run now, in the sidebar's order."""

    def open_agent_room(self, other: str, goal: str) -> Optional[str]:
        """Opens a room with another agent for a goal and returns its id; None when no room can be opened.

        Raises ``AgentRoomRefused`` when the agents' agent-to-agent settings do not allow it.
        """


class Turn:
    def __init__(self, host: TurnHost, *, agent_slug: str, session_slug: str, conversation_id: str,
                 message: str, attachments: list[Attachment], channel: str, config: dict, history: list[dict],
                 agent_name: str, soul: str, settings: EngineSettings, extra: Optional[dict] = None,
                 workspace: Optional[Workspace] = None, prompt: Optional[PromptFacts] = None,
                 options: Optional[TurnOptions] = None,
                 send_file: Optional[Callable[[OutgoingFile], Awaitable[str]]] = None,
                 speak: Optional[Callable[[str], Awaitable[str]]] = None):
        self.host = host
        self.agent_slug = agent_slug
        self.session_slug = session_slug
        self.conversation_id = conversation_id
        self.turn_id = new_id("turn", 8)
        self.message = message
        self.attachments = attachments
        self.channel = channel
        self.config = config
        self.history = history
        self.agent_name = agent_name
        self.soul = soul
        self.extra = extra or {}
        self.settings = settings
        # The folder the agent's tools work in; None where the turn may use no tools.
        self.workspace = workspace
        # What the system prompt is built from (``system_prompt``).
        self.prompt = prompt or PromptFacts(agent_name=agent_name, config=config, soul=soul,
                                            workspace=workspace.real_root if workspace is not None else None)
        # What a turn the daemon started on the agent's behalf may do: its own spending cap
        # (``options.budget_usd``, for the engines to hold it to), the background model, its notes.
        self.options = options or TurnOptions()
        # Sends a file of the workspace to the chat this turn answers; None where no file may go (the chat
        # cannot take one, or the agent's owner did not let it send files).
        self.send_file = send_file
        # Speaks aloud to the chat this turn answers, as a voice note; None unless the chat takes one and voice
        # replies are on with a key saved.
        self.speak = speak
        # The members every frame of this turn carries.
        self.scope: dict[str, str] = {"turn_id": self.turn_id, "channel": channel, "session_slug": session_slug,
                                      "conversation_id": conversation_id}
        # Marks of the turn's frames beyond those (``demo``: the demo engine answers it).
        self.marks: dict[str, Any] = {}
        self.started_at = time.time()
        self.started_iso = now_iso(self.started_at)
        self._parts: list[str] = []
        self._length = 0  # code points of the reply so far
        self.answer: Optional[str] = None
        self.tools: list[dict] = []
        self._tools_by_id: dict[str, dict] = {}
        self.tool_text_at: dict[str, int] = {}
        self.steers: list[Steer] = []
        self.taken_steers: list[Steer] = []
        self.interrupt = asyncio.Event()
        self.finished = False
        self.models: list[str] = []

    # -- output --------------------------------------------------------------

    @property
    def response(self) -> str:
        return "".join(self._parts)

    @property
    def cancelled(self) -> bool:
        return self.host.cancelled

    def running_info(self) -> dict:
        return {"turn_id": self.turn_id, "started_at": self.started_iso, "preview": preview(self.message)}

    def system_prompt(self, *, tools: bool) -> str:
        """The system prompt this turn's engine sends; ``tools``: the turn offers the workspace tools."""
        return system_prompt(self.prompt, tools=tools)

    def mark_demo(self) -> None:
        """The built-in demo engine answers this turn: every frame from now on says so."""
        self.marks["demo"] = True

    @property
    def demo(self) -> bool:
        return self.marks.get("demo") is True

    async def emit(self, frame: dict) -> None:
        frames.stamp(frame, self.scope)
        if self.marks:
            frames.stamp(frame, self.marks)
        await self.host.publish(frame)

    async def text(self, piece: str, *, sidechain: bool = False) -> None:
        if not piece:
            return
        if not sidechain:
            self._parts.append(piece)
            self._length += len(piece)
        await self.emit(frames.text_delta(piece, sidechain=sidechain))

    async def text_block(self) -> None:
        await self.emit(frames.text_block())

    def set_answer(self, answer: str) -> None:
        self.answer = answer

    async def tool_call(self, name: str, tool_input: dict, *, parent: Optional[str] = None,
                        tool_use_id: Optional[str] = None) -> str:
        """Shows a tool call; ``tool_use_id`` keeps the id an outside engine gave it."""
        tool_use_id = tool_use_id or new_id("toolu", 10)
        record = {"id": tool_use_id, "name": name, "status": "running", "input": tool_input,
                  "parent": parent, "text_at": None if parent else self._length}
        self.tools.append(record)
        self._tools_by_id[tool_use_id] = record
        if parent is None:
            self.tool_text_at[tool_use_id] = self._length
        await self.emit(frames.tool_call(name, tool_input, tool_use_id, parent))
        return tool_use_id

    async def tool_result(self, tool_use_id: str, *, is_error: bool = False, output: Optional[str] = None) -> None:
        record = self._tools_by_id.get(tool_use_id)
        name = record["name"] if record else "tool"
        if record is not None:
            record["status"] = "error" if is_error else "done"
        await self.emit(frames.tool_result(name, tool_use_id, is_error=is_error,
                                           output=output[:2000] if output is not None else None))

    async def context_injected(self, source_path: str, *, reason: str, ok: bool = True,
                               detail: Optional[str] = None, kind: str = "read") -> None:
        await self.emit(frames.context_injected(source_path, reason=reason, ok=ok, detail=detail, kind=kind))

    async def model_retrying(self, *, attempt: int, max_attempts: int, delay_ms: int, error: str,
                             engine: Optional[str] = None) -> None:
        await self.emit(frames.model_retrying(engine=engine or self.config.get("engine") or "claude",
                                              attempt=attempt, max_attempts=max_attempts, delay_ms=delay_ms,
                                              error=error))

    async def bridge_completed(self, model: str) -> None:
        self.models.append(model)
        await self.emit(frames.bridge_completed(model))

    def record_usage(self, *, engine: str, model: str, input_tokens: int = 0, output_tokens: int = 0,
                     cost_usd: float = 0.0, cache_read_tokens: int = 0, cache_creation_tokens: int = 0,
                     metered: bool = False) -> None:
        entry = {
            "at": now_iso(), "session_slug": self.session_slug, "conversation_id": self.conversation_id,
            "turn_id": self.turn_id, "engine": engine, "model": model, "input_tokens": int(input_tokens),
            "output_tokens": int(output_tokens), "cost_usd": float(cost_usd),
        }
        if cache_read_tokens or cache_creation_tokens:
            entry.update(cache_read_tokens=int(cache_read_tokens), cache_creation_tokens=int(cache_creation_tokens))
        if metered:
            entry["metered"] = True
        self.host.record_usage(entry)

    async def answered(self) -> None:
        """The reply is final; the turn goes on finishing work in the background."""
        await self.emit(frames.turn_answered(**self.reply()))

    # -- questions -------------------------------------------------------------

    async def ask_permission(self, tool_use_id: str, tool_name: str, tool_input: dict, summary: str) -> bool:
        """Whether the tool call may run; the host decides by its rules or asks the person."""
        return await self.host.ask(frames.permission_request(tool_use_id, tool_name, summary, tool_input,
                                                             **self.scope))

    async def ask_limit_fallback(self, message: str, reset_hint: Optional[str]) -> bool:
        """Whether to go on with the API key now that the plan's limit is reached."""
        return await self.host.ask(frames.limit_fallback_request(new_id("limit", 8), message, reset_hint,
                                                                 **self.scope))

    # -- steering ----------------------------------------------------------------

    def offer_steer(self, steer: Steer) -> None:
        self.steers.append(steer)
        if steer.mode == "interrupt":
            self.interrupt.set()

    async def checkpoint(self, *, boundary: bool = True) -> list[Steer]:
        """Takes the steering messages due now: interrupts at any point, others at step boundaries."""
        if not self.steers:
            return []
        due = [s for s in self.steers if boundary or s.mode == "interrupt"]
        if not due:
            return []
        self.steers = [s for s in self.steers if s not in due]
        if not any(s.mode == "interrupt" for s in self.steers):
            self.interrupt.clear()
        for steer in due:
            self.taken_steers.append(steer)
            await self.host.steer_taken(self, steer)
            await self.emit(frames.turn_steered(steer.steer_id))
        return due

    async def pause(self, seconds: float) -> bool:
        """Sleeps; returns True early when an interrupt arrives."""
        if seconds <= 0:
            await asyncio.sleep(0)
            return self.interrupt.is_set()
        try:
            await asyncio.wait_for(self.interrupt.wait(), seconds)
            return True
        except asyncio.TimeoutError:
            return False

    # -- the turn's end ------------------------------------------------------------

    def reply(self) -> dict[str, Any]:
        """The members of the turn's reply frames (``frames.turn_result`` and friends)."""
        return {**self.scope, "response": self.response, "tool_text_at": self.tool_text_at, "answer": self.answer,
                "demo": self.demo}

    def stored_tools(self, *, cancelled: bool = False) -> list[dict]:
        out = []
        for record in self.tools:
            status = record["status"]
            if status == "running":
                status = "cancelled" if cancelled else "done"
            out.append({**record, "status": status})
        return out
