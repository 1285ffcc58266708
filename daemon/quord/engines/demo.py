"""The built-in demo engine: answers at once, with no network, and can show every kind of frame.

Trigger phrases (anywhere in a message, any letter case) are listed in
daemon/README.md; "demo help" lists them in the chat.
"""

from __future__ import annotations

import html
import random
import re
from typing import Optional

from .. import frames
from ..turn_model import AgentRoomRefused, Steer, TurnFailure
from ..turns import Turn
from ..util import preview

TRIGGERS = {
    "help": "list these triggers",
    "tools": "reads and searches with a few tool calls",
    "permission": "asks before running a command and waits for your answer",
    "context": "brings two files into its context (one fails)",
    "plan": "writes a plan, hands work to a sub-agent and asks another agent",
    "fail": "fails the turn",
    "error": "ends the turn with an error",
    "bridge": "fails with a runtime bridge error",
    "limit": "hits the plan limit and asks whether to go on with the API key",
    "nokey": "hits the plan limit with no fallback key",
    "retry": "the model is busy twice, then answers",
    "fallback": "loses the subscription and goes on with the API key",
    "nofallback": "loses the subscription with no API key to go on with",
    "slow": "a long, slow reply (stop it or steer it)",
    "answered": "answers, then keeps working in the background",
    "background": "reports a finished background task",
    "tokens": "demo tokens N: a reply of N pieces, as fast as possible",
    "long": "demo long N: runs a command that works quietly for N seconds (60 unless given)",
    "prompt": "shows the system prompt this turn was given",
}
_TRIGGER_RE = re.compile(r"\bdemo[ :_-]+(" + "|".join(TRIGGERS) + r")\b(?:\s+(\d+))?", re.IGNORECASE)
_PIECE_RE = re.compile(r"\S+\s*|\s+")
# A message from a messaging app starts with who sent it and what it replies to; the canned reply quotes
# only what the person wrote.
_CHANNEL_MARKUP_RE = re.compile(r"^\s*(?:<from\b[^>]*/>)?\s*(?:<replying-to>.*?</replying-to>)?", re.DOTALL)
GREETING_MARK = "(SYSTEM: This is the very first moment"
MAX_TOKENS = 200_000
LONG_SECONDS, MAX_LONG_SECONDS = 60, 3600

_WORDS = ("the quick brown fox jumps over the lazy dog while agents hum along and notes pile up "
          "in tidy folders waiting for a careful reader to come back to them").split()

_SLOW_TEXT = (
    "Here is a long answer, written slowly so there is time to stop it or steer it. "
    "First, a word on how I work: I read what you send, look at my notes, and then write. "
    "While I write, you can send another message: I read it at my next step and carry on with it in mind. "
    "If you hold Ctrl while sending, I stop the current step at once and read your message right away. "
    "Second, a few thoughts on keeping notes: short entries beat long ones, dates help, and a weekly tidy keeps "
    "everything findable. "
    "Third, on planning a week: pick three things that matter, put them first each day, and leave room for "
    "surprises. "
    "Fourth, on long projects: split them into pieces you can finish in an afternoon, and write down where you "
    "stopped. "
    "Fifth, on asking for help: say what you tried, what you expected and what happened instead. "
    "That is the end of this long answer. Thank you for reading all the way to the end."
)


def _pieces(text: str) -> list[str]:
    return _PIECE_RE.findall(text)


class DemoEngine:
    name = "demo"

    async def run(self, turn: Turn) -> None:
        in_room = bool(turn.extra.get("room_id"))
        # In a room the prompt repeats earlier lines; only the newest one may trigger anything.
        source = str(turn.extra.get("room_text", "")) if in_room else turn.message
        match = _TRIGGER_RE.search(source)
        trigger = match.group(1).lower() if match else None
        handler = getattr(self, f"_do_{trigger}", None) if trigger else None
        if handler is not None:
            await handler(turn, match)
        elif in_room:
            await self._stream(turn, f"{turn.agent_name} here. On “{preview(source, 160)}”: this is the demo "
                                     "engine talking, so take it as a placeholder until a model provider is "
                                     "connected.")
        elif turn.message.startswith(GREETING_MARK):
            await self._greet(turn)
        else:
            await self._reply(turn)
        await turn.bridge_completed("demo")
        turn.record_usage(engine="demo", model="demo", input_tokens=len(turn.message) // 4 + 1,
                          output_tokens=len(turn.response) // 4 + 1)

    # -- helpers ---------------------------------------------------------------

    def _delay(self, turn: Turn) -> float:
        return turn.settings.demo_delay

    async def _stream(self, turn: Turn, text: str, *, delay: Optional[float] = None,
                      sidechain: bool = False) -> bool:
        """Streams ``text`` piece by piece; returns False when an interrupt cut it short."""
        delay = self._delay(turn) if delay is None else delay
        for piece in _pieces(text):
            await turn.text(piece, sidechain=sidechain)
            at_boundary = piece.rstrip().endswith((".", "!", "?", ":")) or "\n" in piece
            steers = await turn.checkpoint(boundary=at_boundary)
            if steers:
                interrupted = any(s.mode == "interrupt" for s in steers)
                await self._answer_steers(turn, steers)
                if interrupted:
                    return False
            if await turn.pause(delay):
                steers = await turn.checkpoint(boundary=False)
                if steers:
                    await self._answer_steers(turn, steers)
                    return False
        await turn.text_block()
        return True

    async def _answer_steers(self, turn: Turn, steers: list[Steer]) -> None:
        for steer in steers:
            if steer.mode == "interrupt":
                note = f"\n\nStopping there — you said: “{preview(steer.message, 200)}”. "
            else:
                note = f"\n\n(Noted while working: “{preview(steer.message, 200)}”.) "
            for piece in _pieces(note):
                await turn.text(piece)
        if any(s.mode == "interrupt" for s in steers):
            await turn.text("I've read it and I'm answering that now instead.")

    async def _step(self, turn: Turn, factor: float = 10.0) -> None:
        await turn.pause(self._delay(turn) * factor)

    # -- ordinary replies ------------------------------------------------------------

    async def _greet(self, turn: Turn) -> None:
        await self._stream(turn, (
            f"Hi! I'm {turn.agent_name}. 👋 I'm running on Tamsel's built-in demo engine, so we can chat right "
            "away without any setup. Tell me what you'd like to work on — or type \"demo help\" to see what I "
            "can show you."
        ))

    async def _reply(self, turn: Turn) -> None:
        text = _CHANNEL_MARKUP_RE.sub("", turn.message, count=1)
        said = preview(html.unescape(text) if text != turn.message else text, 200)
        parts = [f"You said: “{said}”.\n\n"] if said else []
        if turn.attachments:
            names = ", ".join(f"{a.filename} ({a.mime_type or 'file'})" for a in turn.attachments)
            parts.append(f"I received {len(turn.attachments)} file{'s' if len(turn.attachments) != 1 else ''}: "
                         f"{names}. They're in my inbox.\n\n")
        parts.append("I'm the demo engine, so my answers are canned. Connect a model provider in Settings for "
                     "real replies, or type \"demo help\" to see the tricks I know.")
        await self._stream(turn, "".join(parts))

    async def _do_help(self, turn: Turn, _match) -> None:
        lines = ["Here's what the demo engine can show you. Send a message containing one of these:\n\n"]
        lines += [f"- `demo {name}` — {what}\n" for name, what in TRIGGERS.items()]
        await self._stream(turn, "".join(lines))

    async def _do_tokens(self, turn: Turn, match) -> None:
        count = min(int(match.group(2) or 1000), MAX_TOKENS)
        # The same words every time, in an order of their own in each paragraph, as
        # a real long answer never repeats a paragraph.
        order = random.Random(count)
        for i in range(count):
            word = order.choice(_WORDS)
            piece = word + (".\n\n" if i % 60 == 59 else " ")
            await turn.text(piece)
            if i % 64 == 63:
                await turn.checkpoint(boundary=True)
                await turn.pause(0)

    async def _do_prompt(self, turn: Turn, _match) -> None:
        # The demo has no tools of the daemon's to offer, so its prompt has no tools section.
        system = turn.system_prompt(tools=False)
        await self._stream(turn, f"This turn's system prompt, as a model would get it:\n\n````text\n{system}\n````")

    async def _do_slow(self, turn: Turn, _match) -> None:
        await self._stream(turn, _SLOW_TEXT, delay=turn.settings.demo_slow_delay)

    # -- tools ---------------------------------------------------------------------

    async def _do_long(self, turn: Turn, match) -> None:
        seconds = min(int(match.group(2) or LONG_SECONDS), MAX_LONG_SECONDS)
        await self._stream(turn, "Running the checks; they take a while. ")
        call = await turn.tool_call("Bash", {"command": "make check", "description": "Run the checks"})
        if await turn.pause(seconds):
            await turn.tool_result(call, is_error=True, output="Stopped to read your message.")
            await self._answer_steers(turn, await turn.checkpoint(boundary=False))
            return
        await turn.tool_result(call, output="All checks passed.")
        await self._stream(turn, "The checks passed.")

    async def _do_tools(self, turn: Turn, _match) -> None:
        await self._stream(turn, "Let me look around first. ")
        read = await turn.tool_call("Read", {"file_path": "notes/today.md"})
        await self._step(turn)
        await turn.tool_result(read, output="# Today\n- tidy the notes\n- call Sam")
        grep = await turn.tool_call("Grep", {"pattern": "TODO", "path": "notes"})
        await self._step(turn)
        await turn.tool_result(grep, output="notes/ideas.md:3: TODO sort these")
        await self._stream(turn, "I found two things on today's list and one open TODO. ")
        search = await turn.tool_call("WebSearch", {"query": "how to keep tidy notes"})
        await self._step(turn)
        await turn.tool_result(search, output="3 results")
        await self._stream(turn, "A quick search agrees: short entries, dated, tidied weekly.")

    async def _do_permission(self, turn: Turn, _match) -> None:
        await self._stream(turn, "I'd like to run a command to check the notes folder. ")
        command = {"command": "ls -la notes", "description": "List the notes folder"}
        call = await turn.tool_call("Bash", command)
        allowed = await turn.ask_permission(call, "Bash", command, "ls -la notes")
        if allowed:
            await self._step(turn)
            await turn.tool_result(call, output="today.md  ideas.md")
            await self._stream(turn, "Thanks — the folder holds today.md and ideas.md.")
        else:
            await turn.tool_result(call, is_error=True, output="The user denied this command.")
            await self._stream(turn, "Understood, I won't run it. I'll work from what I already know.")

    async def _do_context(self, turn: Turn, _match) -> None:
        await turn.context_injected("notes/today.md", reason="mentioned in your message", ok=True,
                                    detail="12 lines", kind="read")
        await turn.context_injected("memory/people.md", reason="people you mentioned", ok=False,
                                    detail="file not found", kind="load")
        await self._stream(turn, "I read today's notes; my notes on people weren't there, so I'll ask as we go.")

    async def _do_plan(self, turn: Turn, _match) -> None:
        steps = [
            {"label": "Survey the notes folder", "status": "in_progress"},
            {"label": "Ask a teammate for their list", "status": "pending"},
            {"label": "Write the summary", "status": "pending"},
        ]
        plan_name = "mcp__tamsel_plan__update_plan"
        plan = await turn.tool_call(plan_name, {"title": "Tidy the notes", "steps": steps})
        await turn.tool_result(plan)
        await self._stream(turn, "Here's my plan. I'll hand the survey to a helper. ")
        task = await turn.tool_call("Task", {"description": "Survey the notes folder", "subagent_type": "researcher",
                                             "prompt": "List every note and say what it is about."})
        glob = await turn.tool_call("Glob", {"pattern": "notes/**/*.md"}, parent=task)
        await self._stream(turn, "Looking through the notes folder… ", sidechain=True)
        await self._step(turn)
        await turn.tool_result(glob, output="notes/today.md\nnotes/ideas.md")
        read = await turn.tool_call("Read", {"file_path": "notes/ideas.md"}, parent=task)
        await self._step(turn)
        await turn.tool_result(read, output="ideas")
        await turn.tool_result(task, output="Two notes: today's list and a page of ideas.")
        steps[0]["status"] = "completed"
        steps[1]["status"] = "in_progress"
        plan = await turn.tool_call(plan_name, {"title": "Tidy the notes", "steps": steps})
        await turn.tool_result(plan)
        other = next(iter(turn.host.peers()), None)
        goal = "Share your list of open tasks"
        ask = await turn.tool_call("mcp__inter_agent__open_agent_chat",
                                   {"agent": f"agent:{other or 'nobody'}", "goal": goal})
        await self._step(turn)
        room_id, refusal = None, "no other agent is running"
        if other is not None and not turn.extra.get("room_id"):
            try:
                room_id = turn.host.open_agent_room(other, goal)
            except AgentRoomRefused as e:
                refusal = e.reason
        if room_id is not None:
            await turn.tool_result(ask, output=f"opened room {room_id}")
        else:
            await turn.tool_result(ask, is_error=True, output=refusal)
        steps[1]["status"] = "completed"
        steps[2]["status"] = "completed"
        plan = await turn.tool_call(plan_name, {"title": "Tidy the notes", "steps": steps})
        await turn.tool_result(plan)
        if room_id is not None:
            await self._stream(turn, "Done: two notes surveyed, a teammate asked, and the summary is written.")
        else:
            await self._stream(turn, f"Done: two notes surveyed and the summary is written. I couldn't ask a "
                                     f"teammate: {refusal.rstrip('.')}.")

    # -- failures and fallbacks ----------------------------------------------------

    async def _do_fail(self, turn: Turn, _match) -> None:
        await self._stream(turn, "Let me try that… ")
        raise TurnFailure("The model stopped before it could answer (demo failure).")

    async def _do_error(self, turn: Turn, _match) -> None:
        raise TurnFailure("The demo engine was asked to fail with an error.", as_error=True)

    async def _do_bridge(self, turn: Turn, _match) -> None:
        raise TurnFailure("The runtime bridge lost its connection (demo).", bridge=True)

    async def _do_limit(self, turn: Turn, _match) -> None:
        await self._stream(turn, "On it. ")
        go_on = await turn.ask_limit_fallback(
            "You've reached your plan's usage limit. Continue on your API key (billed per token)?",
            reset_hint="resets in 2 hours")
        if go_on:
            await turn.emit(frames.limit_fallback_engaged("Running on API key (usage limit reached)."))
            await self._stream(turn, "Continuing on your API key: here's the answer you asked for.")
        else:
            await turn.emit(frames.session_limit_reached())
            await self._stream(turn, "Stopped here: the plan limit is reached. It resets in 2 hours.")

    async def _do_nokey(self, turn: Turn, _match) -> None:
        await turn.emit(frames.limit_fallback_unavailable(
            "Usage limit reached and no fallback API key is set. Add one in Settings to continue."))
        await self._stream(turn, "I have to stop until the limit resets.")

    async def _do_retry(self, turn: Turn, _match) -> None:
        for attempt in (1, 2):
            await turn.model_retrying(attempt=attempt, max_attempts=3, delay_ms=1000, error="overloaded_error")
            await self._step(turn, 25)
        await self._stream(turn, "Got through on the third try. Here's my answer.")

    async def _do_fallback(self, turn: Turn, _match) -> None:
        await turn.emit(frames.auth_fallback_engaged(
            "Subscription unavailable — continuing on your API key (token billing)."))
        await self._stream(turn, "Carrying on with your API key while the subscription is unavailable.")

    async def _do_nofallback(self, turn: Turn, _match) -> None:
        await turn.emit(frames.auth_fallback_unavailable(
            "Subscription unavailable and no API key is set. Sign in again or add a key in Settings."))
        await self._stream(turn, "I can't reach the model until the subscription is back or a key is added.")

    async def _do_answered(self, turn: Turn, _match) -> None:
        await self._stream(turn, "Here's your answer: the notes are tidy. I'll file a summary in the background.")
        await turn.answered()
        save = await turn.tool_call("Read", {"file_path": "notes/summary.md"})
        await self._step(turn, 50)
        await turn.tool_result(save)

    async def _do_background(self, turn: Turn, _match) -> None:
        await self._stream(turn, "I'll tidy the notes in the background and let you know. ")
        await turn.host.announce(frames.agent_lifecycle("task", "Background task done: tidied 3 notes"))
