"""Agents at run time: their status, sessions, running turns, sockets and open questions.

The runtime lives on the application object (``get_runtime``). Turns of one
session run one after another; a message that arrives while a turn runs waits
for it (or steers it, through ``steer``). Frames go to every socket of the
session; a slow socket is dropped rather than allowed to stall the turn.
"""

from __future__ import annotations

import asyncio
import collections
import logging
import time
from typing import Any, Optional

import aiohttp
from aiohttp import web

from . import agentconfig
from .agentconfig import blocking_fields, config_errors, display_name
from .http import ApiFailure, dumps, fail
from .sessions import MAIN, SessionBook
from .storage import Storage, StorageError, is_disk_full
from .turns import Attachment, Question, Steer, Turn, TurnFailure
from .util import new_id, now_iso

log = logging.getLogger("quord.runtime")

CLOSE_NOT_RUNNING = 4004
QUEUE_HIGH = 512
QUEUE_LOW = 64
SLOW_SOCKET_SECONDS = 15.0
DECISIONS_KEPT = 2000
USAGE_KEPT = 5000


def turn_fault(error: BaseException, otherwise: str) -> TurnFailure:
    """How a turn ends on a fault it could not get past; a full disk is named in the chat."""
    if isinstance(error, OSError) and is_disk_full(error):
        return TurnFailure("The disk is full, so this chat could not be saved. Free some space and send it "
                           "again.", as_error=True)
    return TurnFailure(otherwise)


class Connection:
    """One WebSocket with its own writer, so a slow reader never blocks a turn for long."""

    def __init__(self, ws: web.WebSocketResponse, label: str):
        self.ws = ws
        self.label = label
        self.queue: asyncio.Queue = asyncio.Queue()
        self.closed = False
        self._below_low = asyncio.Event()
        self._below_low.set()
        self.writer = asyncio.get_running_loop().create_task(self._write())

    def send(self, text: str) -> None:
        if self.closed:
            return
        self.queue.put_nowait(text)
        if self.queue.qsize() > QUEUE_HIGH:
            self._below_low.clear()

    @property
    def congested(self) -> bool:
        return self.queue.qsize() > QUEUE_HIGH

    async def wait_drained(self) -> None:
        try:
            await asyncio.wait_for(self._below_low.wait(), SLOW_SOCKET_SECONDS)
        except asyncio.TimeoutError:
            log.warning("%s: reader too slow, closing its socket", self.label)
            await self.close(1013, "reader too slow")

    async def _write(self) -> None:
        try:
            while True:
                text = await self.queue.get()
                if text is None:
                    break
                if self.queue.qsize() < QUEUE_LOW:
                    self._below_low.set()
                if self.ws.closed:
                    break
                await self.ws.send_str(text)
        except (ConnectionError, RuntimeError, asyncio.CancelledError):
            pass
        finally:
            self.closed = True
            self._below_low.set()

    async def close(self, code: int = 1000, message: str = "") -> None:
        if not self.closed:
            self.closed = True
            self.queue.put_nowait(None)
        self._below_low.set()
        try:
            await asyncio.wait_for(asyncio.shield(self.writer), 2.0)
        except (asyncio.TimeoutError, asyncio.CancelledError):
            self.writer.cancel()
        if not self.ws.closed:
            try:
                await self.ws.close(code=code, message=message.encode("utf-8"))
            except (ConnectionError, RuntimeError):
                pass


class Pending:
    """A message waiting for its turn; ``done`` (when given) receives the turn's result."""

    def __init__(self, message: str, attachments: list[Attachment], channel: str, extra: Optional[dict] = None,
                 done: Optional[asyncio.Future] = None):
        self.message = message
        self.attachments = attachments
        self.channel = channel
        self.extra = extra or {}
        self.done = done

    def settle(self, result: dict) -> None:
        if self.done is not None and not self.done.done():
            self.done.set_result(result)


class SessionWorker:
    """Runs the turns of one session, one after another."""

    def __init__(self, runtime: "Runtime", agent: "AgentState", session_slug: str):
        self.runtime = runtime
        self.agent = agent
        self.session_slug = session_slug
        self.queue: collections.deque[Pending] = collections.deque()
        self.turn: Optional[Turn] = None
        self.turn_task: Optional[asyncio.Task] = None
        self.loop_task: Optional[asyncio.Task] = None

    def ensure_running(self) -> None:
        if self.loop_task is None or self.loop_task.done():
            self.loop_task = asyncio.get_running_loop().create_task(self._loop())

    def drop_queued(self) -> None:
        """Forgets the messages still waiting; whoever waits for one gets a TurnCancelled result."""
        while self.queue:
            pending = self.queue.popleft()
            pending.settle({"event_type": "TurnCancelled", "channel": pending.channel,
                            "session_slug": self.session_slug, "timestamp": now_iso()})

    async def _loop(self) -> None:
        try:
            while self.queue and self.agent.status == "running" and not self.runtime.closing:
                pending = self.queue.popleft()
                try:
                    turn = self.runtime.build_turn(self.agent, self.session_slug, pending)
                except Exception as e:  # noqa: BLE001 - one message's fault must not stop the session
                    if not isinstance(e, TurnFailure):
                        log.error("could not prepare a turn of %s/%s: %s: %s", self.agent.slug,
                                  self.session_slug, type(e).__name__, e)
                        e = turn_fault(e, "The agent could not prepare this chat's turn.")
                    frame = {"type": "error", "message": e.message, "session_slug": self.session_slug,
                             "channel": pending.channel, "timestamp": now_iso()}
                    self.runtime.publish_nowait(self.agent, self.session_slug, frame)
                    pending.settle(frame)
                    continue
                self.turn = turn
                self.turn_task = asyncio.get_running_loop().create_task(self.runtime.run_turn(turn))
                await asyncio.wait({self.turn_task})
                pending.settle(self.runtime.turn_task_result(turn, self.turn_task))
                self.turn = None
                self.turn_task = None
        finally:
            if self.agent.status != "running" or self.runtime.closing:
                self.drop_queued()
            if self.agent.workers.get(self.session_slug) is self and not self.queue:
                self.agent.workers.pop(self.session_slug, None)


class AgentState:
    def __init__(self, storage: Storage, slug: str):
        self.slug = slug
        doc = storage.read_agent_doc(slug, "state", {}) or {}
        if not isinstance(doc, dict):
            doc = {}
        self.status = "stopped"
        # When the current run began (wall-clock seconds); None while the agent is not running.
        # Settings read at start-up (a channel's transport) apply from the next start on.
        self.started_at: Optional[float] = None
        self.supervisor_state = "ok"
        self.restart_count = 0
        self.ever_started = bool(doc.get("ever_started"))
        self.completion_seq = int(doc.get("completion_seq") or 0)
        self.sockets: dict[str, set[Connection]] = collections.defaultdict(set)
        self.workers: dict[str, SessionWorker] = {}
        self.questions: dict[str, Question] = {}
        self.session_allows: dict[tuple[str, str], str] = {}
        self.book = SessionBook(storage, slug)

    def state_doc(self) -> dict:
        return {"ever_started": self.ever_started, "completion_seq": self.completion_seq}

    @property
    def busy(self) -> bool:
        return any(w.turn is not None for w in self.workers.values())

    @property
    def has_pending_question(self) -> bool:
        return bool(self.questions)


class Runtime:
    def __init__(self, app: web.Application):
        self.app = app
        self.settings = app["quord.settings"]
        self.storage: Storage = app["quord.storage"]
        self.agents: dict[str, AgentState] = {}
        self.closing = False
        self._http: Optional[aiohttp.ClientSession] = None
        from .rooms import RoomManager

        self.rooms = RoomManager(self)

    # -- life cycle ------------------------------------------------------------

    async def start(self) -> None:
        self.rooms.load()
        if not self.settings.autostart_agents:
            return
        for slug in self.storage.list_agent_slugs():
            agent = self.agent(slug)
            if agent is None:
                continue
            config, _ = self.storage.read_config(slug)
            if config is not None and config.get("enabled") is False:
                continue
            try:
                self._start(agent)
            except ApiFailure as e:
                log.warning("agent %s did not start: %s", slug, e.detail)

    async def shutdown(self) -> None:
        """Cancels running turns (their partial replies are saved) and closes every socket."""
        self.closing = True
        tasks = []
        for agent in list(self.agents.values()):
            for worker in list(agent.workers.values()):
                worker.drop_queued()
                if worker.turn_task is not None:
                    worker.turn_task.cancel()
                    tasks.append(worker.turn_task)
                if worker.loop_task is not None:
                    tasks.append(worker.loop_task)
        tasks.extend(self.rooms.running_tasks(cancel=True))
        if tasks:
            await asyncio.wait(tasks, timeout=4.0)
        closing = []
        for agent in self.agents.values():
            for conns in agent.sockets.values():
                closing.extend(c.close(1001, "quord is stopping") for c in list(conns))
        closing.extend(self.rooms.close_streams(1001, "quord is stopping"))
        if closing:
            try:
                await asyncio.wait_for(asyncio.gather(*closing, return_exceptions=True), 3.0)
            except asyncio.TimeoutError:
                log.warning("some sockets did not close in time")
        if self._http is not None:
            await self._http.close()
            self._http = None

    def http(self) -> aiohttp.ClientSession:
        if self._http is None or self._http.closed:
            self._http = aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=None))
        return self._http

    # -- agents ------------------------------------------------------------------

    def agent(self, slug: str) -> Optional[AgentState]:
        try:
            exists = self.storage.agent_exists(slug)
        except StorageError:
            exists = False
        agent = self.agents.get(slug)
        if not exists:
            if agent is not None:
                self.agents.pop(slug, None)
            return None
        if agent is not None:
            return agent
        agent = AgentState(self.storage, slug)
        self.agents[slug] = agent
        return agent

    def require_agent(self, slug: str) -> AgentState:
        agent = self.agent(slug)
        if agent is None:
            fail(404, f"agent '{slug}' not found")
        return agent

    def agent_status(self, slug: str) -> str:
        agent = self.agent(slug)
        return agent.status if agent else "stopped"

    def is_running(self, slug: str) -> bool:
        return self.agent_status(slug) == "running"

    def busy_agents(self) -> list[str]:
        return sorted(a.slug for a in self.agents.values() if a.busy)

    def read_config(self, slug: str) -> dict:
        self.require_agent(slug)
        config, error = self.storage.read_config(slug)
        if config is None:
            fail(422, error)
        return config

    def ordered_slugs(self) -> list[str]:
        slugs = self.storage.list_agent_slugs()
        order = self.storage.read_doc("agent_order", [])
        if not isinstance(order, list):
            order = []
        ranked = [s for s in dict.fromkeys(o for o in order if isinstance(o, str)) if s in slugs]
        return ranked + [s for s in slugs if s not in ranked]

    def _save_state(self, agent: AgentState) -> None:
        self.storage.write_agent_doc(agent.slug, "state", agent.state_doc())

    def _start(self, agent: AgentState) -> None:
        config, error = self.storage.read_config(agent.slug)
        problems = blocking_fields(config_errors(config, error))
        if problems:
            agent.status = "crashed"
            agent.supervisor_state = "failed"
            agent.restart_count = max(agent.restart_count, 1)
            fail(409, f"{agent.slug} can't start because of its quor.yaml: {', '.join(problems)}")
        if agent.status == "running":
            return
        agent.status = "running"
        agent.started_at = time.time()
        agent.supervisor_state = "ok"
        agent.restart_count = 0
        if not agent.ever_started:
            agent.ever_started = True
            self._save_state(agent)
        log.info("agent %s started", agent.slug)

    async def start_agent(self, slug: str) -> None:
        agent = self.require_agent(slug)
        self._start(agent)
        await self.emit_agent_event(slug, {"event_type": "AgentLifecycle", "state": "started",
                                           "detail": f"{display_name(self._config_or_none(slug), slug)} started"})

    async def stop_agent(self, slug: str, *, reason: str = "agent_stopped") -> None:
        """Stops the agent's turns and closes its sockets; 504 when turns do not end in time."""
        agent = self.require_agent(slug)
        if agent.status in ("stopped", "crashed") and not agent.workers:
            agent.status = "stopped"
            agent.started_at = None
            await self._close_agent_sockets(agent)
            return
        agent.status = "stopping"
        tasks = []
        for worker in list(agent.workers.values()):
            worker.drop_queued()
            if worker.turn_task is not None:
                worker.turn_task.cancel()
                tasks.append(worker.turn_task)
        for question in list(agent.questions.values()):
            self.close_question(agent, question, ("deny", "once"), basis=reason)
        if tasks:
            _done, still = await asyncio.wait(tasks, timeout=self.settings.stop_timeout)
            if still:
                fail(504, f"agent '{slug}' did not stop in time")
        agent.status = "stopped"
        agent.started_at = None
        agent.session_allows.clear()
        await self._close_agent_sockets(agent)
        log.info("agent %s stopped", slug)

    async def _close_agent_sockets(self, agent: AgentState) -> None:
        closing = [c.close(CLOSE_NOT_RUNNING, "agent is not running")
                   for conns in agent.sockets.values() for c in list(conns)]
        if closing:
            await asyncio.gather(*closing, return_exceptions=True)

    def _config_or_none(self, slug: str) -> Optional[dict]:
        config, _ = self.storage.read_config(slug)
        return config

    async def set_enabled(self, slug: str, enabled: bool) -> None:
        self.require_agent(slug)
        config = self.read_config(slug)
        config["enabled"] = enabled
        self.storage.write_config(slug, config)
        if enabled:
            await self.start_agent(slug)
        else:
            await self.stop_agent(slug)

    async def delete_agent(self, slug: str, *, delete_workspace: bool, copy_to: Optional[str]) -> dict:
        agent = self.require_agent(slug)
        try:
            await self.stop_agent(slug)
        except ApiFailure:
            pass  # turns that would not end are abandoned; the agent is going away
        try:
            result = self.storage.delete_agent(slug, delete_workspace=delete_workspace, copy_to=copy_to)
        except StorageError as e:
            fail(e.status, str(e))
        except OSError as e:
            fail(409, f"could not remove the agent's files: {e.strerror or e}")
        agent.status = "stopped"
        self.agents.pop(slug, None)
        order = self.storage.read_doc("agent_order", [])
        if isinstance(order, list) and slug in order:
            self.storage.write_doc("agent_order", [s for s in order if s != slug])
        self.rooms.forget_agent(slug)
        log.info("agent %s deleted", slug)
        return result

    # -- configuration -----------------------------------------------------------

    async def save_config(self, slug: str, config: dict, *, changes: Optional[list[str]] = None) -> dict:
        """Writes a configuration and reloads a running agent with it."""
        before, _ = self.storage.read_config(slug)
        self.storage.write_config(slug, config)
        if changes is None:
            changes = agentconfig.changed_keys(before or {}, config)
        return await self._reload_reply(slug, config, changes)

    async def _reload_reply(self, slug: str, config: dict, changes: list[str]) -> dict:
        agent = self.require_agent(slug)
        if agent.status != "running":
            return {"reloaded": None, "reload_failed": False, "reload_blocked_by": []}
        blocked = blocking_fields(config_errors(config))
        if blocked:
            return {"reloaded": None, "reload_failed": True, "reload_blocked_by": blocked}
        shown = [f"{c} (requires restart)" if c.split(".")[0] == "engine" else c for c in changes]
        await self.reload_agent(slug, shown)
        return {"reloaded": {"changes": shown}, "reload_failed": False, "reload_blocked_by": []}

    async def reload_agent(self, slug: str, changes: list[str]) -> bool:
        """Tells a running agent its settings changed; False when it is not running."""
        agent = self.agent(slug)
        if agent is None or agent.status != "running":
            return False
        await self.emit_agent_event(slug, {"event_type": "ConfigReloaded", "changes": list(changes)})
        return True

    async def emit_agent_event(self, slug: str, frame: dict) -> None:
        agent = self.agent(slug)
        if agent is None:
            return
        frame = dict(frame)
        frame.setdefault("session_slug", MAIN)
        frame.setdefault("timestamp", now_iso())
        await self.publish(agent, MAIN, frame)

    # -- sockets -------------------------------------------------------------------

    def attach(self, agent: AgentState, session_slug: str, ws: web.WebSocketResponse) -> Connection:
        conn = Connection(ws, f"chat {agent.slug}/{session_slug}")
        agent.sockets[session_slug].add(conn)
        # Questions that still wait are asked again, so a reconnecting page shows them.
        for question in agent.questions.values():
            if question.session_slug == session_slug:
                conn.send(dumps(question.frame))
        return conn

    def detach(self, agent: AgentState, session_slug: str, conn: Connection) -> None:
        conns = agent.sockets.get(session_slug)
        if conns is not None:
            conns.discard(conn)
            if not conns:
                agent.sockets.pop(session_slug, None)

    async def publish(self, agent: AgentState, session_slug: str, frame: dict) -> None:
        frame.setdefault("session_slug", session_slug)
        conns = agent.sockets.get(session_slug)
        text = None
        if conns:
            text = dumps(frame)
            slow = []
            for conn in list(conns):
                conn.send(text)
                if conn.congested:
                    slow.append(conn)
            for conn in slow:
                await conn.wait_drained()
        if self.rooms.is_room_session(session_slug):
            self.rooms.forward(session_slug, agent.slug, frame)

    # -- turns ---------------------------------------------------------------------

    def submit(self, agent: AgentState, session_slug: str, message: str, attachments: list[Attachment],
               channel: str = "desktop", extra: Optional[dict] = None, *, front: bool = False,
               done: Optional[asyncio.Future] = None) -> None:
        """Queues a message as a turn of the session; ``done`` receives the turn's result."""
        worker = agent.workers.get(session_slug)
        if worker is None:
            worker = SessionWorker(self, agent, session_slug)
            agent.workers[session_slug] = worker
        pending = Pending(message, attachments, channel, extra, done)
        if front:
            worker.queue.appendleft(pending)
        else:
            worker.queue.append(pending)
        worker.ensure_running()

    def build_turn(self, agent: AgentState, session_slug: str, pending: Pending) -> Turn:
        config, error = self.storage.read_config(agent.slug)
        if config is None:
            raise TurnFailure(f"The agent's settings cannot be read: {error}")
        conversation_id = agent.book.writable_conversation(session_slug)
        history = [
            {"role": m.get("role"), "content": m.get("content", "")}
            for m in self.storage.load_messages(agent.slug, conversation_id)[-40:]
            if m.get("role") in ("user", "assistant")
        ]
        soul = self.storage.read_soul(agent.slug) or ""
        return Turn(self, agent, session_slug=session_slug, conversation_id=conversation_id,
                    message=pending.message, attachments=pending.attachments, channel=pending.channel,
                    config=config, history=history, agent_name=display_name(config, agent.slug), soul=soul,
                    extra=pending.extra)

    def _append_message(self, agent: AgentState, conversation_id: str, role: str, content: str, *,
                        turn_id: Optional[str] = None, tools: Optional[list] = None,
                        attachments: Optional[list] = None, answer: Optional[str] = None,
                        steer_id: Optional[str] = None) -> dict:
        existing = self.storage.load_messages(agent.slug, conversation_id)
        ts = time.time()
        message: dict[str, Any] = {
            "message_id": new_id("m", 8),
            "seq": (existing[-1]["seq"] + 1) if existing else 1,
            "role": role,
            "content": content,
            "created_at": now_iso(ts),
            "turn_id": turn_id,
        }
        if tools:
            message["tools"] = tools
        if attachments:
            message["attachments"] = attachments
        if answer:
            message["answer"] = answer
        if steer_id:
            message["steer_id"] = steer_id
        self.storage.append_messages(agent.slug, conversation_id, [message])
        agent.book.note_message(conversation_id, role, content, ts)
        agent.book.save()
        return message

    async def steer_taken(self, turn: Turn, steer: Steer) -> None:
        self._append_message(turn.agent, turn.conversation_id, "user", steer.message, turn_id=turn.turn_id,
                             steer_id=steer.steer_id)

    async def run_turn(self, turn: Turn) -> dict:
        """Runs one turn to its end and returns its result (the frame ``getLatestTurn`` answers with)."""
        from .engines import select_engine

        agent = turn.agent
        outcome, failure = "completed", None
        try:
            self._append_message(agent, turn.conversation_id, "user", turn.message, turn_id=turn.turn_id,
                                 attachments=[{"inbox": a.inbox, "filename": a.filename, "mime_type": a.mime_type}
                                              for a in turn.attachments] or None)
            await turn.emit({"event_type": "TurnStarted"})
            engine = select_engine(self, turn)
            await turn.emit({"event_type": "SystemInfo", "engine": engine.name})
            await engine.run(turn)
        except asyncio.CancelledError:
            outcome = "cancelled"
        except TurnFailure as e:
            outcome, failure = "failed", e
        except Exception as e:  # noqa: BLE001 - one turn's fault must not take the daemon down
            log.error("turn %s of %s failed: %s: %s", turn.turn_id, agent.slug, type(e).__name__, e)
            outcome, failure = "failed", turn_fault(e, "The agent hit an internal error.")
        turn.finished = True
        # From here on nothing waits on a reader: the turn's end must be recorded even
        # while the daemon is being stopped.
        for question in [q for q in agent.questions.values() if q.turn_id == turn.turn_id]:
            basis = "agent_stopped" if agent.status != "running" else "turn_ended"
            self.close_question(agent, question, ("deny", "once"), basis=basis)
        if outcome == "completed":
            result = turn.result_frame(frame_type="turn_result")
            final = turn.result_frame(event="TurnCompleted")
        elif outcome == "cancelled":
            result = final = self.cancelled_frame(turn)
        elif failure is not None and failure.as_error:
            result = final = {"type": "error", "message": failure.message, "turn_id": turn.turn_id,
                              "channel": turn.channel, "session_slug": turn.session_slug,
                              "conversation_id": turn.conversation_id, "timestamp": now_iso()}
        else:
            result = final = {"event_type": "TurnFailed", "turn_id": turn.turn_id, "channel": turn.channel,
                              "session_slug": turn.session_slug,
                              "message": failure.message if failure else "", "timestamp": now_iso()}
            if turn.channel != "desktop":
                # A desktop failure without a conversation id is what makes the chat say so.
                final["conversation_id"] = turn.conversation_id
        try:
            if turn.response or turn.tools:
                self._append_message(agent, turn.conversation_id, "assistant", turn.response,
                                     turn_id=turn.turn_id, answer=turn.answer,
                                     tools=turn.stored_tools(cancelled=outcome == "cancelled"))
            agent.book.record_turn(turn.session_slug, turn.turn_id, result)
            if outcome == "completed":
                agent.completion_seq += 1
                self._save_state(agent)
        except (OSError, StorageError) as e:
            # The chat still hears how the turn ended; only the record of it is missing.
            log.error("could not record turn %s of %s: %s", turn.turn_id, agent.slug, e)
        if failure is not None and failure.bridge:
            self.publish_nowait(agent, turn.session_slug, {
                "event_type": "BridgeError", "message": failure.message, "channel": turn.channel,
                "turn_id": turn.turn_id, "session_slug": turn.session_slug, "timestamp": now_iso()})
        self.publish_nowait(agent, turn.session_slug, final)
        # Steering messages the turn never read start a turn of their own.
        if turn.steers and agent.status == "running" and not self.closing:
            for steer in reversed(turn.steers):
                self.submit(agent, turn.session_slug, steer.message, [], turn.channel, front=True)
            for steer in turn.steers:
                self.publish_nowait(agent, turn.session_slug, {
                    "event_type": "TurnSteerLeft", "steer_id": steer.steer_id, "channel": turn.channel,
                    "session_slug": turn.session_slug, "turn_id": turn.turn_id, "timestamp": now_iso()})
        return result

    @staticmethod
    def cancelled_frame(turn: Turn) -> dict:
        return {"event_type": "TurnCancelled", "turn_id": turn.turn_id, "channel": turn.channel,
                "session_slug": turn.session_slug, "conversation_id": turn.conversation_id, "timestamp": now_iso()}

    def turn_task_result(self, turn: Turn, task: asyncio.Task) -> dict:
        """The result of a finished turn task; a turn cancelled before it began is reported as cancelled."""
        if not task.cancelled() and task.exception() is None:
            return task.result()
        if task.cancelled():
            result = self.cancelled_frame(turn)
        else:
            log.error("turn %s of %s broke: %s", turn.turn_id, turn.agent.slug, task.exception())
            result = {"type": "error", "message": "The agent hit an internal error.", "turn_id": turn.turn_id,
                      "channel": turn.channel, "session_slug": turn.session_slug,
                      "conversation_id": turn.conversation_id, "timestamp": now_iso()}
        self.publish_nowait(turn.agent, turn.session_slug, result)
        return result

    async def run_prompt(self, slug: str, session_slug: str, text: str, channel: str, *,
                         extra: Optional[dict] = None) -> dict:
        """Runs ``text`` as a turn of the agent's session and returns the turn's result.

        The turn waits behind those already queued in the session and streams to the
        session's sockets like any other. The result is a "turn_result" frame (with
        ``response``), or a TurnFailed, TurnCancelled or "error" frame (with ``message``);
        a prompt dropped before its turn began (the agent stopped) is TurnCancelled
        without a ``turn_id``. 409 when the agent is not running. Cancelling the caller
        leaves the turn running: stop it with ``cancel_turns``.
        """
        agent = self.require_agent(slug)
        if agent.status != "running":
            fail(409, f"agent '{slug}' is not running")
        done = asyncio.get_running_loop().create_future()
        self.submit(agent, session_slug, text, [], channel, extra, done=done)
        return await done

    def publish_nowait(self, agent: AgentState, session_slug: str, frame: dict) -> None:
        text = dumps(frame)
        for conn in list(agent.sockets.get(session_slug, ())):
            conn.send(text)
        if self.rooms.is_room_session(session_slug):
            self.rooms.forward(session_slug, agent.slug, frame)

    def running_turn(self, agent: AgentState, session_slug: str) -> Optional[Turn]:
        worker = agent.workers.get(session_slug)
        return worker.turn if worker is not None and worker.turn is not None and not worker.turn.finished else None

    def find_running_turn(self, agent: AgentState, turn_id: str) -> Optional[Turn]:
        for worker in agent.workers.values():
            if worker.turn is not None and worker.turn.turn_id == turn_id and not worker.turn.finished:
                return worker.turn
        return None

    def cancel_turns(self, agent: AgentState, *, turn_id: Optional[str] = None,
                     session_slug: Optional[str] = None) -> int:
        """Cancels the matching running turns (all of the agent's when neither is given)."""
        cancelled = 0
        for slug, worker in list(agent.workers.items()):
            if session_slug is not None and slug != session_slug:
                continue
            turn = worker.turn
            if turn is None or worker.turn_task is None or worker.turn_task.done():
                continue
            if turn_id is not None and turn.turn_id != turn_id:
                continue
            worker.drop_queued()
            worker.turn_task.cancel()
            cancelled += 1
        return cancelled

    def steer(self, agent: AgentState, session_slug: str, steer: Steer) -> str:
        turn = self.running_turn(agent, session_slug)
        if turn is None:
            return "no_turn"
        if any(s.steer_id == steer.steer_id for s in turn.steers + turn.taken_steers):
            return "offered"  # a retried request: the first one is already waiting
        turn.offer_steer(steer)
        return "offered"

    # -- questions ---------------------------------------------------------------

    def open_question(self, agent: AgentState, *, key: str, kind: str, session_slug: str, turn_id: str,
                      frame: dict, tool_name: str = "", summary: str = "") -> Question:
        future = asyncio.get_running_loop().create_future()
        question = Question(key=key, kind=kind, session_slug=session_slug, turn_id=turn_id, frame=frame,
                            future=future, tool_name=tool_name, summary=summary)
        agent.questions[key] = question
        return question

    def close_question(self, agent: AgentState, question: Question, answer: tuple[str, str], *,
                       basis: str = "person") -> None:
        if agent.questions.get(question.key) is question:
            del agent.questions[question.key]
        if not question.future.done():
            question.future.set_result(answer)
        decision, scope = answer
        if question.kind == "permission":
            record_id = self.record_decision(agent, tool=question.tool_name, summary=question.summary,
                                             decision=decision, basis=basis, scope=scope,
                                             session_applied=(scope == "session" and decision == "allow")
                                             if basis == "person" else None)
            if decision == "allow" and scope == "session":
                agent.session_allows[(question.session_slug, question.tool_name)] = record_id
            self.publish_nowait(agent, question.session_slug, {
                "event_type": "PermissionResolved", "tool_use_id": question.key, "turn_id": question.turn_id,
                "decision": decision, "session_slug": question.session_slug, "timestamp": now_iso()})

    def decide(self, agent: AgentState, key: str, decision: str, scope: str) -> None:
        question = agent.questions.get(key)
        if question is None:
            fail(404, f"no open question '{key}'")
        if question.kind == "limit":
            scope = "once"
        self.close_question(agent, question, (decision, scope), basis="person")

    def session_allow(self, agent: AgentState, session_slug: str, tool_name: str) -> Optional[str]:
        return agent.session_allows.get((session_slug, tool_name))

    def record_decision(self, agent: AgentState, *, tool: str, summary: str, decision: str, basis: str,
                        scope: str, granted_by: Optional[str] = None,
                        session_applied: Optional[bool] = None) -> str:
        records = self.storage.read_agent_doc(agent.slug, "decisions", [])
        if not isinstance(records, list):
            records = []
        record = {"id": new_id("d", 8), "at": now_iso(), "tool": tool, "summary": summary,
                  "decision": decision, "basis": basis, "scope": scope, "surface": "app", "who_name": None}
        if session_applied is not None:
            record["session_applied"] = session_applied
        if granted_by is not None:
            record["granted_by"] = granted_by
        records.append(record)
        try:
            self.storage.write_agent_doc(agent.slug, "decisions", records[-DECISIONS_KEPT:])
        except (OSError, StorageError) as e:
            log.warning("could not record a permission decision for %s: %s", agent.slug, e)
        return record["id"]

    def record_usage(self, slug: str, entry: dict) -> None:
        records = self.storage.read_agent_doc(slug, "usage", [])
        if not isinstance(records, list):
            records = []
        records.append(entry)
        try:
            self.storage.write_agent_doc(slug, "usage", records[-USAGE_KEPT:])
        except (OSError, StorageError) as e:
            log.warning("could not record usage for %s: %s", slug, e)

    # -- summaries -------------------------------------------------------------

    def agent_summary(self, slug: str) -> dict:
        agent = self.agent(slug)
        config, _ = self.storage.read_config(slug)
        config = config or {}
        status = agent.status if agent else "stopped"
        return {
            "slug": slug,
            "name": display_name(config, slug),
            "emoji": config.get("emoji") if isinstance(config.get("emoji"), str) else "",
            "status": status,
            "directory": str(self.storage.agent_dir(slug)),
            "hidden": config.get("hidden") is True,
            "engine": agentconfig.engine_of(config),
            "enabled": config.get("enabled") is not False,
            "supervisor_state": agent.supervisor_state if agent else "ok",
            "restart_count": agent.restart_count if agent else 0,
            "has_pending_permission": bool(agent and agent.has_pending_question),
            "completion_seq": agent.completion_seq if agent else 0,
            "busy": bool(agent and agent.busy),
        }
