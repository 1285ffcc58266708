"""Runs the turns of agents' sessions: one after another per session, each to a recorded end.

A message becomes a ``Pending`` in its session's queue; the session's loop
builds a ``Turn`` for it, picks an engine and runs it. However the turn ends
(a reply, a failure, a cancel, a fault), its messages are kept, the chat hears
how it ended, and whoever waits for it gets its result frame.
"""

from __future__ import annotations

import asyncio
import functools
import logging
from typing import Awaitable, Callable, Optional, Protocol

import aiohttp

from .. import frames
from ..agentconfig import permission_mode_of, sends_files
from ..engines import select_engine
from ..settings import Settings
from ..atomic_files import is_disk_full
from ..storage import Storage, StorageError
from ..turn_model import Attachment, DeliveryFailed, OutgoingFile, TurnFailure, TurnOptions
from ..turns import Turn
from ..voice import Voice, VoiceError, VoiceServices, speech_key
from .agent import AgentState, Pending, SessionWorker
from .host import AgentRooms, RuntimeTurnHost
from .hub import SessionHub
from .prompt_facts import SkillIndex, gather, workspace_of
from .questions import QuestionDesk
from .records import append_message

log = logging.getLogger("quord.runtime")

HISTORY_SENT = 40


def turn_fault(error: BaseException, otherwise: str) -> TurnFailure:
    """How a turn ends on a fault it could not get past; a full disk is named in the chat."""
    if isinstance(error, OSError) and is_disk_full(error):
        return TurnFailure("The disk is full, so this chat could not be saved. Free some space and send it "
                           "again.", as_error=True)
    return TurnFailure(otherwise)


class FileDelivery(Protocol):
    def takes_files(self, slug: str, session_slug: str, channel: str) -> bool:
        """Whether a turn of this session, from this channel, answers a chat a file can be sent to."""

    async def deliver_file(self, slug: str, session_slug: str, file: OutgoingFile) -> str:
        """Sends ``file`` to the session's chat; a short line saying so. ``DeliveryFailed`` when it could not."""


class TurnRunner:
    def __init__(self, settings: Settings, storage: Storage, hub: SessionHub, desk: QuestionDesk, *,
                 running_agents: Callable[[], list[str]]):
        self.settings = settings
        self.storage = storage
        self.hub = hub
        self.desk = desk
        self.running_agents = running_agents
        self.agent_rooms: Optional[AgentRooms] = None
        self.skills: Optional[SkillIndex] = None
        self.files: Optional[FileDelivery] = None
        # Set while the daemon stops: no new turn begins.
        self.closing = False
        self._http: Optional[aiohttp.ClientSession] = None
        # (address, model) pairs that refused tools: their turns chat without them.
        self.toolless: set[tuple[str, str]] = set()
        self.voice = VoiceServices(self.http, settings)

    def http(self) -> aiohttp.ClientSession:
        """The client the network engines share."""
        if self._http is None or self._http.closed:
            self._http = aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=None))
        return self._http

    async def close(self) -> None:
        if self._http is not None:
            await self._http.close()
            self._http = None

    # -- the queue of a session ----------------------------------------------------

    def submit(self, agent: AgentState, session_slug: str, message: str, attachments: list[Attachment],
               channel: str = "desktop", extra: Optional[dict] = None, *, front: bool = False,
               done: Optional[asyncio.Future] = None, options: Optional[TurnOptions] = None) -> None:
        """Queues a message as a turn of the session; ``done`` receives the turn's result."""
        worker = agent.workers.get(session_slug)
        if worker is None:
            worker = SessionWorker(session_slug)
            agent.workers[session_slug] = worker
        pending = Pending(message, attachments, channel, extra, done, options)
        if front:
            worker.queue.appendleft(pending)
        else:
            worker.queue.append(pending)
        if worker.loop_task is None or worker.loop_task.done():
            worker.loop_task = asyncio.get_running_loop().create_task(self._drain(agent, worker))

    async def _drain(self, agent: AgentState, worker: SessionWorker) -> None:
        session_slug = worker.session_slug
        try:
            while worker.queue and agent.status == "running" and not self.closing:
                pending = worker.queue.popleft()
                try:
                    turn = self._build(agent, worker, pending)
                except Exception as e:  # noqa: BLE001 - one message's fault must not stop the session
                    if not isinstance(e, TurnFailure):
                        log.error("could not prepare a turn of %s/%s: %s: %s", agent.slug, session_slug,
                                  type(e).__name__, e)
                        e = turn_fault(e, "The agent could not prepare this chat's turn.")
                    frame = frames.error(e.message, session_slug=session_slug, channel=pending.channel)
                    self.hub.publish_nowait(agent, session_slug, frame)
                    pending.settle(frame)
                    continue
                worker.turn = turn
                worker.stop_requested = False
                worker.turn_task = asyncio.get_running_loop().create_task(self._run(agent, turn))
                await asyncio.wait({worker.turn_task})
                pending.settle(self._task_result(agent, turn, worker.turn_task))
                worker.turn = None
                worker.turn_task = None
        finally:
            if agent.status != "running" or self.closing:
                worker.drop_queued()
            if agent.workers.get(session_slug) is worker and not worker.queue:
                agent.workers.pop(session_slug, None)

    def _build(self, agent: AgentState, worker: SessionWorker, pending: Pending) -> Turn:
        config, error = self.storage.read_config(agent.slug)
        if config is None:
            raise TurnFailure(f"The agent's settings cannot be read: {error}")
        conversation_id = agent.book.writable_conversation(worker.session_slug)
        history = [
            {"role": m.get("role"), "content": m.get("content", "")}
            for m in self.storage.load_messages(agent.slug, conversation_id)[-HISTORY_SENT:]
            if m.get("role") in ("user", "assistant")
        ]
        if pending.options.read_only:
            # A practice run: Plan mode refuses its write tools and commands, in every engine.
            config = {**config, "permission_mode": "plan"}
        elif pending.options.may_write and permission_mode_of(config) != "plan":
            # Every change it tries comes to the host, which lets through only the files it may keep.
            config = {**config, "permission_mode": "default"}
        workspace = workspace_of(self.storage, agent.slug)
        facts = gather(self.storage, agent.slug, config, skills=self.skills, workspace=workspace)
        host = RuntimeTurnHost(agent, worker, config, storage=self.storage, hub=self.hub, desk=self.desk,
                               running_agents=self.running_agents, rooms=self.agent_rooms,
                               workspace=workspace, may_write=pending.options.may_write)
        return Turn(host, agent_slug=agent.slug, session_slug=worker.session_slug, conversation_id=conversation_id,
                    message=pending.message, attachments=pending.attachments, channel=pending.channel,
                    config=config, history=history, agent_name=facts.agent_name, soul=facts.soul,
                    settings=self.settings.engine, extra=pending.extra, workspace=workspace, prompt=facts,
                    options=pending.options,
                    send_file=self._file_outlet(agent.slug, worker.session_slug, pending.channel, config),
                    speak=self._voice_outlet(agent.slug, worker.session_slug, pending.channel, config))

    def _file_outlet(self, slug: str, session_slug: str, channel: str,
                     config: dict) -> Optional[Callable[[OutgoingFile], Awaitable[str]]]:
        """How a turn sends a file to its chat: only where the chat takes one and ``outbound_files`` is on."""
        if self.files is None or not sends_files(config) or not self.files.takes_files(slug, session_slug, channel):
            return None
        return functools.partial(self.files.deliver_file, slug, session_slug)

    def _voice_outlet(self, slug: str, session_slug: str, channel: str,
                      config: dict) -> Optional[Callable[[str], Awaitable[str]]]:
        """How a turn speaks: only where its chat takes a voice note, while ``tts.enabled`` is on and an
        ElevenLabs key is saved (``outbound_files`` governs files, not voice)."""
        voice = Voice.of(config)
        if not voice.speaks or self.files is None or not self.files.takes_files(slug, session_slug, channel):
            return None
        key = speech_key(self.storage, slug, config)
        if key is None:
            return None

        async def speak(text: str) -> str:
            try:
                audio = await self.voice.speak(key, voice.voice_id, text)
            except VoiceError as e:
                log.warning("%s: a voice reply was not made: %s", slug, e.reason)
                raise DeliveryFailed(f"Nothing was spoken: {e.reason}") from None
            await self.files.deliver_file(slug, session_slug, OutgoingFile("voice.mp3", audio, "audio/mpeg",
                                                                           as_voice=True))
            return "Spoken: the person got it as a voice note in the chat."
        return speak

    # -- one turn ----------------------------------------------------------------------

    async def _run(self, agent: AgentState, turn: Turn) -> dict:
        """Runs one turn to its end and returns its result (the frame ``getLatestTurn`` answers with)."""
        outcome, failure = "completed", None
        try:
            append_message(self.storage, agent, turn.conversation_id, "user", turn.message, turn_id=turn.turn_id,
                           attachments=[{"inbox": a.inbox, "filename": a.filename, "mime_type": a.mime_type}
                                        for a in turn.attachments] or None)
            engine = select_engine(turn, storage=self.storage, settings=self.settings.engine, http=self.http(),
                                   toolless=self.toolless)
            if engine.name == "demo":
                turn.mark_demo()
            await turn.emit(frames.turn_started())
            await turn.emit(frames.system_info(engine.name))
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
        self.desk.close_all(agent, turn_id=turn.turn_id,
                            basis="agent_stopped" if agent.status != "running" else "turn_ended")
        if outcome == "completed":
            result = frames.turn_result(**turn.reply())
            final = frames.turn_completed(**turn.reply())
        elif outcome == "cancelled":
            result = final = frames.turn_cancelled(**turn.scope)
        elif failure is not None and failure.as_error:
            result = final = frames.error(failure.message, **turn.scope)
        else:
            # A desktop failure without a conversation id is what makes the chat say so.
            result = final = frames.turn_failed(
                failure.message if failure else "", turn_id=turn.turn_id, channel=turn.channel,
                session_slug=turn.session_slug,
                conversation_id=turn.conversation_id if turn.channel != "desktop" else None)
        if turn.marks:
            frames.stamp(final, turn.marks)
        if isinstance(turn.host, RuntimeTurnHost):
            turn.host.flush_usage()
        try:
            if turn.response or turn.tools:
                append_message(self.storage, agent, turn.conversation_id, "assistant", turn.response,
                               turn_id=turn.turn_id, answer=turn.answer,
                               tools=turn.stored_tools(cancelled=outcome == "cancelled"), demo=turn.demo)
            agent.book.record_turn(turn.session_slug, turn.turn_id, result)
            if outcome == "completed":
                agent.completion_seq += 1
                self.storage.write_agent_doc(agent.slug, "state", agent.state_doc())
        except (OSError, StorageError) as e:
            # The chat still hears how the turn ended; only the record of it is missing.
            log.error("could not record turn %s of %s: %s", turn.turn_id, agent.slug, e)
        if failure is not None and failure.bridge:
            self.hub.publish_nowait(agent, turn.session_slug, frames.bridge_error(
                failure.message, turn_id=turn.turn_id, channel=turn.channel, session_slug=turn.session_slug))
        self.hub.publish_nowait(agent, turn.session_slug, final)
        # Steering messages the turn never read start a turn of their own.
        if turn.steers and agent.status == "running" and not self.closing:
            for steer in reversed(turn.steers):
                self.submit(agent, turn.session_slug, steer.message, [], turn.channel, front=True)
            for steer in turn.steers:
                self.hub.publish_nowait(agent, turn.session_slug, frames.turn_steer_left(
                    steer.steer_id, turn_id=turn.turn_id, channel=turn.channel, session_slug=turn.session_slug))
        return result

    def _task_result(self, agent: AgentState, turn: Turn, task: asyncio.Task) -> dict:
        """The result of a finished turn task; a turn cancelled before it began is reported as cancelled."""
        if not task.cancelled() and task.exception() is None:
            return task.result()
        if task.cancelled():
            result = frames.turn_cancelled(**turn.scope)
        else:
            log.error("turn %s of %s broke: %s", turn.turn_id, agent.slug, task.exception())
            result = frames.error("The agent hit an internal error.", **turn.scope)
        self.hub.publish_nowait(agent, turn.session_slug, result)
        return result
