"""A turn host for engine tests: it keeps what a turn sends and answers questions from a script."""

from __future__ import annotations

from typing import Optional

from quord.settings import EngineSettings
from quord.turn_model import Steer
from quord.turns import Turn


class RecordingHost:
    def __init__(self, *, answers: tuple[bool, ...] = (), peers: tuple[str, ...] = ()):
        self.frames: list[dict] = []
        self.asked: list[dict] = []
        self.announced: list[dict] = []
        self.steers: list[Steer] = []
        self.usage: list[dict] = []
        self.opened: list[tuple[str, str]] = []
        self.answers = list(answers)
        self._peers = list(peers)
        self.cancelled = False

    async def publish(self, frame: dict) -> None:
        self.frames.append(frame)

    async def ask(self, request: dict) -> bool:
        self.asked.append(request)
        return self.answers.pop(0)

    async def announce(self, frame: dict) -> None:
        self.announced.append(frame)

    async def steer_taken(self, turn: Turn, steer: Steer) -> None:
        self.steers.append(steer)

    def record_usage(self, entry: dict) -> None:
        self.usage.append(entry)

    def peers(self) -> list[str]:
        return list(self._peers)

    def open_agent_room(self, other: str, goal: str) -> Optional[str]:
        self.opened.append((other, goal))
        return f"r-{len(self.opened)}"

    def kinds(self) -> list[str]:
        return [f.get("event_type") or f.get("type") for f in self.frames]


def make_turn(host: RecordingHost, message: str, **fields) -> Turn:
    """A turn of agent "ana" in its main chat, with no pauses in demo replies."""
    values = dict(agent_slug="ana", session_slug="main", conversation_id="c-test", message=message, attachments=[],
                  channel="desktop", config={}, history=[], agent_name="Ana", soul="",
                  settings=EngineSettings(demo_delay=0.0, demo_slow_delay=0.0))
    values.update(fields)
    return Turn(host, **values)
