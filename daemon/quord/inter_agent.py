"""Agent-to-agent conversations as an agent's quor.yaml sets them (its `inter_agent` block): the switch,
the local agents it may start a conversation with, file sharing, the safety limits and the note on
Telegram when a conversation ends, read into one typed model here. The rooms (`rooms.py`) and the remote
contacts (`api/contacts.py`) enforce them.

A limit that says yes or no where a number belongs is not trusted for any of the block: every value
falls back to its default, and conversations stay off. A value that is missing, not a finite number or
below its limit's minimum reads as its default. Where a limit takes 0, 0 means no limit.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Iterable, Optional

from .agentconfig import number, truthy

# Each limit's default and the least it may be.
LIMITS: dict[str, tuple[float, float]] = {
    "max_concurrent_rooms": (5, 1),
    "max_spawns_per_turn": (5, 1),
    "max_room_chain": (1, 0),
    "max_turns_per_room": (12, 0),
    "room_timeout_s": (1200, 0),
    "turn_timeout_s": (3600, 0),
    "job_timeout_s": (7200, 0),
    "job_max_budget_usd": (10, 0),
    "max_share_bytes": (26214400, 1),
}


def _limit(block: dict, key: str) -> float:
    default, least = LIMITS[key]
    value = number(block.get(key))
    return value if value is not None and value >= least else default


@dataclass(frozen=True)
class InterAgent:
    enabled: bool = False
    # The local agents it may start a conversation with (``can_initiate_with``: "agent:<slug>" or a bare slug).
    may_start: frozenset = frozenset()
    allow_file_share: bool = False
    max_concurrent_rooms: int = 5
    max_spawns_per_turn: int = 5
    max_room_chain: int = 1
    max_turns_per_room: int = 12
    room_timeout_s: float = 1200
    turn_timeout_s: float = 3600
    job_timeout_s: float = 7200
    job_max_budget_usd: float = 10
    max_share_bytes: int = 26214400
    notify_telegram_on_close: bool = True

    @classmethod
    def of(cls, config: Optional[dict]) -> "InterAgent":
        block = (config or {}).get("inter_agent")
        if not isinstance(block, dict) or any(isinstance(block.get(k), bool) for k in LIMITS):
            return cls()
        entries = block.get("can_initiate_with")
        slugs = set()
        for entry in entries if isinstance(entries, list) else []:
            if isinstance(entry, str) and entry.strip():
                text = entry.strip()
                slugs.add(text[len("agent:"):] if text.startswith("agent:") else text)
        counts = {k: int(_limit(block, k)) for k in ("max_concurrent_rooms", "max_spawns_per_turn", "max_room_chain",
                                                      "max_turns_per_room", "max_share_bytes")}
        return cls(truthy(block.get("enabled"), False), frozenset(slugs),
                   allow_file_share=truthy(block.get("allow_file_share"), False),
                   room_timeout_s=_limit(block, "room_timeout_s"), turn_timeout_s=_limit(block, "turn_timeout_s"),
                   job_timeout_s=_limit(block, "job_timeout_s"),
                   job_max_budget_usd=_limit(block, "job_max_budget_usd"),
                   notify_telegram_on_close=truthy(block.get("notify_telegram_on_close"), True), **counts)

    def may_start_with(self, slug: str) -> bool:
        return self.enabled and slug in self.may_start


def _tightest(values: Iterable[float], default: float) -> float:
    """The smallest limit that is one (0 is none); the default when every member says none."""
    set_ = [v for v in values if v > 0]
    return min(set_) if set_ else default


def group_limits(members: Iterable[InterAgent]) -> tuple[int, float]:
    """The replies one message in a group's room may get, and the time each reply may take: every member's
    value is read and the tightest wins. A group where every member says "no limit" keeps the defaults,
    since a group's room never closes and would have no backstop at all."""
    members = list(members)
    return (int(_tightest((m.max_turns_per_room for m in members), LIMITS["max_turns_per_room"][0])),
            _tightest((m.turn_timeout_s for m in members), LIMITS["turn_timeout_s"][0]))
