"""Claude agents' turns through the installed Claude Code, in print mode with a stream of JSON events.

One Claude Code session per Tamsel conversation: the first turn starts it with
``--session-id``, later turns ``--resume`` it; a session Claude Code no longer
has is started afresh and the turn goes on. It runs in the agent's workspace
with the system prompt in a file (never a snapshot: an edited soul reaches the
next turn of every chat), the model, effort, spending cap and tool rules of
quor.yaml and the agent's posture as its permission mode. The run ends at the
tool's result (``claude_process``); stopping the turn ends the tool and every
process it started.

When Claude Code reports the subscription signed out, or its plan limit
reached (and ``claude.limit_fallback_mode`` says to go on), the turn carries on
with the backup API key (the secret ANTHROPIC_API_KEY), handed to the tool
through a key helper that reads a private file, so no command the tool runs
ever sees it.
"""

from __future__ import annotations

import json
import os
import shlex
import shutil
import time
import uuid
from dataclasses import dataclass
from typing import Optional

from .. import frames
from ..agentconfig import EFFORTS, permission_mode_of, tool_rules_of
from ..claude_cli import stored_token, tool_environment
from ..storage import Storage, StorageError
from ..turn_model import TurnFailure
from ..turns import Turn
from ..tools import commands
from ..tools.sandbox import Bounds
from ..tools.workspace import ToolError
from . import claude_permissions, claude_sandbox
from .claude_permissions import PermissionBridge
from .claude_process import KEEPER, TurnFolder, ToolRun
from .claude_sandbox import ApiRelay, Upstream
from .claude_stream import StreamMapper
from .spending import cap_of, cap_reached_line

SESSIONS_DOC = "claude_sessions"
BACKUP_KEY_SECRET = "ANTHROPIC_API_KEY"
# Postures and Claude Code's permission modes; in those that ask, the person answers through the turn.
ASKING = ("default", "acceptEdits")
PERMISSION_MODES = {"plan": "plan", "default": "default", "acceptEdits": "acceptEdits",
                    "bypassPermissions": "bypassPermissions", "auto": "bypassPermissions",
                    "dontAsk": "bypassPermissions"}
# What a run that carries on a cut-off turn is told (the person's message is in the session already).
CARRY_ON = "Please continue where you left off."
MAX_RUNS = 4
# Claude Code in its sandbox: the commands' bounds, with room for the tool's own runtime besides.
SANDBOX_BOUNDS = Bounds(memory=8192 * 1024 * 1024)
UNREACHABLE = ("Claude Code can't reach Anthropic: its model calls get no answer. "
               "Check this computer's internet connection, then try again.")
SIGNED_OUT_ON_KEY = ("Claude isn't signed in, so this reply goes on with your backup API key. "
                     "Anthropic bills it per token.")
SIGNED_OUT_NO_KEY = ("Claude isn't signed in and no backup API key is set. Sign in to Claude, or add a backup "
                     "API key in Settings → AI providers.")
LIMIT_ON_KEY = ("Your Claude plan's limit is reached, so this reply goes on with your backup API key until it "
                "resets. Anthropic bills it per token.")
LIMIT_NO_KEY = ("Your Claude plan's limit is reached and no backup API key is set. Add one in Settings → "
                "AI providers to keep working until the limit resets.")


def _block(config: dict, key: str) -> dict:
    value = config.get(key)
    return value if isinstance(value, dict) else {}


def _int(value: object) -> int:
    return int(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else 0


@dataclass
class Attempt:
    """One run of the tool within a turn."""

    session_id: str
    resume: bool
    prompt: str
    key: Optional[str] = None  # the backup API key this run bills; None: the subscription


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

    # -- what the tool is told --------------------------------------------------------------

    @staticmethod
    def system_prompt(turn: Turn) -> str:
        """What this turn adds to Claude Code's own system prompt: the agent's sections, without the
        daemon's own workspace tools (Claude Code brings tools of its own)."""
        return turn.system_prompt(tools=False)

    @staticmethod
    def permission_mode(turn: Turn) -> str:
        return PERMISSION_MODES.get(permission_mode_of(turn.config), "default")

    def argv(self, turn: Turn, attempt: Attempt, folder: TurnFolder, asking: list[str] = ()) -> list[str]:
        claude = _block(turn.config, "claude")
        args = [self.program, "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                "--forward-subagent-text"]
        if attempt.resume:
            # The conversation is the person's, whichever account or key paid for its earlier turns.
            args += ["--resume", attempt.session_id, "--allow-account-switch"]
        else:
            args += ["--session-id", attempt.session_id]
        args += ["--permission-mode", self.permission_mode(turn), *asking]
        model = claude.get("model")
        if isinstance(model, str) and model.strip() and model.strip() != "default":
            args += ["--model", model.strip()]
        if claude.get("effort") in EFFORTS:
            args += ["--effort", claude["effort"]]
        prompt = self.system_prompt(turn)
        if prompt:
            args += ["--append-system-prompt-file", folder.write("system-prompt.md", prompt)]
        args += ["--system-prompt-snapshot", "off"]
        cap = cap_of(turn)
        if cap is not None:
            args += ["--max-budget-usd", f"{cap:g}"]
        rules = tool_rules_of(turn.config)
        if rules.allowed:
            args += ["--allowedTools", *rules.allowed]
        if rules.disallowed:
            args += ["--disallowedTools", *rules.disallowed]
        if attempt.key is not None:
            helper = f"cat {shlex.quote(folder.write('backup-key', attempt.key))}"
            args += ["--settings", json.dumps({"apiKeyHelper": helper})]
        return args

    def environment(self, attempt: Attempt) -> dict:
        if attempt.key is None:
            return tool_environment(self.search_path, stored_token(self.storage))
        env = tool_environment(self.search_path)
        # The key helper alone says who pays.
        for name in ("CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"):
            env.pop(name, None)
        return env

    @staticmethod
    def prompt(turn: Turn) -> str:
        notes = [f"\n\n[Attached file {a.filename} ({a.mime_type or 'file'}), stored in the inbox as {a.inbox}]"
                 for a in turn.attachments]
        return turn.message + "".join(notes)

    def _backup_key(self) -> Optional[str]:
        try:
            return self.storage.get_secret(BACKUP_KEY_SECRET)
        except StorageError:
            return None

    # -- the turn -------------------------------------------------------------------------

    async def run(self, turn: Turn) -> None:
        if turn.workspace is None:
            raise TurnFailure("Claude Code needs the agent's workspace folder.")
        known = self._sessions(turn.agent_slug).get(turn.conversation_id)
        if isinstance(known, str) and known:
            attempt = Attempt(known, True, self.prompt(turn))
        else:
            attempt = Attempt(str(uuid.uuid4()), False, self.prompt(turn))
        with TurnFolder() as folder:
            for _ in range(MAX_RUNS):
                mapper, run = await self._run_once(turn, attempt, folder)
                await self._record(turn, mapper, attempt)
                following = await self._after(turn, attempt, mapper, run.stderr)
                if isinstance(following, Attempt):
                    attempt = following
                    continue
                return await self._finish(turn, attempt, mapper, run, note=following)
        raise TurnFailure("Claude Code could not finish this reply.")

    async def _run_once(self, turn: Turn, attempt: Attempt, folder: TurnFolder) -> tuple[StreamMapper, ToolRun]:
        mapper = StreamMapper(turn)
        assert folder.path is not None
        tool_env = self.environment(attempt)
        upstream = Upstream.of(tool_env.get("ANTHROPIC_BASE_URL"))
        async with ApiRelay(upstream, folder.path) as relay:
            if self.permission_mode(turn) not in ASKING:
                return mapper, await self._run_sandboxed(turn, attempt, folder, mapper, tool_env, relay, [])
            async with PermissionBridge(turn, mapper.pending_call, folder.path) as bridge:
                run = await self._run_sandboxed(turn, attempt, folder, mapper, tool_env, relay, bridge.args())
        return mapper, run

    async def _run_sandboxed(self, turn: Turn, attempt: Attempt, folder: TurnFolder, mapper: StreamMapper,
                             tool_env: dict, relay: ApiRelay, asking: list[str]) -> ToolRun:
        """One run of the tool, whole, in the workspace's sandbox (claude_sandbox.py)."""
        assert turn.workspace is not None and folder.path is not None
        found = shutil.which(self.program, path=self.search_path) or self.program
        claude = os.path.realpath(found)
        argv = self.argv(turn, attempt, folder, asking)[1:]
        try:
            home = str(self.storage.claude_home(turn.agent_slug))
            placed = self._own_sign_in(tool_env, home) if attempt.key is None else []
            box = await commands.sandboxed(
                turn.workspace, relay.program(claude, argv),
                search_path=self.search_path, bounds=SANDBOX_BOUNDS, writable=[home], placed=placed,
                uid=claude_sandbox.sandbox_uid(),
                shown=[claude, folder.path, claude_sandbox.RELAY, KEEPER, claude_permissions.SCRIPT,
                       *claude_sandbox.shown_files(tool_env)])
        except (ToolError, StorageError) as e:
            raise TurnFailure(f"Claude Code can't run: {e}") from None
        env = claude_sandbox.environment(tool_env, home=home, search_path=self.search_path, upstream=relay.upstream)
        run = ToolRun(box.argv, env=env, cwd=turn.workspace.real_root, prompt=attempt.prompt, mapper=mapper,
                      pass_fds=box.pass_fds, started=box.started)
        try:
            await run.run()
        finally:
            await box.release()
        return run

    @staticmethod
    def _own_sign_in(tool_env: dict, home: str) -> list[tuple[str, str]]:
        """Without a sign-in Tamsel keeps or a key, the tool's home gets the user's own sign-in file (the
        one ``claude auth status`` reports on), so that it is renewed where the user's Claude Code keeps it."""
        if any(tool_env.get(name) for name in ("CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN")):
            return []
        own = claude_sandbox.own_sign_in(tool_env)
        if own is None:
            return []
        os.makedirs(os.path.join(home, ".claude"), mode=0o700, exist_ok=True)
        return [(own, os.path.join(home, ".claude", claude_sandbox.CREDENTIALS))]

    async def _record(self, turn: Turn, mapper: StreamMapper, attempt: Attempt) -> None:
        """Usage of the model calls that happened in this run (none, when no model ran)."""
        usage = mapper.model_usage
        if not usage:
            return
        main = mapper.model if mapper.model in usage else next(iter(usage))
        await turn.bridge_completed(main)
        metered = attempt.key is not None or mapper.api_key_source not in (None, "none")
        for model, counts in usage.items():
            cost = counts.get("costUSD")
            turn.record_usage(engine="claude", model=model, input_tokens=_int(counts.get("inputTokens")),
                              output_tokens=_int(counts.get("outputTokens")),
                              cache_read_tokens=_int(counts.get("cacheReadInputTokens")),
                              cache_creation_tokens=_int(counts.get("cacheCreationInputTokens")),
                              cost_usd=float(cost) if isinstance(cost, (int, float)) else 0.0, metered=metered)

    # -- what follows a run ---------------------------------------------------------------------

    async def _after(self, turn: Turn, attempt: Attempt, mapper: StreamMapper, stderr: str):
        """The next run of this turn (an ``Attempt``), or the note its reply ends with, or None."""
        if attempt.resume and _lost_session(mapper, stderr):
            self._remember(turn, None)  # Claude Code lost it: this conversation starts a new session
            return Attempt(str(uuid.uuid4()), False, self.prompt(turn), attempt.key)
        if attempt.key is not None:
            return None
        if _signed_out(mapper):
            key = self._backup_key()
            if key is None:
                await turn.emit(frames.auth_fallback_unavailable(SIGNED_OUT_NO_KEY))
                return None
            await turn.emit(frames.auth_fallback_engaged(SIGNED_OUT_ON_KEY))
            return self._carry_on(turn, attempt, mapper, key)
        if _limit_reached(mapper):
            return await self._plan_limit(turn, attempt, mapper)
        return None

    def _carry_on(self, turn: Turn, attempt: Attempt, mapper: StreamMapper, key: str) -> Attempt:
        if mapper.session_id:
            # The tool kept the person's message in its session: the run goes on from there.
            return Attempt(mapper.session_id, True, CARRY_ON, key)
        return Attempt(attempt.session_id, attempt.resume, self.prompt(turn), key)

    async def _plan_limit(self, turn: Turn, attempt: Attempt, mapper: StreamMapper):
        """Goes on with the backup key as ``claude.limit_fallback_mode`` says; else the reply's closing note."""
        info = mapper.api_error_params.get("rate_limit_info")
        info = info if isinstance(info, dict) else {}
        said = mapper.api_error_params.get("plan_limit_line")
        said = said if isinstance(said, str) and said else _result_text(mapper) or "Your Claude plan's limit is reached"
        note = f"{said.rstrip('.')}. Nothing was charged."
        mode = _block(turn.config, "claude").get("limit_fallback_mode") or "off"
        key = self._backup_key() if mode in ("ask", "auto") else None
        if mode in ("ask", "auto") and key is None:
            await turn.emit(frames.limit_fallback_unavailable(LIMIT_NO_KEY))
            return note
        go_on = mode == "auto"
        if mode == "ask" and turn.channel == "desktop":
            resets = info.get("resetsAt")
            hint = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(resets)) \
                if isinstance(resets, (int, float)) and not isinstance(resets, bool) else None
            go_on = await turn.ask_limit_fallback(said, hint)
        if not go_on or key is None:
            await turn.emit(frames.session_limit_reached())
            return note
        await turn.emit(frames.limit_fallback_engaged(LIMIT_ON_KEY))
        return self._carry_on(turn, attempt, mapper, key)

    # -- the turn's end ------------------------------------------------------------------------------

    async def _finish(self, turn: Turn, attempt: Attempt, mapper: StreamMapper, run: ToolRun,
                      note: Optional[str]) -> None:
        if mapper.session_id or mapper.parsed:
            self._remember(turn, mapper.session_id or attempt.session_id)
        await self._report_left_running(turn, mapper)
        if mapper.unreachable:
            raise TurnFailure(UNREACHABLE)
        result = mapper.result
        if result is None:
            tail = " ".join(run.stderr.strip().splitlines()[-3:])[:400]
            if mapper.parsed == 0 and not tail:
                raise TurnFailure(f"Claude Code ended without an answer (exit code {run.exit_code}).")
            raise TurnFailure(f"Claude Code stopped: {tail or f'exit code {run.exit_code}'}")
        if note is not None:
            return await self._close_with(turn, note)
        if result.get("subtype") == "error_max_budget_usd":
            return await self._close_with(turn, cap_reached_line(cap_of(turn) or 0.0, mapper.spent))
        if _failed(result):
            detail = _result_text(mapper) or result.get("subtype") or "unknown error"
            if _signed_out(mapper) and attempt.key is None:
                raise TurnFailure(f"Claude Code isn't signed in: {detail}")
            if _signed_out(mapper):
                raise TurnFailure(f"Anthropic refused the backup API key: {detail}")
            raise TurnFailure(f"Claude Code failed: {detail}")
        if not turn.response and isinstance(result.get("result"), str):
            await turn.text(result["result"])

    @staticmethod
    async def _close_with(turn: Turn, note: str) -> None:
        if turn.response and not turn.response.endswith("\n"):
            await turn.text("\n\n")
        await turn.text(note)

    @staticmethod
    async def _report_left_running(turn: Turn, mapper: StreamMapper) -> None:
        """Says what the turn's end stopped: the tool's background tasks, and commands it left behind."""
        for description in mapper.background.values():
            await turn.emit(frames.agent_lifecycle("task", f"Background task cancelled: {description}. It was "
                                                           "still running when the reply ended."))
        if not mapper.background:
            for command in mapper.left_running[:3]:
                await turn.emit(frames.agent_lifecycle("task", f"Background task cancelled: {command[:200]}. It "
                                                               "was still running when the reply ended."))


def _failed(result: dict) -> bool:
    """Whether the tool's result says the turn failed. A finished turn may carry ``is_error`` too
    (a refused tool call, say): its ``terminal_reason`` then says it completed."""
    if result.get("subtype") not in ("success", None):
        return True
    return result.get("is_error") is True and result.get("terminal_reason") != "completed"


def _result_text(mapper: StreamMapper) -> Optional[str]:
    result = mapper.result or {}
    if isinstance(result.get("result"), str) and result["result"]:
        return result["result"]
    errors = result.get("errors")
    if isinstance(errors, list):
        said = "; ".join(e for e in errors if isinstance(e, str))
        return said or None
    return None


def _lost_session(mapper: StreamMapper, stderr: str) -> bool:
    """Claude Code no longer has the session it was asked to resume (and no model ran)."""
    if mapper.model_usage:
        return False
    result = mapper.result or {}
    if result.get("startup_failure_reason") == "resume_target_not_found":
        return True
    return "No conversation found" in (_result_text(mapper) or "") or \
        (result == {} and "No conversation found" in stderr)


def _signed_out(mapper: StreamMapper) -> bool:
    result = mapper.result or {}
    return mapper.api_error == "authentication_failed" or result.get("api_error") == "no_credential" \
        or result.get("api_error_type") == "authentication_error"


def _limit_reached(mapper: StreamMapper) -> bool:
    result = mapper.result or {}
    return result.get("api_error") == "usage_limit_reached" or \
        (mapper.api_error == "rate_limit" and isinstance(mapper.api_error_params.get("rate_limit_info"), dict))
