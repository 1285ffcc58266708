"""The runtime's side of a running turn: the ``TurnHost`` each turn is given.

It sends the turn's frames to its session, applies the agent's tool rules and
permission posture before a question reaches the person, and keeps the turn's
records.
"""

from __future__ import annotations

import asyncio
import os
from typing import Callable, Optional, Protocol

from ..agentconfig import EDIT_TOOLS, MUTATING_TOOLS, call_verdict
from ..inter_agent import InterAgent
from ..storage import Storage
from ..tools import ToolError, Workspace
from ..turn_model import Steer
from ..turns import Turn
from .agent import AgentState, SessionWorker
from .hub import SessionHub
from .questions import QuestionDesk
from .records import append_message, record_usage

PERMISSION_TIMEOUT = 30 * 60.0


class AgentRooms(Protocol):
    def open_agent_room(self, opener: str, other: str, goal: str, *, from_session: str, spawned: int) -> dict:
        """A room ``opener`` opens with ``other`` for ``goal`` from a turn of ``from_session`` that opened
        ``spawned`` rooms before; the room record.

        Raises ``AgentRoomRefused`` with the reason when the agents' settings or limits do not allow it.
        """


class RuntimeTurnHost:
    def __init__(self, agent: AgentState, worker: SessionWorker, config: dict, *, storage: Storage,
                 hub: SessionHub, desk: QuestionDesk, running_agents: Callable[[], list[str]],
                 rooms: Optional[AgentRooms], workspace: Optional[Workspace] = None, may_write: tuple[str, ...] = ()):
        self.agent = agent
        self.worker = worker
        self.session_slug = worker.session_slug
        self.config = config
        self.storage = storage
        self.hub = hub
        self.desk = desk
        self._running_agents = running_agents
        self._rooms = rooms
        self.workspace = workspace
        # Workspace files this turn may write without asking (the notes the owner let it keep).
        self.may_write = frozenset(may_write)
        self.usage: list[dict] = []
        # Rooms this turn opened with other agents.
        self.spawned = 0

    @property
    def cancelled(self) -> bool:
        return self.worker.stop_requested

    async def publish(self, frame: dict) -> None:
        await self.hub.publish(self.agent, self.session_slug, frame)

    async def announce(self, frame: dict) -> None:
        await self.hub.announce(self.agent, frame)

    async def ask(self, request: dict) -> bool:
        event = request.get("event_type")
        if event == "PermissionRequest":
            tool_name, summary = request["tool_name"], request["input_summary"]
            tool_input = request.get("tool_input") if isinstance(request.get("tool_input"), dict) else {}
            root = self.workspace.real_root if self.workspace is not None else \
                os.path.realpath(self.storage.workspace_dir(self.agent.slug))
            verdict = call_verdict(self.config, tool_name, tool_input, root)
            if verdict != "deny" and self.may_write and tool_name in MUTATING_TOOLS:
                # Work the agent does on its own changes its notes and nothing else, without asking anyone.
                verdict = "allow" if self._may_write(tool_name, tool_input) else "deny"
            if verdict == "deny":
                self.desk.record_decision(self.agent, tool=tool_name, summary=summary, decision="deny",
                                          basis="hard_block", scope="once")
                return False
            if verdict == "allow":
                return True
            grant = self.desk.session_allow(self.agent, self.session_slug, tool_name)
            if grant is not None:
                self.desk.record_decision(self.agent, tool=tool_name, summary=summary, decision="allow",
                                          basis="session_allow", scope="session", granted_by=grant)
                return True
            question = self.desk.open(self.agent, key=request["tool_use_id"], kind="permission",
                                      session_slug=self.session_slug, turn_id=request["turn_id"], frame=request,
                                      tool_name=tool_name, summary=summary)
        elif event == "LimitFallbackRequest":
            question = self.desk.open(self.agent, key=request["request_id"], kind="limit",
                                      session_slug=self.session_slug, turn_id=request["turn_id"], frame=request)
        else:
            raise ValueError(f"not a question: {event!r}")
        await self.hub.ask(self.agent, self.session_slug, question.frame)
        try:
            decision, _scope = await asyncio.wait_for(asyncio.shield(question.future), PERMISSION_TIMEOUT)
        except asyncio.TimeoutError:
            # Unanswered in time is a "no".
            self.desk.close(self.agent, question, ("deny", "once"), basis="timeout")
            decision = "deny"
        return decision == "allow"

    def _may_write(self, tool_name: str, tool_input: object) -> bool:
        """A file edit of one of the files this turn was given to keep (never through a link out)."""
        if not self.may_write or tool_name not in EDIT_TOOLS or self.workspace is None:
            return False
        path = tool_input.get("file_path") if isinstance(tool_input, dict) else None
        try:
            return self.workspace.target(path).rel in self.may_write
        except ToolError:
            return False

    async def steer_taken(self, turn: Turn, steer: Steer) -> None:
        append_message(self.storage, self.agent, turn.conversation_id, "user", steer.message, turn_id=turn.turn_id,
                       steer_id=steer.steer_id)

    def record_usage(self, entry: dict) -> None:
        # Kept until the turn ends: a tool loop calls the model many times, and one write
        # (with its fsync) per call would be most of the daemon's time per step.
        self.usage.append(entry)

    def flush_usage(self) -> None:
        entries, self.usage = self.usage, []
        record_usage(self.storage, self.agent.slug, entries)

    def peers(self) -> list[str]:
        """The other running agents, those this agent may start a conversation with first."""
        others = [slug for slug in self._running_agents() if slug != self.agent.slug]
        allowed = InterAgent.of(self.config)
        return sorted(others, key=lambda slug: not allowed.may_start_with(slug))

    def open_agent_room(self, other: str, goal: str) -> Optional[str]:
        if self._rooms is None:
            return None
        room = self._rooms.open_agent_room(self.agent.slug, other, goal, from_session=self.session_slug,
                                           spawned=self.spawned)
        self.spawned += 1
        return room["id"]
