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
