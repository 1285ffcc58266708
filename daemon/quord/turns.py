"""One turn of an agent: what engines see and how their output becomes frames.

An engine gets a ``Turn`` and calls ``text``, ``tool_call``, ``tool_result``,
``ask_permission``, ``checkpoint`` and friends; the turn turns each call into
the frames the interface reads and keeps what it needs for the turn's result
and the stored history.
"""

from __future__ import annotations

import asyncio
import time
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Optional

from .agentconfig import EDIT_TOOLS, MUTATING_TOOLS, permission_mode_of
from .util import new_id, now_iso, preview

if TYPE_CHECKING:  # pragma: no cover
    from .runtime import AgentState, Runtime


class TurnFailure(Exception):
    """The turn cannot produce a reply; ``message`` is shown to the user."""

    def __init__(self, message: str, *, bridge: bool = False, as_error: bool = False):
        super().__init__(message)
        self.message = message
        # A runtime bridge fault adds a BridgeError frame; ``as_error`` ends the turn
        # with an error frame instead of TurnFailed.
        self.bridge = bridge
        self.as_error = as_error


@dataclass
class Steer:
    steer_id: str
    message: str
    mode: str = "steer"  # or "interrupt"


@dataclass
class Question:
    """A permission request or plan-limit question that waits for the user."""

    key: str  # tool_use_id or request_id
    kind: str  # "permission" or "limit"
    session_slug: str
    turn_id: str
    frame: dict
    future: asyncio.Future
    tool_name: str = ""
    summary: str = ""
    created: float = field(default_factory=time.time)


@dataclass
class Attachment:
    inbox: str
    filename: str
    mime_type: str
    path: Any = None  # the stored file


class Turn:
    PERMISSION_TIMEOUT = 30 * 60.0

    def __init__(self, runtime: "Runtime", agent: "AgentState", *, session_slug: str, conversation_id: str,
                 message: str, attachments: list[Attachment], channel: str, config: dict,
                 history: list[dict], agent_name: str, soul: str, extra: Optional[dict] = None):
        self.runtime = runtime
        self.agent = agent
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
        self.settings = runtime.settings.engine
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

    def running_info(self) -> dict:
        return {"turn_id": self.turn_id, "started_at": self.started_iso, "preview": preview(self.message)}

    async def emit(self, frame: dict) -> None:
        frame.setdefault("turn_id", self.turn_id)
        frame.setdefault("channel", self.channel)
        frame.setdefault("session_slug", self.session_slug)
        frame.setdefault("conversation_id", self.conversation_id)
        frame.setdefault("timestamp", now_iso())
        await self.runtime.publish(self.agent, self.session_slug, frame)

    async def text(self, piece: str, *, sidechain: bool = False) -> None:
        if not piece:
            return
        if not sidechain:
            self._parts.append(piece)
            self._length += len(piece)
        await self.emit({"event_type": "TextDelta", "text": piece, "sidechain": sidechain})

    async def text_block(self) -> None:
        await self.emit({"event_type": "TextBlock"})

    def set_answer(self, answer: str) -> None:
        self.answer = answer

    async def tool_call(self, name: str, tool_input: dict, *, parent: Optional[str] = None) -> str:
        tool_use_id = new_id("toolu", 10)
        record = {"id": tool_use_id, "name": name, "status": "running", "input": tool_input,
                  "parent": parent, "text_at": None if parent else self._length}
        self.tools.append(record)
        self._tools_by_id[tool_use_id] = record
        if parent is None:
            self.tool_text_at[tool_use_id] = self._length
        await self.emit({"event_type": "ToolCall", "tool_name": name, "tool_input": tool_input,
                         "tool_use_id": tool_use_id, "parent_tool_use_id": parent})
        return tool_use_id

    async def tool_result(self, tool_use_id: str, *, is_error: bool = False, output: Optional[str] = None) -> None:
        record = self._tools_by_id.get(tool_use_id)
        name = record["name"] if record else "tool"
        if record is not None:
            record["status"] = "error" if is_error else "done"
        frame = {"event_type": "ToolResult", "tool_name": name, "tool_use_id": tool_use_id, "is_error": is_error}
        if output is not None:
            frame["output"] = output[:2000]
        await self.emit(frame)

    async def context_injected(self, source_path: str, *, reason: str, ok: bool = True,
                               detail: Optional[str] = None, kind: str = "read") -> None:
        await self.emit({"event_type": "ContextInjected", "source_path": source_path, "reason": reason,
                         "ok": ok, "detail": detail, "kind": kind})

    async def model_retrying(self, *, attempt: int, max_attempts: int, delay_ms: int, error: str,
                             engine: Optional[str] = None) -> None:
        await self.emit({"event_type": "ModelRetrying", "engine": engine or self.config.get("engine") or "claude",
                         "attempt": attempt, "max_attempts": max_attempts, "delay_ms": delay_ms, "error": error})

    async def bridge_completed(self, model: str) -> None:
        self.models.append(model)
        await self.emit({"event_type": "BridgeCompleted", "model": model})

    def record_usage(self, *, engine: str, model: str, input_tokens: int = 0, output_tokens: int = 0,
                     cost_usd: float = 0.0) -> None:
        self.runtime.record_usage(self.agent.slug, {
            "at": now_iso(), "session_slug": self.session_slug, "conversation_id": self.conversation_id,
            "turn_id": self.turn_id, "engine": engine, "model": model, "input_tokens": int(input_tokens),
            "output_tokens": int(output_tokens), "cost_usd": float(cost_usd),
        })

    async def answered(self) -> None:
        """The reply is final; the turn goes on finishing work in the background."""
        await self.emit(self.result_frame(event="TurnAnswered"))

    # -- questions -------------------------------------------------------------

    async def ask_permission(self, tool_use_id: str, tool_name: str, tool_input: dict, summary: str) -> bool:
        """Whether the tool call may run: by posture, an earlier Allow in this chat, or the user's answer."""
        mode = permission_mode_of(self.config)
        if mode in ("bypassPermissions", "auto", "dontAsk"):
            return True
        if mode == "acceptEdits" and tool_name in EDIT_TOOLS:
            return True
        if mode == "plan" and tool_name in MUTATING_TOOLS:
            self.runtime.record_decision(self.agent, tool=tool_name, summary=summary, decision="deny",
                                         basis="hard_block", scope="once")
            return False
        grant = self.runtime.session_allow(self.agent, self.session_slug, tool_name)
        if grant is not None:
            self.runtime.record_decision(self.agent, tool=tool_name, summary=summary, decision="allow",
                                         basis="session_allow", scope="session", granted_by=grant)
            return True
        frame = {"event_type": "PermissionRequest", "tool_use_id": tool_use_id, "turn_id": self.turn_id,
                 "tool_name": tool_name, "input_summary": summary, "tool_input": tool_input,
                 "timestamp": now_iso(), "channel": self.channel, "session_slug": self.session_slug,
                 "conversation_id": self.conversation_id}
        question = self.runtime.open_question(self.agent, key=tool_use_id, kind="permission",
                                              session_slug=self.session_slug, turn_id=self.turn_id, frame=frame,
                                              tool_name=tool_name, summary=summary)
        return await self._asked(question)

    async def ask_limit_fallback(self, message: str, reset_hint: Optional[str]) -> bool:
        request_id = new_id("limit", 8)
        frame = {"event_type": "LimitFallbackRequest", "request_id": request_id, "turn_id": self.turn_id,
                 "reset_hint": reset_hint, "message": message, "timestamp": now_iso(), "channel": self.channel,
                 "session_slug": self.session_slug, "conversation_id": self.conversation_id}
        question = self.runtime.open_question(self.agent, key=request_id, kind="limit",
                                              session_slug=self.session_slug, turn_id=self.turn_id, frame=frame)
        return await self._asked(question)

    async def _asked(self, question: Question) -> bool:
        """Sends the question to the chat and waits for the answer; unanswered in time is a "no"."""
        await self.runtime.publish(self.agent, self.session_slug, question.frame)
        try:
            decision, _scope = await asyncio.wait_for(asyncio.shield(question.future), self.PERMISSION_TIMEOUT)
        except asyncio.TimeoutError:
            self.runtime.close_question(self.agent, question, ("deny", "once"), basis="timeout")
            decision = "deny"
        return decision == "allow"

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
            await self.runtime.steer_taken(self, steer)
            await self.emit({"event_type": "TurnSteered", "steer_id": steer.steer_id})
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

    def result_frame(self, frame_type: Optional[str] = None, event: Optional[str] = None) -> dict:
        frame: dict[str, Any] = {
            "turn_id": self.turn_id,
            "channel": self.channel,
            "session_slug": self.session_slug,
            "conversation_id": self.conversation_id,
            "response": self.response,
            "tool_text_at": dict(self.tool_text_at),
            "timestamp": now_iso(),
        }
        if self.answer:
            frame["answer"] = self.answer
        if frame_type:
            frame["type"] = frame_type
        if event:
            frame["event_type"] = event
        return frame

    def stored_tools(self, *, cancelled: bool = False) -> list[dict]:
        out = []
        for record in self.tools:
            status = record["status"]
            if status == "running":
                status = "cancelled" if cancelled else "done"
            out.append({**record, "status": status})
        return out
