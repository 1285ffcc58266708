"""The runtime: the agents at run time, their start and stop, their settings and their turns.

It lives on the application object (``get_runtime``). Turns of one session run
one after another (``TurnRunner``); frames go to the session's sockets and to the
observers of sessions (``SessionHub``); questions wait at the ``QuestionDesk``.
"""

from __future__ import annotations

import asyncio
import logging
import time
from typing import Optional, Protocol

from .. import agentconfig, frames
from ..agentconfig import blocking_fields, config_errors, display_name
from ..engines import Context, find_claude, offers_workspace_tools, route_for
from ..http import ApiFailure, fail
from ..prompt import Section, sections
from ..settings import Settings
from ..storage import Storage, StorageError
from ..turn_model import Attachment, TurnOptions
from .agent import AgentState
from .host import AgentRooms
from .hub import SessionHub, SessionObserver
from .prompt_facts import SkillIndex, gather
from .questions import QuestionDesk
from .records import append_message
from .turn_runner import FileDelivery, TurnRunner

log = logging.getLogger("quord.runtime")

STOP_TURNS_SECONDS = 4.0
CLOSE_SOCKETS_SECONDS = 3.0


class AgentRunObserver(Protocol):
    def agent_started(self, slug: str) -> None:
        """The agent began a run (its settings read at start-up apply now)."""

    def agent_stopped(self, slug: str) -> None:
        """The agent's run is ending."""


class HomeDelivery(Protocol):
    async def deliver_home(self, slug: str, text: str) -> bool:
        """Sends ``text`` to the agent's home chat on the person's phone; False when it could not."""


class Runtime:
    def __init__(self, settings: Settings, storage: Storage):
        self.settings = settings
        self.storage = storage
        self.agents: dict[str, AgentState] = {}
        self.hub = SessionHub()
        self.questions = QuestionDesk(storage, self.hub)
        self.turns = TurnRunner(settings, storage, self.hub, self.questions, running_agents=self.running_slugs)
        self.run_observers: list[AgentRunObserver] = []
        self.home: Optional[HomeDelivery] = None

    def observe(self, observer: SessionObserver) -> None:
        """Tells ``observer`` of every session frame and of agents that go away."""
        self.hub.observe(observer)

    @property
    def closing(self) -> bool:
        """True once the daemon stops: no new turn begins."""
        return self.turns.closing

    def offer_agent_rooms(self, rooms: AgentRooms) -> None:
        """Lets agents' turns open rooms with other agents."""
        self.turns.agent_rooms = rooms

    def offer_skill_index(self, skills: SkillIndex) -> None:
        """Lets agents' prompts list the skills switched on for them."""
        self.turns.skills = skills

    def watch_runs(self, observer: AgentRunObserver) -> None:
        """Tells ``observer`` when agents start and stop."""
        self.run_observers.append(observer)

    def offer_file_delivery(self, files: FileDelivery) -> None:
        """Lets agents send files of their workspace to the chats their turns answer."""
        self.turns.files = files

    def offer_home_delivery(self, home: HomeDelivery) -> None:
        """Lets the agents' own work (a routine's report, the morning summary) reach the person's phone."""
        self.home = home

    async def deliver_home(self, slug: str, text: str) -> bool:
        """Sends ``text`` to the agent's home chat; False while no channel to the person's phone is connected
        (or it has no home chat), or sending failed."""
        if self.home is None or not text.strip():
            return False
        return await self.home.deliver_home(slug, text)

    def _ran(self, slug: str, started: bool) -> None:
        for observer in self.run_observers:
            try:
                observer.agent_started(slug) if started else observer.agent_stopped(slug)
            except Exception as e:  # noqa: BLE001 - a channel's fault must not keep the agent from its run
                log.error("agent %s: a run observer failed: %s: %s", slug, type(e).__name__, e)

    # -- life cycle ------------------------------------------------------------

    async def start(self) -> None:
        """Starts the agents that are enabled (unless the settings say not to)."""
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

    async def stop(self) -> None:
        """Cancels running turns (their partial replies are saved) and closes every socket."""
        self.turns.closing = True
        tasks = []
        for agent in list(self.agents.values()):
            tasks.extend(agent.stop_turns())
            tasks.extend(w.loop_task for w in list(agent.workers.values()) if w.loop_task is not None)
        if tasks:
            await asyncio.wait(tasks, timeout=STOP_TURNS_SECONDS)
        closing = [self.hub.close_agent_sockets(agent, 1001, "quord is stopping") for agent in self.agents.values()]
        try:
            await asyncio.wait_for(asyncio.gather(*closing, return_exceptions=True), CLOSE_SOCKETS_SECONDS)
        except asyncio.TimeoutError:
            log.warning("some sockets did not close in time")

    async def close(self) -> None:
        """Lets go of what outlives single turns (the engines' HTTP client)."""
        await self.turns.close()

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

    def running_slugs(self) -> list[str]:
        """The agents that run now, in the sidebar's order."""
        return [s for s in self.ordered_slugs() if self.is_running(s)]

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
            self.storage.write_agent_doc(agent.slug, "state", agent.state_doc())
        log.info("agent %s started", agent.slug)
        self._ran(agent.slug, True)

    async def start_agent(self, slug: str) -> None:
        agent = self.require_agent(slug)
        self._start(agent)
        config, _ = self.storage.read_config(slug)
        await self.hub.announce(agent, frames.agent_lifecycle("started", f"{display_name(config, slug)} started"))

    async def stop_agent(self, slug: str, *, reason: str = "agent_stopped") -> None:
        """Stops the agent's turns and closes its sockets; 504 when turns do not end in time."""
        agent = self.require_agent(slug)
        if agent.status in ("stopped", "crashed") and not agent.workers:
            agent.status = "stopped"
            agent.started_at = None
            await self.hub.close_agent_sockets(agent)
            return
        agent.status = "stopping"
        self._ran(slug, False)
        tasks = agent.stop_turns()
        self.questions.close_all(agent, basis=reason)
        if tasks:
            _done, still = await asyncio.wait(tasks, timeout=self.settings.stop_timeout)
            if still:
                fail(504, f"agent '{slug}' did not stop in time")
        agent.status = "stopped"
        agent.started_at = None
        agent.session_allows.clear()
        await self.hub.close_agent_sockets(agent)
        log.info("agent %s stopped", slug)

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
        self.hub.agent_removed(slug)
        log.info("agent %s deleted", slug)
        return result

    # -- configuration -----------------------------------------------------------

    async def save_config(self, slug: str, config: dict, *, changes: Optional[list[str]] = None) -> dict:
        """Writes a configuration and reloads a running agent with it."""
        before, _ = self.storage.read_config(slug)
        self.storage.write_config(slug, config)
        if changes is None:
            changes = agentconfig.changed_keys(before or {}, config)
        agent = self.require_agent(slug)
        if agent.status != "running":
            return {"reloaded": None, "reload_failed": False, "reload_blocked_by": []}
        blocked = blocking_fields(config_errors(config))
        if blocked:
            return {"reloaded": None, "reload_failed": True, "reload_blocked_by": blocked}
        shown = [f"{c} (requires restart)" if agentconfig.needs_restart(c) else c for c in changes]
        await self.reload_agent(slug, shown)
        return {"reloaded": {"changes": shown}, "reload_failed": False, "reload_blocked_by": []}

    async def reload_agent(self, slug: str, changes: list[str]) -> bool:
        """Tells a running agent its settings changed; False when it is not running."""
        agent = self.agent(slug)
        if agent is None or agent.status != "running":
            return False
        await self.hub.announce(agent, frames.config_reloaded(changes))
        return True

    # -- turns -----------------------------------------------------------------------

    def submit(self, agent: AgentState, session_slug: str, message: str, attachments: list[Attachment],
               channel: str = "desktop", extra: Optional[dict] = None) -> None:
        """Queues a message as a turn of the session."""
        self.turns.submit(agent, session_slug, message, attachments, channel, extra)

    def open_session(self, slug: str, session_slug: str, *, display_name: Optional[str] = None,
                     contact_name: Optional[str] = None) -> AgentState:
        """The agent, with the session made (or its names brought up to date)."""
        agent = self.require_agent(slug)
        agent.book.ensure(session_slug, display_name=display_name, contact_name=contact_name)
        return agent

    def note_message(self, slug: str, session_slug: str, text: str) -> None:
        """Keeps a message the agent reads without answering (a group it only listens to) in the session."""
        agent = self.require_agent(slug)
        append_message(self.storage, agent, agent.book.writable_conversation(session_slug), "user", text)

    async def run_prompt(self, slug: str, session_slug: str, text: str, channel: str, *,
                         extra: Optional[dict] = None, options: Optional[TurnOptions] = None,
                         timeout: Optional[float] = None) -> dict:
        """Runs ``text`` as a turn of the agent's session and returns the turn's result.

        The turn waits behind those already queued in the session and streams to the
        session's sockets like any other. The result is a "turn_result" frame (with
        ``response``), or a TurnFailed, TurnCancelled or "error" frame (with ``message``);
        a prompt dropped before its turn began (the agent stopped) is TurnCancelled
        without a ``turn_id``. 409 when the agent is not running. Cancelling the caller
        leaves the turn running: stop it with ``AgentState.cancel_turns``. With a
        ``timeout`` (seconds, waiting in the queue included) the turn is stopped when it
        runs out (what it said so far is kept) and ``asyncio.TimeoutError`` is raised.
        """
        agent = self.require_agent(slug)
        if agent.status != "running":
            fail(409, f"agent '{slug}' is not running")
        done = asyncio.get_running_loop().create_future()
        self.turns.submit(agent, session_slug, text, [], channel, extra, done=done, options=options)
        if timeout is None:
            return await done
        try:
            return await asyncio.wait_for(asyncio.shield(done), timeout)
        except asyncio.TimeoutError:
            agent.withdraw(session_slug, done)
            await done
            raise

    # -- summaries -------------------------------------------------------------

    def prompt_sections(self, slug: str) -> list[Section]:
        """The sections of the system prompt the agent's next turn in a chat sends, as its engine builds it."""
        config = self.read_config(slug)
        route = route_for(config, slug, self.route_context())
        facts = gather(self.storage, slug, config, skills=self.turns.skills)
        return sections(facts, tools=offers_workspace_tools(route, self.turns.toolless))

    def route_context(self) -> Context:
        """What every agent's engine choice shares; read once per question."""
        return Context.load(self.storage, self.settings.engine,
                            claude_program=find_claude(self.settings.engine.tool_path))

    def agent_summary(self, slug: str, context: Optional[Context] = None) -> dict:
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
            # What its next turn runs on: the provider and the model, for the header's model pill.
            "runs_on": route_for(config, slug, context or self.route_context()).public(),
        }
