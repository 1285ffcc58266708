"""Claude agents' turns through the installed Claude Code, in print mode with a stream of JSON events.

One Claude Code session per Tamsel conversation: the first turn starts it with
``--session-id``, later turns ``--resume`` it (a session Claude Code no longer
has is started afresh). It runs in the agent's workspace with the soul file as
appended system prompt, the model and effort of quor.yaml and the agent's
posture as its permission mode. Stopping the turn ends the process and
everything it started (its own session of processes).
"""

from __future__ import annotations

import asyncio
import os
import signal
import uuid
from typing import Optional

from ..agentconfig import permission_mode_of
from ..claude_cli import stored_token, tool_environment
from ..storage import Storage
from ..turn_model import TurnFailure
from ..turns import Turn
from .claude_permissions import PermissionBridge
from .claude_stream import StreamMapper

SESSIONS_DOC = "claude_sessions"
MAX_LINE = 16 * 1024 * 1024
STOP_GRACE = 3.0
STDERR_KEPT = 4000
# Postures and Claude Code's permission modes; in those that ask, the person answers through the turn.
ASKING = ("default", "acceptEdits")
PERMISSION_MODES = {"plan": "plan", "default": "default", "acceptEdits": "acceptEdits",
                    "bypassPermissions": "bypassPermissions", "auto": "bypassPermissions",
                    "dontAsk": "bypassPermissions"}
# Thinking effort as Claude Code's thinking budget (MAX_THINKING_TOKENS).
THINKING_TOKENS = {"low": 4_000, "medium": 10_000, "high": 16_000, "xhigh": 32_000, "max": 63_999}


def _block(config: dict, key: str) -> dict:
    value = config.get(key)
    return value if isinstance(value, dict) else {}


class ClaudeCodeEngine:
    name = "claude_code"

    def __init__(self, program: str, *, storage: Storage, search_path: str):
        self.program = program
        self.storage = storage
        self.search_path = search_path

    # -- sessions -------------------------------------------------------------------

    def _sessions(self, slug: str) -> dict:
        doc = self.storage.read_agent_doc(slug, SESSIONS_DOC, {})
        return doc if isinstance(doc, dict) else {}

    def _remember(self, turn: Turn, session_id: Optional[str]) -> None:
        doc = self._sessions(turn.agent_slug)
        if session_id is None:
            doc.pop(turn.conversation_id, None)
        else:
            doc[turn.conversation_id] = session_id
        self.storage.write_agent_doc(turn.agent_slug, SESSIONS_DOC, doc)

    # -- the command ------------------------------------------------------------------

    @staticmethod
    def permission_mode(turn: Turn) -> str:
        return PERMISSION_MODES.get(permission_mode_of(turn.config), "default")

    def argv(self, turn: Turn, session_id: str, *, resume: bool, asking: list[str] = ()) -> list[str]:
        claude = _block(turn.config, "claude")
        args = [self.program, "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                "--resume" if resume else "--session-id", session_id,
                "--permission-mode", self.permission_mode(turn), *asking]
        model = claude.get("model")
        if isinstance(model, str) and model.strip() and model.strip() != "default":
            args += ["--model", model.strip()]
        system = turn.system_prompt(tools=False)
        if system:
            args += ["--append-system-prompt", system]
        return args

    def environment(self, turn: Turn) -> dict:
        env = tool_environment(self.search_path, stored_token(self.storage))
        effort = _block(turn.config, "claude").get("effort")
        if effort in THINKING_TOKENS:
            env["MAX_THINKING_TOKENS"] = str(THINKING_TOKENS[effort])
        return env

    def prompt(self, turn: Turn) -> str:
        notes = [f"\n\n[Attached file {a.filename} ({a.mime_type or 'file'}), stored in the inbox as {a.inbox}]"
                 for a in turn.attachments]
        return turn.message + "".join(notes)

    # -- the turn -------------------------------------------------------------------------

    async def run(self, turn: Turn) -> None:
        if turn.workspace is None:
            raise TurnFailure("Claude Code needs the agent's workspace folder.")
        known = self._sessions(turn.agent_slug).get(turn.conversation_id)
        if isinstance(known, str) and known:
            mapper, code, stderr = await self._run_once(turn, known, resume=True)
            if mapper.parsed == 0 and "No conversation found" in stderr:
                self._remember(turn, None)  # Claude Code lost it: this conversation starts a new session
            else:
                return await self._finish(turn, mapper, code, stderr, known)
        session_id = str(uuid.uuid4())
        mapper, code, stderr = await self._run_once(turn, session_id, resume=False)
        await self._finish(turn, mapper, code, stderr, session_id)

    async def _run_once(self, turn: Turn, session_id: str, *, resume: bool) -> tuple[StreamMapper, Optional[int], str]:
        mapper = StreamMapper(turn)
        if self.permission_mode(turn) not in ASKING:
            code, stderr = await self._process(turn, mapper, self.argv(turn, session_id, resume=resume))
            return mapper, code, stderr
        async with PermissionBridge(turn, mapper.pending_call) as bridge:
            argv = self.argv(turn, session_id, resume=resume, asking=bridge.args())
            code, stderr = await self._process(turn, mapper, argv)
        return mapper, code, stderr

    async def _process(self, turn: Turn, mapper: StreamMapper, argv: list[str]) -> tuple[Optional[int], str]:
        assert turn.workspace is not None
        try:
            proc = await asyncio.create_subprocess_exec(
                *argv, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.PIPE, cwd=turn.workspace.real_root, env=self.environment(turn),
                start_new_session=True, limit=MAX_LINE)
        except OSError as e:
            raise TurnFailure(f"Claude Code could not be started: {e.strerror or e}") from None
        errors = bytearray()

        async def read_errors() -> None:
            assert proc.stderr is not None
            while chunk := await proc.stderr.read(4096):
                errors.extend(chunk)
                del errors[:-STDERR_KEPT]

        async def feed() -> None:
            assert proc.stdin is not None
            try:
                proc.stdin.write(self.prompt(turn).encode("utf-8"))
                await proc.stdin.drain()
                proc.stdin.close()
            except (BrokenPipeError, ConnectionResetError):
                pass

        error_task = asyncio.ensure_future(read_errors())
        try:
            await feed()
            assert proc.stdout is not None
            while True:
                try:
                    raw = await proc.stdout.readline()
                except ValueError:
                    raise TurnFailure("Claude Code sent a line longer than 16 MiB.") from None
                if not raw:
                    break
                await mapper.line(raw)
            code = await proc.wait()
            await error_task
        finally:
            if proc.returncode is None:
                await _end(proc)
            # Whatever it left running in its session ends with the turn.
            _kill_group(proc.pid)
            if not error_task.done():
                error_task.cancel()
        return code, errors.decode("utf-8", "replace")

    async def _finish(self, turn: Turn, mapper: StreamMapper, code: Optional[int], stderr: str,
                      session_id: str) -> None:
        if mapper.session_id or mapper.parsed:
            self._remember(turn, mapper.session_id or session_id)
        result = mapper.result
        if result is None:
            tail = " ".join(stderr.strip().splitlines()[-3:])[:400]
            if mapper.parsed == 0 and not tail:
                raise TurnFailure(f"Claude Code ended without an answer (exit code {code}).")
            raise TurnFailure(f"Claude Code stopped: {tail or f'exit code {code}'}")
        model = mapper.model or "claude"
        usage = result.get("usage") if isinstance(result.get("usage"), dict) else {}
        cost = result.get("total_cost_usd")
        await turn.bridge_completed(model)
        turn.record_usage(engine="claude", model=model, input_tokens=_int(usage.get("input_tokens")),
                          output_tokens=_int(usage.get("output_tokens")),
                          cache_read_tokens=_int(usage.get("cache_read_input_tokens")),
                          cache_creation_tokens=_int(usage.get("cache_creation_input_tokens")),
                          cost_usd=float(cost) if isinstance(cost, (int, float)) else 0.0,
                          metered=mapper.api_key_source not in (None, "none"))
        if result.get("is_error") is True or result.get("subtype") not in ("success", None):
            detail = result.get("result") if isinstance(result.get("result"), str) and result["result"] else None
            raise TurnFailure(f"Claude Code failed: {detail or result.get('subtype') or 'unknown error'}")
        if not turn.response and isinstance(result.get("result"), str):
            await turn.text(result["result"])


def _kill_group(pgid: int) -> None:
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def _int(value: object) -> int:
    return int(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else 0


async def _end(proc: asyncio.subprocess.Process) -> None:
    """SIGTERM to Claude Code's whole process session, SIGKILL after a grace."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            await asyncio.wait_for(asyncio.shield(proc.wait()), STOP_GRACE)
            return
        except asyncio.TimeoutError:
            continue
