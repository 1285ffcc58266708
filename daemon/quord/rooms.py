"""Rooms (the daemon calls them conversations) and the groups that own standing rooms.

A group's room is where the user writes and the group's agents answer, one after
another. Each agent speaks in its own session "room-<room id>", so its turn runs
like any other turn and its frames reach the room's stream with ``agent_slug``.

An agent opens a room with another (kind "agents") only as both agents' settings
allow, and the room runs within its opener's limits (``inter_agent.py``): how
many it has open, how many one turn opens, how many follow one another without
the person, the turns and the time a room gets; each reply within its speaker's
turn timeout. A group's room reads every member's limits and the tightest wins.
When a room of two agents ends, the person hears of it on Telegram.
"""

from __future__ import annotations

import asyncio
import logging
import re
from typing import Any, Optional

from aiohttp import web

from . import frames
from .agent_rooms import AgentRoomRules, address_slug, agent_address, member_slugs, seconds_text
from .agentconfig import display_name
from .inter_agent import InterAgent, group_limits
from .connection import Connection
from .http import dumps, fail
from .runtime import Runtime
from .sessions import ROOM_PREFIX
from .util import new_id, now_iso

log = logging.getLogger("quord.rooms")

HUMAN = "human:you"
CONTEXT_LINES = 30
STOP_DRIVERS_SECONDS = 4.0
CLOSE_STREAMS_SECONDS = 3.0
_MENTION_RE = re.compile(r"(?<![A-Za-z0-9_@/.\-])@([A-Za-z0-9][A-Za-z0-9_-]*)")
_FENCE_RE = re.compile(r"(```|~~~)[\s\S]*?(\1|$)")
_INLINE_CODE_RE = re.compile(r"`[^`\n]*`")


def reach(text: str, members: list[str]) -> tuple[list[str], list[str]]:
    """(agent slugs the message wakes, names that match nobody)."""
    plain = _INLINE_CODE_RE.sub(" ", _FENCE_RE.sub(" ", text))
    named: list[str] = []
    unmatched: list[str] = []
    everyone = False
    for name in (m.lower() for m in _MENTION_RE.findall(plain)):
        if name in ("all", "everyone"):
            everyone = True
        elif name in members:
            if name not in named:
                named.append(name)
        elif name not in unmatched:
            unmatched.append(name)
    if named:
        return named, unmatched
    if everyone or not unmatched:
        return list(members), unmatched
    return [], unmatched


class RoomManager:
    """The rooms and groups; it observes the runtime's sessions for the room sessions' frames."""

    def __init__(self, runtime: Runtime):
        self.runtime = runtime
        self.storage = runtime.storage
        self.rules = AgentRoomRules(runtime)
        self.rooms: dict[str, dict] = {}
        self.groups: list[dict] = []
        self._transcripts: dict[str, list[dict]] = {}
        self.streams: dict[str, set[Connection]] = {}
        self.drivers: dict[str, asyncio.Task] = {}
        # When each open room of two agents runs out of time (the loop's clock), and its Room timeout.
        self.deadlines: dict[str, tuple[float, float]] = {}
        # Notes on Telegram about rooms that ended, on their way.
        self.notices: set[asyncio.Task] = set()
        runtime.observe(self)
        runtime.offer_agent_rooms(self)

    # -- persistence -------------------------------------------------------------

    def load(self) -> None:
        rooms = self.storage.read_doc("rooms", {})
        self.rooms = {k: v for k, v in rooms.items() if isinstance(v, dict)} if isinstance(rooms, dict) else {}
        groups = self.storage.read_doc("groups", [])
        self.groups = [g for g in groups if isinstance(g, dict)] if isinstance(groups, list) else []
        for room in self.rooms.values():
            # A daemon that stopped mid-turn left a speaker behind; nobody speaks now.
            room["speaker"] = None
            room["turn_started_at"] = None
            if room.get("kind") == "agents" and room.get("status") != "closed":
                # Nothing drives it any more, and an open one would count against its opener's limit for good.
                room.update(status="closed", outcome="blocked", closed_at=now_iso(),
                            reason="Tamsel stopped before this conversation ended")

    def _save_rooms(self) -> None:
        self.storage.write_doc("rooms", self.rooms)

    def _save_groups(self) -> None:
        self.storage.write_doc("groups", self.groups)

    def transcript(self, room_id: str) -> list[dict]:
        cached = self._transcripts.get(room_id)
        if cached is None:
            cached = self.storage.read_room_transcript(room_id)
            self._transcripts[room_id] = cached
        return cached

    def _add_line(self, room_id: str, sender: str, kind: str, body: str, answer: Optional[str] = None) -> dict:
        lines = self.transcript(room_id)
        message: dict[str, Any] = {"seq": (lines[-1]["seq"] + 1) if lines else 1, "sender": sender, "kind": kind,
                                   "body": body, "at": now_iso()}
        if answer:
            message["answer"] = answer
        lines.append(message)
        self.storage.write_room_transcript(room_id, lines)
        self._broadcast(room_id, frames.room_message(message))
        return message

    # -- records -------------------------------------------------------------------

    def room(self, room_id: str) -> dict:
        room = self.rooms.get(room_id)
        if room is None:
            fail(404, f"room '{room_id}' not found")
        return room

    def public(self, room: dict) -> dict:
        return {k: v for k, v in room.items() if k != "busy"}

    def listed(self) -> list[dict]:
        out = []
        for room in sorted(self.rooms.values(), key=lambda r: r.get("created_at") or ""):
            entry = self.public(room)
            driver = self.drivers.get(room["id"])
            entry["busy"] = bool(room.get("speaker")) or (driver is not None and not driver.done())
            out.append(entry)
        return out

    def _new_room(self, *, kind: str, participants: list[str], goal: str = "", group_id: Optional[str] = None,
                  turn_budget: int = 0, **extra: Any) -> dict:
        room = {
            "id": new_id("r", 6),
            "kind": kind,
            "group_id": group_id,
            "status": "open",
            "outcome": None,
            "goal": goal,
            "participants": participants,
            "turns_used": 0,
            "turn_budget": turn_budget,
            "speaker": None,
            "turn_started_at": None,
            "created_at": now_iso(),
            **extra,
        }
        self.rooms[room["id"]] = room
        self._save_rooms()
        return room

    # -- groups --------------------------------------------------------------------

    def group(self, group_id: str) -> dict:
        for group in self.groups:
            if group.get("id") == group_id:
                return group
        fail(404, f"group '{group_id}' not found")

    def _check_members(self, members: list[str]) -> list[str]:
        seen: list[str] = []
        for member in members:
            slug = address_slug(member)
            if slug is None:
                fail(422, f"'{member}' is not an agent address (agent:<slug>)")
            if self.runtime.agent(slug) is None:
                fail(422, f"agent '{slug}' not found")
            if member not in seen:
                seen.append(member)
        return seen

    def create_group(self, name: str, members: list[str]) -> dict:
        members = self._check_members(members)
        group = {"id": new_id("g", 6), "name": name, "members": members, "room_id": None,
                 "created_at": now_iso()}
        room = self._new_room(kind="group", participants=[HUMAN] + members, group_id=group["id"], goal=name)
        group["room_id"] = room["id"]
        self.groups.append(group)
        self._save_groups()
        return group

    def update_group(self, group_id: str, name: Optional[str], members: Optional[list[str]]) -> dict:
        group = self.group(group_id)
        if members is not None:
            members = self._check_members(members)
        if name is not None:
            group["name"] = name
        if members is not None:
            group["members"] = members
        room = self.rooms.get(group.get("room_id") or "")
        if room is not None:
            room["participants"] = [HUMAN] + group["members"]
            room["goal"] = group["name"]
            self._save_rooms()
            self._broadcast(room["id"], frames.room_opened(self.public(room)))
        self._save_groups()
        return group

    async def delete_group(self, group_id: str) -> None:
        group = self.group(group_id)
        room_id = group.get("room_id")
        if room_id and room_id in self.rooms:
            await self._stop_driver(room_id)
            room = self.rooms.pop(room_id)
            room["status"] = "closed"
            room["outcome"] = "deleted"
            self._broadcast(room_id, frames.room_closed(self.public(room)))
            await self._close_stream(room_id, 4004, "room deleted")
            self._transcripts.pop(room_id, None)
            self.storage.write_room_transcript(room_id, [])
            self._save_rooms()
        self.groups = [g for g in self.groups if g.get("id") != group_id]
        self._save_groups()

    async def group_new_chat(self, group_id: str) -> dict:
        group = self.group(group_id)
        old = self.rooms.get(group.get("room_id") or "")
        if old is not None and old.get("status") != "closed":
            await self._stop_driver(old["id"])
            self._close_room(old, "new chat")
        room = self._new_room(kind="group", participants=[HUMAN] + group["members"], group_id=group_id,
                              goal=group["name"])
        group["room_id"] = room["id"]
        self._save_groups()
        return room

    def agent_removed(self, slug: str) -> None:
        """A deleted agent leaves every group and group room."""
        address = agent_address(slug)
        changed = False
        for group in self.groups:
            if address in group.get("members", []):
                group["members"] = [m for m in group["members"] if m != address]
                changed = True
        if changed:
            self._save_groups()
        for room in self.rooms.values():
            if room.get("kind") == "group" and address in room.get("participants", []):
                room["participants"] = [p for p in room["participants"] if p != address]
                changed = True
        if changed:
            self._save_rooms()

    def open_agent_room(self, opener: str, other: str, goal: str, *, from_session: str = "main",
                        spawned: int = 0) -> dict:
        """A room one agent opens with another for a goal: the other answers, the opener reads
        the answer, and the room closes with its outcome. Refused (``AgentRoomRefused``) unless
        both agents allow agent-to-agent conversations, the opener may start one with the other
        and its limits leave room for one more."""
        parent = self.rooms.get(from_session[len(ROOM_PREFIX):]) if from_session.startswith(ROOM_PREFIX) else None
        chain = self.rules.check(opener, other, rooms=self.rooms.values(), parent=parent, spawned=spawned)
        limits = self.rules.settings_of(opener)[1]
        room = self._new_room(kind="agents", participants=[agent_address(opener), agent_address(other)],
                              goal=goal, turn_budget=limits.max_turns_per_room, chain=chain)
        if limits.room_timeout_s:
            self.deadlines[room["id"]] = (asyncio.get_running_loop().time() + limits.room_timeout_s,
                                          limits.room_timeout_s)
        self._add_line(room["id"], "system:quord", "system", f"{opener} opened this room: {goal}")
        self.drivers[room["id"]] = asyncio.get_running_loop().create_task(
            self._drive(room["id"], [other, opener], None, close_with="reported"))
        return room

    # -- conversation ----------------------------------------------------------------

    def _close_room(self, room: dict, outcome: str, reason: Optional[str] = None, *, tell: bool = True) -> None:
        room["status"] = "closed"
        room["outcome"] = outcome
        room["speaker"] = None
        room["turn_started_at"] = None
        room["closed_at"] = now_iso()
        if reason:
            room["reason"] = reason
        self.deadlines.pop(room["id"], None)
        self._save_rooms()
        self._broadcast(room["id"], frames.room_closed(self.public(room)))
        if tell and room.get("kind") == "agents":
            task = asyncio.get_running_loop().create_task(self.rules.tell_closed(room, self.transcript(room["id"])))
            self.notices.add(task)
            task.add_done_callback(self.notices.discard)

    async def terminate(self, room_id: str, reason: str) -> None:
        room = self.room(room_id)
        await self._stop_driver(room_id)
        if room.get("status") != "closed":
            # The person ended it themselves: nothing to tell them.
            self._close_room(room, "blocked", reason or None, tell=False)

    async def stop_turns(self, room_id: str) -> int:
        room = self.room(room_id)
        stopped = 1 if room.get("speaker") else 0
        driver = self.drivers.get(room_id)
        if driver is not None and not driver.done():
            stopped = max(stopped, 1)
        await self._stop_driver(room_id)
        if stopped:
            self._add_line(room_id, "system:quord", "system", "Stopped by you.")
        return stopped

    async def _stop_driver(self, room_id: str) -> None:
        driver = self.drivers.pop(room_id, None)
        if driver is not None and not driver.done():
            driver.cancel()
            await asyncio.wait({driver}, timeout=self.runtime.settings.stop_timeout)

    def post(self, room_id: str, text: str) -> None:
        room = self.room(room_id)
        if room.get("status") == "closed":
            fail(409, "this room has ended")
        members = member_slugs(room)
        self._add_line(room_id, HUMAN, "text", text)
        woken, unmatched = reach(text, members)
        if unmatched and not woken:
            self._add_line(room_id, "system:quord", "system",
                           "That names nobody in this room, so nobody answers.")
            return
        previous = self.drivers.get(room_id)
        loop = asyncio.get_running_loop()
        self.drivers[room_id] = loop.create_task(self._drive(room_id, woken, previous))

    async def _drive(self, room_id: str, slugs: list[str], previous: Optional[asyncio.Task],
                     close_with: Optional[str] = None) -> None:
        if previous is not None and not previous.done():
            await asyncio.wait({previous})
        room = self.rooms.get(room_id)
        if room is None:
            return
        # A group's room: every member's limits are read once per message, and the tightest win.
        group = room.get("kind") == "group"
        members = member_slugs(room)
        replies, group_turn_s = group_limits(self.rules.settings_of(s)[1] for s in members) if group else (0, 0)
        for spent, slug in enumerate(slugs):
            room = self.rooms.get(room_id)
            if room is None or room.get("status") == "closed":
                return
            if group and spent >= replies:
                self._add_line(room_id, "system:quord", "system",
                               f"This message has had {replies} repl{'ies' if replies != 1 else 'y'}, the most the "
                               "members' Max turns per room allow, so the others stay silent. The room stays open.")
                return
            if not group and room.get("turn_budget") and room.get("turns_used", 0) >= room["turn_budget"]:
                budget = room["turn_budget"]
                self._close_room(room, "blocked", f"it used its {budget} turn{'s' * (budget != 1)} (Max turns per room)")
                return
            name, own = self.rules.settings_of(slug)
            own_s = group_turn_s if group else own.turn_timeout_s
            deadline, room_s = self.deadlines.get(room_id, (None, 0.0))
            left = None if deadline is None else deadline - asyncio.get_running_loop().time()
            out_of_time = f"it ran out of time (Room timeout, {seconds_text(room_s)})"
            if left is not None and left <= 0:
                self._close_room(room, "blocked", out_of_time)
                return
            limit = min((t for t in (own_s or None, left) if t is not None), default=None)
            if await self._agent_turn(room, slug, limit) and not group:
                # A conversation nobody watches ends with the turn that ran out of time.
                self._close_room(room, "blocked", out_of_time if limit == left else
                                 f"{name}'s reply took longer than its Turn timeout ({seconds_text(own_s)})")
                return
        room = self.rooms.get(room_id)
        if close_with and room is not None and room.get("status") != "closed":
            self._close_room(room, close_with)

    async def _agent_turn(self, room: dict, slug: str, timeout: Optional[float] = None) -> bool:
        """One agent's reply in the room, stopped after ``timeout`` seconds; True when it ran out of time."""
        room_id = room["id"]
        agent = self.runtime.agent(slug)
        config, _ = self.storage.read_config(slug)
        name = display_name(config, slug)
        if agent is None or agent.status != "running":
            self._add_line(room_id, "system:quord", "system", f"{name} is not running, so it stays silent.")
            return False
        if room.get("kind") == "agents" and not InterAgent.of(config).enabled:
            # Turned off since the room opened: the agent takes no part in it any more.
            self._add_line(room_id, "system:quord", "system",
                           f"{name} has agent-to-agent conversations turned off, so it stays silent.")
            self._close_room(room, "blocked", f"{name} has agent-to-agent conversations turned off")
            return False
        speaker = agent_address(slug)
        room["speaker"] = speaker
        room["turn_started_at"] = now_iso()
        self._save_rooms()
        self._broadcast(room_id, frames.room_turn_started(speaker, room["turn_started_at"]))
        session_slug = ROOM_PREFIX + room_id
        agent.book.ensure(session_slug, display_name=room.get("goal") or "Room")
        lines = self.transcript(room_id)[-CONTEXT_LINES:]
        latest = next((m["body"] for m in reversed(lines) if m.get("sender") == HUMAN), "") or room.get("goal", "")
        context = "\n".join(f"{m['sender']}: {m['body']}" for m in lines if m.get("kind") != "system")
        message = (f"[Room: {room.get('goal') or room_id}]\n{context}\n\n"
                   f"You are {name} ({speaker}). Reply to the room.")
        result: dict = {}
        timed_out = False
        try:
            result = await self.runtime.run_prompt(slug, session_slug, message, "room", timeout=timeout,
                                                   extra={"room_id": room_id, "room_text": latest})
        except asyncio.TimeoutError:
            timed_out = True
        except asyncio.CancelledError:
            agent.cancel_turns(session_slug=session_slug)
            raise
        finally:
            room["speaker"] = None
            room["turn_started_at"] = None
            room["turns_used"] = room.get("turns_used", 0) + 1
            self._save_rooms()
            if result.get("type") == "turn_result":
                body = str(result.get("response") or "").strip()
                if body:
                    self._add_line(room_id, speaker, "text", body, result.get("answer"))
                else:
                    self._add_line(room_id, speaker, "silence", "")
            elif result.get("type") == "error" or result.get("event_type") == "TurnFailed":
                self._add_line(room_id, "system:quord", "system", f"{name} couldn't answer.")
            elif timed_out:
                self._add_line(room_id, "system:quord", "system",
                               f"{name} was stopped: its reply ran out of time ({seconds_text(timeout or 0)}).")
            self._broadcast(room_id, frames.room_turn_ended(speaker))
        return timed_out

    # -- streams ---------------------------------------------------------------------

    def session_frame(self, agent_slug: str, session_slug: str, frame: dict) -> None:
        """A speaking agent's frames reach the room's stream."""
        if not session_slug.startswith(ROOM_PREFIX):
            return
        room_id = session_slug[len(ROOM_PREFIX):]
        if self.streams.get(room_id):
            self._broadcast(room_id, frames.room_event(frame, agent_slug=agent_slug, room_id=room_id))

    def _broadcast(self, room_id: str, frame: dict) -> None:
        conns = self.streams.get(room_id)
        if not conns:
            return
        text = dumps(frame)
        for conn in list(conns):
            conn.send(text)

    def pending_questions(self, room_id: str) -> list[dict]:
        """The questions the room's agents wait on in the room's session, as room stream frames."""
        session_slug = ROOM_PREFIX + room_id
        out = []
        for participant in self.rooms[room_id].get("participants", []):
            slug = address_slug(participant)
            agent = self.runtime.agent(slug) if slug else None
            if agent is None:
                continue
            for question in agent.questions.values():
                if question.session_slug == session_slug:
                    out.append(frames.room_event(question.frame, agent_slug=slug, room_id=room_id))
        return out

    def attach(self, room_id: str, ws: web.WebSocketResponse) -> Connection:
        conn = Connection(ws, f"room {room_id}")
        room = self.rooms[room_id]
        snapshot = frames.room_snapshot(self.public(room), self.transcript(room_id), self.pending_questions(room_id))
        conn.send(dumps(snapshot))
        self.streams.setdefault(room_id, set()).add(conn)
        return conn

    def detach(self, room_id: str, conn: Connection) -> None:
        conns = self.streams.get(room_id)
        if conns is not None:
            conns.discard(conn)
            if not conns:
                self.streams.pop(room_id, None)

    async def _close_stream(self, room_id: str, code: int, message: str) -> None:
        conns = self.streams.pop(room_id, set())
        await asyncio.gather(*(c.close(code, message) for c in conns), return_exceptions=True)

    async def stop(self) -> None:
        """Stops the rooms' conversations and closes their streams (the daemon is stopping)."""
        drivers = [t for t in (*self.drivers.values(), *self.notices) if not t.done()]
        for task in drivers:
            task.cancel()
        if drivers:
            await asyncio.wait(drivers, timeout=STOP_DRIVERS_SECONDS)
        closing = [self._close_stream(room_id, 1001, "quord is stopping") for room_id in list(self.streams)]
        try:
            await asyncio.wait_for(asyncio.gather(*closing, return_exceptions=True), CLOSE_STREAMS_SECONDS)
        except asyncio.TimeoutError:
            log.warning("some room streams did not close in time")
