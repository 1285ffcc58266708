"""Where the frames of agents' sessions go: the sessions' sockets, and whoever observes sessions.

Each socket has its own writer (``Connection``): a frame is queued for every
reader of the session, and a turn waits only while a reader is congested.
Observers (the rooms) are told of every session frame and of agents that go
away; the runtime does not know what they do with it.
"""

from __future__ import annotations

import asyncio
from typing import Protocol

from aiohttp import web

from .. import frames
from ..connection import Connection
from ..http import dumps
from ..sessions import MAIN, is_messaging_session
from .agent import AgentState

CLOSE_NOT_RUNNING = 4004


def asked_in(session_slug: str) -> tuple[str, ...]:
    """The chats a question of the session is put in: its own, and for a session of a messaging app the
    main chat too, since the people writing there cannot answer it."""
    return (session_slug, MAIN) if is_messaging_session(session_slug) and session_slug != MAIN else (session_slug,)


class SessionObserver(Protocol):
    def session_frame(self, agent_slug: str, session_slug: str, frame: dict) -> None:
        """A frame was sent to a session of the agent (it must not be changed)."""

    def agent_removed(self, agent_slug: str) -> None:
        """The agent was deleted."""


class SessionHub:
    def __init__(self) -> None:
        self.observers: list[SessionObserver] = []

    def observe(self, observer: SessionObserver) -> None:
        self.observers.append(observer)

    def agent_removed(self, slug: str) -> None:
        for observer in self.observers:
            observer.agent_removed(slug)

    # -- sockets -------------------------------------------------------------------

    def attach(self, agent: AgentState, session_slug: str, ws: web.WebSocketResponse) -> Connection:
        conn = Connection(ws, f"chat {agent.slug}/{session_slug}")
        agent.sockets[session_slug].add(conn)
        # Questions that still wait are asked again, so a reconnecting page shows them.
        for question in agent.questions.values():
            if session_slug in asked_in(question.session_slug):
                conn.send(dumps(question.frame))
        return conn

    def detach(self, agent: AgentState, session_slug: str, conn: Connection) -> None:
        conns = agent.sockets.get(session_slug)
        if conns is not None:
            conns.discard(conn)
            if not conns:
                agent.sockets.pop(session_slug, None)

    async def close_agent_sockets(self, agent: AgentState, code: int = CLOSE_NOT_RUNNING,
                                  message: str = "agent is not running") -> None:
        closing = [c.close(code, message) for conns in agent.sockets.values() for c in list(conns)]
        if closing:
            await asyncio.gather(*closing, return_exceptions=True)

    # -- frames ----------------------------------------------------------------------

    async def publish(self, agent: AgentState, session_slug: str, frame: dict) -> None:
        """Sends a frame to the session; waits while one of its readers is congested."""
        frame.setdefault("session_slug", session_slug)
        conns = agent.sockets.get(session_slug)
        if conns:
            text = dumps(frame)
            slow = []
            for conn in list(conns):
                conn.send(text, frame)
                if conn.congested:
                    slow.append(conn)
            for conn in slow:
                await conn.wait_drained()
        self._observed(agent.slug, session_slug, frame)

    def publish_nowait(self, agent: AgentState, session_slug: str, frame: dict) -> None:
        """Sends a frame without waiting for anyone: for a turn's end, which must be recorded even
        while the daemon stops."""
        text = dumps(frame)
        for conn in list(agent.sockets.get(session_slug, ())):
            conn.send(text)
        self._observed(agent.slug, session_slug, frame)

    async def ask(self, agent: AgentState, session_slug: str, frame: dict) -> None:
        """Puts a question (or its settling) to the chats it is asked in."""
        await self.publish(agent, session_slug, frame)
        self._relay(agent, session_slug, frame)

    def settle(self, agent: AgentState, session_slug: str, frame: dict) -> None:
        """Tells the chats a question was asked in that it is settled."""
        self.publish_nowait(agent, session_slug, frame)
        self._relay(agent, session_slug, frame)

    def _relay(self, agent: AgentState, session_slug: str, frame: dict) -> None:
        text = dumps(frame)
        for other in asked_in(session_slug)[1:]:
            for conn in list(agent.sockets.get(other, ())):
                conn.send(text)

    async def announce(self, agent: AgentState, frame: dict) -> None:
        """An event of the agent's own, for its main chat."""
        await self.publish(agent, MAIN, frames.stamp(dict(frame), {"session_slug": MAIN}))

    def _observed(self, agent_slug: str, session_slug: str, frame: dict) -> None:
        for observer in self.observers:
            observer.session_frame(agent_slug, session_slug, frame)
