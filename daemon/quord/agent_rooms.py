"""Rooms of two agents: who may open one with whom, within which limits, and the note the person gets on
Telegram when one ends.

An agent opens a room with another only when both have agent-to-agent conversations on and the other is
ticked in the opener's list; then the opener's limits (``inter_agent.py``) must leave room for one more:
its rooms open now (``max_concurrent_rooms``), the rooms this one turn opened (``max_spawns_per_turn``)
and the rooms in a row since the person last said something (``max_room_chain``: a room opened from a
turn in another agents' room follows it). A refusal's reason goes to the model as the call's result and
names the setting to raise. The remote contacts tell the person of their exchanges the same way.
"""

from __future__ import annotations

from typing import Iterable, Optional

from .agentconfig import display_name
from .inter_agent import InterAgent
from .runtime import Runtime
from .storage import Storage
from .turn_model import AgentRoomRefused
from .util import preview


def agent_address(slug: str) -> str:
    return f"agent:{slug}"


def address_slug(address: str) -> Optional[str]:
    kind, _, rest = address.partition(":")
    return rest if kind == "agent" and rest else None


def member_slugs(room: dict) -> list[str]:
    """The agents among the room's participants, in their order."""
    return [s for s in map(address_slug, room.get("participants", [])) if s]


def seconds_text(seconds: float) -> str:
    """A limit in seconds as people read it: "90 s", "20 min", "2 h"."""
    whole = int(round(seconds))
    if whole >= 3600 and whole % 3600 == 0:
        return f"{whole // 3600} h"
    if whole >= 60 and whole % 60 == 0:
        return f"{whole // 60} min"
    return f"{whole} s"


def settings_of(storage: Storage, slug: str) -> tuple[str, InterAgent]:
    """The agent's name and its agent-to-agent settings, as its quor.yaml says now."""
    config, _ = storage.read_config(slug)
    return display_name(config, slug), InterAgent.of(config)


async def tell_person(runtime: Runtime, slugs: Iterable[str], text: str) -> bool:
    """Sends ``text`` to the person's Telegram through the first of ``slugs`` whose
    ``notify_telegram_on_close`` is on and whose bot reaches them: once is enough. False when none did."""
    for slug in slugs:
        if settings_of(runtime.storage, slug)[1].notify_telegram_on_close and await runtime.deliver_home(slug, text):
            return True
    return False


class AgentRoomRules:
    def __init__(self, runtime: Runtime):
        self.runtime = runtime

    def settings_of(self, slug: str) -> tuple[str, InterAgent]:
        return settings_of(self.runtime.storage, slug)

    def check(self, opener: str, other: str, *, rooms: Iterable[dict] = (), parent: Optional[dict] = None,
              spawned: int = 0) -> int:
        """Raises ``AgentRoomRefused`` unless ``opener`` may open a room with ``other`` now, from a turn that
        opened ``spawned`` rooms so far (in the room ``parent``, when it speaks in one); the new room's place
        in its chain (1 when the person spoke last)."""
        name, mine = self.settings_of(opener)
        if self.runtime.agent(other) is None:
            raise AgentRoomRefused(f"There is no agent named {other} on this computer.")
        other_name, theirs = self.settings_of(other)
        if not mine.enabled:
            raise AgentRoomRefused(f"Agent-to-agent conversations are turned off for {name}. The owner can turn "
                                   "them on under Settings, Permissions, Agent-to-agent conversations.")
        if not mine.may_start_with(other):
            raise AgentRoomRefused(f"{name} may not start a conversation with {other_name}: it is not ticked "
                                   f"under Local agents {name} can start a conversation with, in {name}'s "
                                   "Permissions settings.")
        if not theirs.enabled:
            raise AgentRoomRefused(f"{other_name} has agent-to-agent conversations turned off, so it cannot be "
                                   "reached.")
        where = f"the owner can raise it in {name}'s Permissions settings, Agent-to-agent conversations, Advanced limits"
        if spawned >= mine.max_spawns_per_turn:
            raise AgentRoomRefused(f"{name} has started {spawned} conversations while working on this message, its "
                                   f"Max spawns per turn. Carry on without another one, or {where}.")
        address = agent_address(opener)
        open_now = sum(1 for r in rooms if r.get("kind") == "agents" and r.get("status") != "closed"
                       and (r.get("participants") or [None])[0] == address)
        if open_now >= mine.max_concurrent_rooms:
            raise AgentRoomRefused(f"{name} already has {open_now} conversations with other agents open, its Max "
                                   f"concurrent rooms. Wait for one to end, or {where}.")
        chain = int(parent.get("chain") or 1) + 1 if parent is not None and parent.get("kind") == "agents" else 1
        if mine.max_room_chain and chain > mine.max_room_chain:
            raise AgentRoomRefused(f"This would be conversation {chain} in a row since the person last said "
                                   f"something, and {name}'s Max room chain is {mine.max_room_chain}. Report back to "
                                   f"the person instead, or {where}.")
        return chain

    def closing_note(self, room: dict, transcript: list[dict]) -> str:
        """What the person reads on Telegram when a room of two agents ended."""
        slugs = member_slugs(room)
        names = {slug: self.settings_of(slug)[0] for slug in slugs}
        opener, other = (slugs + [None, None])[:2]
        text = [f"{names.get(opener, opener)}'s conversation with {names.get(other, other)} ended: "
                f"{room.get('outcome')}."]
        if room.get("goal"):
            text.append(f"About: {preview(str(room['goal']), 200)}")
        if room.get("reason"):
            text.append(f"Why: {room['reason']}.")
        for line in reversed(transcript):
            speaker = address_slug(str(line.get("sender")))
            if line.get("kind") == "text" and speaker in names:
                text.append(f"Last word, from {names[speaker]}: {preview(str(line.get('body')), 400)}")
                break
        return "\n".join(text)

    async def tell_closed(self, room: dict, transcript: list[dict]) -> None:
        slugs = member_slugs(room)
        await tell_person(self.runtime, slugs, self.closing_note(room, transcript))
