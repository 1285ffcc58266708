"""The plain things a turn is made of and talks about: its failure, steering messages,
questions to the person, attachments. Nothing here runs anything."""

from __future__ import annotations

import asyncio
import time
from dataclasses import dataclass, field
from typing import Any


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


@dataclass(frozen=True)
class TurnOptions:
    """What a turn the daemon starts on the agent's behalf (a check-in, a reflection, a review) may do
    beyond the agent's own settings."""

    # The most this one turn may spend, in US dollars; None leaves the agent's own cap per reply.
    budget_usd: float | None = None
    # It runs on the background model where one is set.
    background: bool = False
    # A practice run: it runs in Plan mode, so its write tools and commands are refused.
    read_only: bool = False
    # Workspace files it may write or edit without asking (the notes the owner let it keep).
    may_write: tuple[str, ...] = ()


@dataclass(frozen=True)
class OutgoingFile:
    """A file an agent sends to the person's chat: its name, its body, its type and a few words with it."""

    name: str
    data: bytes
    mime_type: str
    caption: str = ""
    # Sent as a voice note (a spoken reply) rather than as a file.
    as_voice: bool = False


class DeliveryFailed(Exception):
    """A file could not be sent to the chat; ``reason`` says why, in words the model can pass on."""

    def __init__(self, reason: str):
        super().__init__(reason)
        self.reason = reason


class AgentRoomRefused(Exception):
    """An agent may not open a room with another agent; ``reason`` tells the model why."""

    def __init__(self, reason: str):
        super().__init__(reason)
        self.reason = reason
