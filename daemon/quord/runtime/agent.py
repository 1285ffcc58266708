"""An agent's run state: its status, its sessions' queues and running turns, its sockets and questions."""

from __future__ import annotations

import asyncio
import collections
from typing import Optional

from ..connection import Connection
from ..frames import turn_cancelled
from ..sessions import SessionBook
from ..storage import Storage
from ..turn_model import Attachment, Question, Steer, TurnOptions
from ..turns import Turn


class Pending:
    """A message waiting for its turn; ``done`` (when given) receives the turn's result."""

    def __init__(self, message: str, attachments: list[Attachment], channel: str, extra: Optional[dict] = None,
                 done: Optional[asyncio.Future] = None, options: Optional[TurnOptions] = None):
        self.message = message
        self.attachments = attachments
        self.channel = channel
        self.extra = extra or {}
        self.done = done
        self.options = options or TurnOptions()

    def settle(self, result: dict) -> None:
        if self.done is not None and not self.done.done():
            self.done.set_result(result)


class SessionWorker:
    """The queue of one session and the turn it runs now (the turn runner drives it)."""

    def __init__(self, session_slug: str):
        self.session_slug = session_slug
        self.queue: collections.deque[Pending] = collections.deque()
        self.turn: Optional[Turn] = None
        self.turn_task: Optional[asyncio.Task] = None
        self.loop_task: Optional[asyncio.Task] = None
        # Set when the running turn is asked to stop; its host reports it to the engine.
        self.stop_requested = False

    @property
    def running_turn(self) -> Optional[Turn]:
        return self.turn if self.turn is not None and not self.turn.finished else None

    @property
    def idle(self) -> bool:
        """No turn runs in the session and none waits."""
        return self.turn is None and not self.queue

    def drop_queued(self) -> None:
        """Forgets the messages still waiting; whoever waits for one gets a TurnCancelled result."""
        while self.queue:
            pending = self.queue.popleft()
            pending.settle(turn_cancelled(channel=pending.channel, session_slug=self.session_slug))

    def cancel_turn(self) -> Optional[asyncio.Task]:
        """Cancels the running turn; its task (to wait for), or None when no turn runs."""
        task = self.turn_task
        if self.turn is None or task is None or task.done():
            return None
        self.stop_requested = True
        task.cancel()
        return task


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

    # -- its turns -------------------------------------------------------------

    def running_turn(self, session_slug: str) -> Optional[Turn]:
        worker = self.workers.get(session_slug)
        return worker.running_turn if worker is not None else None

    def session_idle(self, session_slug: str) -> bool:
        """No turn runs in the session and none waits for one."""
        worker = self.workers.get(session_slug)
        return worker is None or worker.idle

    def find_running_turn(self, turn_id: str) -> Optional[Turn]:
        for worker in self.workers.values():
            turn = worker.running_turn
            if turn is not None and turn.turn_id == turn_id:
                return turn
        return None

    def cancel_turns(self, *, turn_id: Optional[str] = None, session_slug: Optional[str] = None) -> int:
        """Cancels the matching running turns (all of them when neither is given) and what waits behind them."""
        cancelled = 0
        for slug, worker in list(self.workers.items()):
            if session_slug is not None and slug != session_slug:
                continue
            turn = worker.turn
            if turn is None or worker.turn_task is None or worker.turn_task.done():
                continue
            if turn_id is not None and turn.turn_id != turn_id:
                continue
            worker.drop_queued()
            worker.cancel_turn()
            cancelled += 1
        return cancelled

    def withdraw(self, session_slug: str, done: asyncio.Future) -> None:
        """Takes back the prompt whose result goes to ``done``: forgotten while it waits, stopped once it runs.
        Either way ``done`` gets its result (TurnCancelled) when it is over."""
        worker = self.workers.get(session_slug)
        if worker is None or done.done():
            return
        for pending in list(worker.queue):
            if pending.done is done:
                worker.queue.remove(pending)
                pending.settle(turn_cancelled(channel=pending.channel, session_slug=session_slug))
                return
        # Not waiting any more and not settled: it is the session's running turn.
        worker.cancel_turn()

    def steer(self, session_slug: str, steer: Steer) -> str:
        """Offers a steering message to the session's running turn: "offered" or "no_turn"."""
        turn = self.running_turn(session_slug)
        if turn is None:
            return "no_turn"
        if any(s.steer_id == steer.steer_id for s in turn.steers + turn.taken_steers):
            return "offered"  # a retried request: the first one is already waiting
        turn.offer_steer(steer)
        return "offered"

    def stop_turns(self) -> list[asyncio.Task]:
        """Drops every queued message and cancels every running turn; the tasks to wait for."""
        tasks = []
        for worker in list(self.workers.values()):
            worker.drop_queued()
            task = worker.cancel_turn()
            if task is not None:
                tasks.append(task)
        return tasks
