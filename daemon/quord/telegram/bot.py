"""An agent's Telegram bot while the agent runs: messages in become turns, the turns' frames become replies.

A message from someone allowed becomes a turn of their session like any other
turn (same engines, posture and questions); "typing…" shows while it works,
and the reply goes back when the turn's frames say it is final. A group the
agent only listens to is written into its session and never answered, and a
group message that does not ask the bot anything is kept as context. Anyone
else is put on the turned-away list and hears nothing at all.

The switch, the token and the home chat are those the bot started with; who
may write, the tool lines and the Working card are read again each time.
"""

from __future__ import annotations

import asyncio
import collections
import logging
import time
from pathlib import Path
from typing import Optional

from .. import frames
from ..agentconfig import BUSY_MODES, display_name as agent_name
from ..runtime import AgentState, Runtime
from ..sessions import MAIN, TELEGRAM_DM_PREFIX, TELEGRAM_GROUP_PREFIX
from ..storage import Storage, StorageError
from ..telegram_config import TelegramSettings, read_telegram, telegram_id
from ..turn_model import Attachment, DeliveryFailed, OutgoingFile, Steer
from ..util import new_id, preview
from ..voice import Voice, VoiceError, VoiceServices, transcription_key
from .botapi import MAX_FILE_BYTES, BotApi, TelegramError, TelegramUnreachable
from .inbound import FileRef, Incoming, Route, command_of, parse_update, prompt_of, route, turned_away_entry
from .outbox import ChatOutbox, Sleep
from .poller import REFUSED_TOKEN, PollState, Poller

log = logging.getLogger("quord.telegram")

OFFSET_DOC = "telegram_offset"
CHATS_DOC = "telegram_chats"
TURN_ENDS = ("TurnCompleted", "TurnFailed", "TurnCancelled", "error")
# The frames Telegram hears anything of; the rest (streamed text above all) pass by untouched.
HEARD = {"TurnStarted", "TurnAnswered", "ToolCall", "PermissionRequest", "LimitFallbackRequest", *TURN_ENDS}
ANSWERED_KEPT = 64
COMMANDS = [("stop", "Stop what I'm working on"), ("verbose", "Show or hide the tools I use"),
            ("help", "What I understand here")]
TOOL_DETAIL_KEYS = ("description", "command", "file_path", "path", "pattern", "query", "url")
CARD_WHAT = (("desk-", "a desktop chat"), ("main", "a desktop chat"), ("cron-", "a scheduled job"),
             ("room-", "a conversation with another agent"))


# Pictures Telegram shows as photos (up to 10 MB); any other file goes as a document.
PHOTO_TYPES = frozenset({"image/jpeg", "image/png", "image/webp"})
MAX_PHOTO_BYTES = 10 * 1024 * 1024

# A progress note comes only when a turn has worked this long, and then at most this often.
PROGRESS_AFTER = 20.0
PROGRESS_EVERY = 60.0


def tool_line(frame: dict, mark: str = "🔧") -> str:
    name = frame.get("tool_name") if isinstance(frame.get("tool_name"), str) else "tool"
    tool_input = frame.get("tool_input") if isinstance(frame.get("tool_input"), dict) else {}
    detail = next((tool_input[k] for k in TOOL_DETAIL_KEYS if isinstance(tool_input.get(k), str) and tool_input[k]),
                  "")
    return f"{mark} {name}: {preview(detail, 80)}" if detail else f"{mark} {name}"


class AgentBot:
    def __init__(self, slug: str, runtime: Runtime, storage: Storage, api: BotApi, start: TelegramSettings, *,
                 sleep: Sleep, max_upload: int, voice: VoiceServices):
        self.slug = slug
        self.runtime = runtime
        self.storage = storage
        self.api = api
        # The settings it started with: the home chat is this one's until the agent restarts.
        self.start_settings = start
        self.sleep = sleep
        self.max_upload = max_upload
        self.voice = voice
        self.poller = Poller(api, load_offset=self._load_offset, save_offset=self._save_offset, handle=self.handle,
                             sleep=sleep, name=slug, on_change=self._changed, on_ready=self._ready,
                             refused=f"{REFUSED_TOKEN[:-1]}, then restart the agent.")
        self.outboxes: dict[int, ChatOutbox] = {}
        # The message a group's reply answers (the one that asked).
        self.reply_to: dict[str, int] = {}
        self.answered: collections.deque[str] = collections.deque(maxlen=ANSWERED_KEPT)
        self.asked: collections.deque[str] = collections.deque(maxlen=ANSWERED_KEPT)
        # Turns at work that did not start in Telegram (turn id -> session), for the Working card.
        self.elsewhere: dict[str, str] = {}
        self.card: Optional[asyncio.Future] = None
        # When each Telegram turn began and when it last sent a progress note (``clock`` seconds).
        self.clock = time.monotonic
        self.began: dict[str, float] = {}
        self.noted: dict[str, float] = {}
        self.task: Optional[asyncio.Task] = None
        self.notices: set[asyncio.Task] = set()
        self.announced: Optional[str] = None

    # -- life -------------------------------------------------------------------------------

    def start(self) -> None:
        self.task = asyncio.get_running_loop().create_task(self.poller.run())

    async def stop(self) -> None:
        tasks = [t for t in (self.task, *self.notices) if t is not None]
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, *(outbox.close() for outbox in self.outboxes.values()), return_exceptions=True)

    @property
    def status(self) -> PollState:
        return self.poller.status

    def settings(self) -> TelegramSettings:
        config, _ = self.storage.read_config(self.slug)
        return read_telegram(config)

    def _load_offset(self) -> Optional[int]:
        doc = self.storage.read_agent_doc(self.slug, OFFSET_DOC, {})
        offset = doc.get("offset") if isinstance(doc, dict) else None
        return offset if isinstance(offset, int) and not isinstance(offset, bool) else None

    def _save_offset(self, offset: int) -> None:
        self.storage.write_agent_doc(self.slug, OFFSET_DOC, {"offset": offset})

    async def _ready(self) -> None:
        try:
            await self.api.set_commands(COMMANDS)
        except (TelegramError, TelegramUnreachable) as e:
            log.info("telegram %s: the command menu was not set: %s", self.slug, e)

    def _changed(self, status: PollState) -> None:
        """A refused token or another reader of the bot is told in the agent's main chat, once, and the recovery."""
        conflict = status.state == "retrying" and "409" in (status.error or "")
        problem = "refused" if status.state == "failed" else "conflict" if conflict else None
        if problem is not None and problem != self.announced:
            text = f"Telegram: {status.error}"
        elif status.state == "running" and self.announced is not None:
            text = "Telegram is connected again."
        else:
            return
        self.announced = problem
        agent = self.runtime.agent(self.slug)
        if agent is not None:
            self._later(self.runtime.hub.announce(agent, frames.agent_lifecycle("telegram", text)))

    def _later(self, work) -> None:
        task = asyncio.get_running_loop().create_task(work)
        self.notices.add(task)
        task.add_done_callback(self.notices.discard)

    def outbox(self, chat_id: int) -> ChatOutbox:
        box = self.outboxes.get(chat_id)
        if box is None:
            box = self.outboxes[chat_id] = ChatOutbox(self.api, chat_id, self.sleep)
        return box

    # -- messages in -----------------------------------------------------------------------------

    async def handle(self, update: dict) -> None:
        message = parse_update(update)
        if message is None:
            return
        settings = self.settings()
        where = route(message, settings, self.poller.me)
        if where.kind == "away":
            self.storage.remember_turned_away(self.slug, turned_away_entry(message, time.time()))
            return
        agent = self.runtime.agent(self.slug)
        if agent is None or agent.status != "running":
            return
        self.runtime.open_session(self.slug, where.session_slug, display_name=where.display_name,
                                  contact_name=where.contact_name)
        if where.kind == "listen" or not (where.kind == "person" or where.addressed):
            # Read, never answered: kept in the session, where the agent finds it.
            kept = prompt_of(message, tagged=True) + "".join(f"\n[sent {f.name}]" for f in message.files)
            self.runtime.note_message(self.slug, where.session_slug, kept)
            return
        command = command_of(message, str(self.poller.me.get("username") or ""))
        chat = self.outbox(message.chat_id)
        if command is not None:
            await self._command(command, agent, where, message, chat, settings)
            return
        attachments, notes = await self._fetch_files(message, chat)
        text = prompt_of(message, tagged=where.session_slug != MAIN) + "".join(notes)
        if where.kind == "group":
            self.reply_to[where.session_slug] = message.message_id
        self._ask_agent(agent, where.session_slug, text, attachments, chat)

    def _ask_agent(self, agent: AgentState, session: str, text: str, attachments: list[Attachment],
                   chat: ChatOutbox) -> None:
        config, _ = self.storage.read_config(self.slug)
        busy = (config or {}).get("busy_mode") if isinstance((config or {}).get("busy_mode"), dict) else {}
        mode = busy.get("telegram") if busy.get("telegram") in BUSY_MODES else "steer"
        running = agent.running_turn(session)
        chat.start_typing(lambda: agent.status == "running" and session in agent.workers)
        if mode != "queue" and not attachments and running is not None and running.channel == "telegram":
            steer = Steer(new_id("steer"), text, "interrupt" if mode == "interrupt" else "steer")
            if agent.steer(session, steer) == "offered":
                return
        self.runtime.submit(agent, session, text, attachments, "telegram")

    async def _command(self, command: str, agent: AgentState, where: Route, message: Incoming, chat: ChatOutbox,
                       settings: TelegramSettings) -> None:
        config, _ = self.storage.read_config(self.slug)
        name = agent_name(config, self.slug)
        if command == "stop":
            stopped = agent.cancel_turns(session_slug=where.session_slug)
            chat.send("Stopped." if stopped else "Nothing to stop: I'm not working on anything here.")
        elif command == "verbose":
            chats = self.storage.read_agent_doc(self.slug, CHATS_DOC, {})
            chats = chats if isinstance(chats, dict) else {}
            entry = chats.get(str(message.chat_id)) if isinstance(chats.get(str(message.chat_id)), dict) else {}
            verbose = not entry.get("verbose", False)
            chats[str(message.chat_id)] = {**entry, "verbose": verbose}
            self.storage.write_agent_doc(self.slug, CHATS_DOC, chats)
            if not settings.narrate_tools:
                chat.send("Tool lists are turned off for this agent in Tamsel (Settings → Channels → Telegram, "
                          "“Show which tools it's using”).")
            else:
                chat.send("I'll list the tools I use in this chat." if verbose
                          else "I'll stop listing the tools I use in this chat.")
        elif command == "help":
            chat.send(f"I'm {name}. Write to me here and I'll answer.\n/stop stops what I'm working on.\n"
                      "/verbose shows or hides the tools I use.")
        else:
            chat.send(f"Hi, this is {name}. Write to me here and I'll answer.")

    async def _fetch_files(self, message: Incoming, chat: ChatOutbox) -> tuple[list[Attachment], list[str]]:
        """The message's files, stored in the agent's inbox as desktop uploads are; notes for those that weren't."""
        attachments: list[Attachment] = []
        notes: list[str] = []
        limit = min(self.max_upload, MAX_FILE_BYTES)
        for ref in message.files:
            if ref.size is not None and ref.size > limit:
                chat.send(f"{ref.name} is larger than {limit // (1024 * 1024)} MB, the most I can fetch from "
                          "Telegram, so I didn't get it.")
                notes.append(f"\n[{ref.name} was sent too, but it was too large to fetch]")
                continue
            try:
                name, _size = await self.api.download(
                    ref.file_id, lambda read, n=ref.name: self.storage.save_to_inbox(self.slug, n, read, limit))
                path = self.storage.inbox_file(self.slug, name)
            except (TelegramError, TelegramUnreachable, StorageError, OSError) as e:
                log.warning("telegram %s: a file could not be fetched: %s", self.slug, e)
                chat.send(f"I couldn't fetch {ref.name} from Telegram.")
                notes.append(f"\n[{ref.name} was sent too, but it could not be fetched]")
                continue
            attachments.append(Attachment(inbox=name, filename=ref.name, mime_type=ref.mime_type, path=path))
            if ref.voice:
                notes.append(await self._transcript(ref, path))
        return attachments, notes

    async def _transcript(self, ref: FileRef, path: Path) -> str:
        """What a voice note says, for the agent to read beside the recording, when its owner turned
        "Understand voice notes" on (``stt.enabled``); nothing otherwise."""
        config, _ = self.storage.read_config(self.slug)
        if not Voice.of(config).listens:
            return ""
        key = transcription_key(self.storage, self.slug, config)
        if key is None:
            return ("\n[A voice note came. Transcription is on, but no Gemini API key is saved for this agent, so "
                    "it was not transcribed.]")
        try:
            text = await self.voice.transcribe(key, await asyncio.to_thread(path.read_bytes), ref.mime_type)
        except (VoiceError, OSError) as e:
            reason = e.reason if isinstance(e, VoiceError) else "the recording could not be read"
            log.warning("telegram %s: a voice note was not transcribed: %s", self.slug, reason)
            return f"\n[A voice note came, but it could not be transcribed: {reason}]"
        return f"\n[Voice note, transcribed]\n{text}"

    # -- frames out ----------------------------------------------------------------------------------

    def _chat_of(self, session_slug: str, settings: TelegramSettings) -> Optional[int]:
        """The chat a session's replies go to; None for a session of no Telegram chat, or one not answered now."""
        if session_slug == MAIN:
            return settings.main_human_id
        if session_slug.startswith(TELEGRAM_DM_PREFIX):
            return telegram_id(session_slug[len(TELEGRAM_DM_PREFIX):])
        if session_slug.startswith(TELEGRAM_GROUP_PREFIX):
            chat = telegram_id(session_slug[len(TELEGRAM_GROUP_PREFIX):])
            return chat if chat is not None and settings.group(chat) == "answer" else None
        return None

    def session_frame(self, session_slug: str, frame: dict) -> None:
        event = frame.get("event_type") or frame.get("type")
        if event not in HEARD:
            return
        if frame.get("channel") != "telegram":
            self._presence(event, frame.get("turn_id"), session_slug)
            return
        settings = self.settings()
        chat_id = self._chat_of(session_slug, settings)
        if chat_id is None:
            return
        chat = self.outbox(chat_id)
        turn_id = frame.get("turn_id") if isinstance(frame.get("turn_id"), str) else ""
        if event in ("TurnAnswered", "TurnCompleted"):
            if turn_id in self.answered:
                return
            self.answered.append(turn_id)
            text = frame.get("answer") or frame.get("response")
            if isinstance(text, str) and text.strip():
                chat.send(text, markdown=True, reply_to=self.reply_to.get(session_slug))
        elif event in ("TurnFailed", "error"):
            reason = frame.get("message") if isinstance(frame.get("message"), str) else ""
            chat.send(f"Sorry, I couldn't answer that: {reason}" if reason.strip() else "Sorry, I couldn't answer that.")
        elif event in ("PermissionRequest", "LimitFallbackRequest"):
            key = str(frame.get("tool_use_id") or frame.get("request_id") or "")
            if key and key not in self.asked:
                self.asked.append(key)
                if event == "PermissionRequest":
                    what = " — ".join(str(p) for p in (frame.get("tool_name"), frame.get("input_summary")) if p)
                    chat.send(f"I'm waiting for your approval in Tamsel: {preview(what, 300)}")
                else:
                    chat.send(f"I'm waiting for you in Tamsel: {preview(str(frame.get('message') or ''), 300)}")
        elif event == "TurnStarted":
            self.began[turn_id] = self.clock()
        elif event == "ToolCall" and not frame.get("parent_tool_use_id"):
            if settings.narrate_tools and self._verbose(chat_id):
                chat.add_line(tool_line(frame))
            elif settings.progress_notes and self._progress_due(turn_id):
                chat.add_line(tool_line(frame, "⏳ Still working:"))
        if event in TURN_ENDS:
            self.began.pop(turn_id, None)
            self.noted.pop(turn_id, None)
            agent = self.runtime.agent(self.slug)
            worker = agent.workers.get(session_slug) if agent is not None else None
            if worker is None or not worker.queue:
                chat.stop_typing()

    def _progress_due(self, turn_id: str) -> bool:
        """Whether a long turn is due a progress note now (quick answers arrive on their own)."""
        began = self.began.get(turn_id)
        if began is None:
            return False
        now, last = self.clock(), self.noted.get(turn_id)
        if (now - began if last is None else now - last) < (PROGRESS_AFTER if last is None else PROGRESS_EVERY):
            return False
        self.noted[turn_id] = now
        return True

    def _verbose(self, chat_id: int) -> bool:
        chats = self.storage.read_agent_doc(self.slug, CHATS_DOC, {})
        entry = chats.get(str(chat_id)) if isinstance(chats, dict) else None
        return isinstance(entry, dict) and entry.get("verbose") is True

    def _presence(self, event: Optional[str], turn_id, session_slug: str) -> None:
        """A silent card in the home chat while the agent works on something that didn't start in Telegram."""
        if not isinstance(turn_id, str):
            return
        if event == "TurnStarted":
            self.elsewhere[turn_id] = session_slug
            home = self.start_settings.main_chat_id
            if len(self.elsewhere) == 1 and home is not None and self.card is None and self.settings().presence:
                what = next((w for prefix, w in CARD_WHAT if session_slug.startswith(prefix)), "something")
                self.card = self.outbox(home).send(f"⏳ Working on {what}…", silent=True)
        elif event in TURN_ENDS and self.elsewhere.pop(turn_id, None) is not None and not self.elsewhere:
            card, self.card = self.card, None
            if card is not None:
                self.outbox(self.start_settings.main_chat_id).delete(lambda: _first_message_id(card))

    def takes_files(self, session_slug: str, channel: str) -> bool:
        """Whether a turn from Telegram answers a chat the bot may send a file to (not a group it only reads)."""
        return channel == "telegram" and self._chat_of(session_slug, self.settings()) is not None

    async def deliver_file(self, session_slug: str, file: OutgoingFile) -> str:
        chat_id = self._chat_of(session_slug, self.settings())
        if chat_id is None:
            raise DeliveryFailed("this conversation has no Telegram chat to send a file to")
        photo = file.mime_type in PHOTO_TYPES and len(file.data) <= MAX_PHOTO_BYTES
        kind = "voice" if file.as_voice else "photo" if photo else "document"
        sent = await self.outbox(chat_id).send_file(kind, file.name, file.data,
                                                    file.mime_type, caption=file.caption,
                                                    reply_to=self.reply_to.get(session_slug))
        if sent is True:
            return f"Sent {file.name} to the chat."
        raise DeliveryFailed(f"{file.name} was not sent: "
                             f"{sent if isinstance(sent, str) else 'the Telegram bot stopped before it went'}.")

    async def deliver_home(self, text: str) -> bool:
        home = self.start_settings.main_chat_id
        if home is None or self.status.state not in ("running", "retrying"):
            return False
        sent = await self.outbox(home).send(text, markdown=True)
        return bool(sent)


def _first_message_id(sent: asyncio.Future) -> Optional[int]:
    if not sent.done() or sent.cancelled() or not sent.result():
        return None
    number = sent.result()[0].get("message_id")
    return number if isinstance(number, int) else None

