"""The Claude Code command on this computer, as it describes itself: where it is, its version, its sign-in.

Nothing here is assumed: without a ``claude`` on the daemon's PATH there is no
Claude Code; its version is what ``claude --version`` prints; its sign-in is
what ``claude auth status`` reports (asked only of a version whose ``--help``
lists the ``auth`` command, so an older one is never handed "auth status" as a
prompt). Answers are kept for a little while: the interface asks every few
seconds, and each question starts a Node program.

A sign-in made through Tamsel (``claude setup-token``, see ``claude_signin``) is
a long-lived token kept in the daemon's secrets; every claude the daemon starts
gets it as CLAUDE_CODE_OAUTH_TOKEN, so the tool's own answers include it.
"""

from __future__ import annotations

import asyncio
import json
import os
import re
import shutil
import signal
import time
from dataclasses import dataclass, field
from typing import Callable, Optional

from .settings import EngineSettings
from .storage import Storage, StorageError

INSTALL_COMMAND = "npm install -g @anthropic-ai/claude-code"
DOCS_URL = "https://docs.anthropic.com/en/docs/claude-code/setup"
QUESTION_SECONDS = 15.0
AUTH_KEPT_SECONDS = 30.0
VERSION_RE = re.compile(r"\d+\.\d+\.\d+(?:[-.+][0-9A-Za-z.]+)?")
NOT_INSTALLED = "Claude Code isn't installed on this computer."
# The secret that holds the sign-in made through Tamsel, and the variable Claude Code reads it from.
OAUTH_TOKEN_SECRET = "CLAUDE_CODE_OAUTH_TOKEN"
OAUTH_TOKEN_VARIABLE = "CLAUDE_CODE_OAUTH_TOKEN"


def find(search_path: str) -> Optional[str]:
    return shutil.which("claude", path=search_path)


def stored_token(storage: Storage) -> Optional[str]:
    """The sign-in token Tamsel keeps for Claude Code, if any."""
    try:
        return storage.get_secret(OAUTH_TOKEN_SECRET)
    except StorageError:
        return None


def tool_environment(search_path: str, oauth_token: Optional[str] = None) -> dict:
    """The tool gets the user's environment, less what belongs to Tamsel (keys, tokens, its own settings),
    plus the sign-in Tamsel keeps for it (over one the environment may carry)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUORD_", "TAMSEL_", "QUOR_"))}
    env.update(PATH=search_path, NO_COLOR="1")
    if oauth_token:
        env[OAUTH_TOKEN_VARIABLE] = oauth_token
    return env


def kill_session(pid: int) -> None:
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@dataclass
class Ran:
    code: Optional[int]  # None when it ran past its time
    output: str


async def run(program: str, args: list[str], *, timeout: float = QUESTION_SECONDS, search_path: str,
              cwd: Optional[str] = None, oauth_token: Optional[str] = None) -> Ran:
    """Runs the claude command with no input and returns its exit code and output (both streams)."""
    env = tool_environment(search_path, oauth_token)
    proc = await asyncio.create_subprocess_exec(program, *args, stdin=asyncio.subprocess.DEVNULL,
                                                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
                                                env=env, cwd=cwd, start_new_session=True)
    try:
        out, err = await asyncio.wait_for(proc.communicate(), timeout)
    except asyncio.TimeoutError:
        kill_session(proc.pid)
        await proc.wait()
        return Ran(None, "")
    except asyncio.CancelledError:
        kill_session(proc.pid)
        raise
    text = out.decode("utf-8", "replace")
    if err.strip():
        text = (text + "\n" + err.decode("utf-8", "replace")).strip()
    return Ran(proc.returncode, text)


def parse_auth(text: str) -> Optional[dict]:
    """The sign-in ``claude auth status`` printed: {"logged_in", "auth_method", "email", "api_key_source"}."""
    start, end = text.find("{"), text.rfind("}")
    if start < 0 or end < start:
        return None
    try:
        doc = json.loads(text[start:end + 1])
    except ValueError:
        return None
    if not isinstance(doc, dict):
        return None
    logged_in = doc.get("loggedIn", doc.get("logged_in"))
    if not isinstance(logged_in, bool):
        return None

    def text_of(*names: str) -> Optional[str]:
        for name in names:
            if isinstance(doc.get(name), str) and doc[name]:
                return doc[name]
        return None

    return {"logged_in": logged_in, "auth_method": text_of("authMethod", "auth_method"),
            "email": text_of("email", "emailAddress"), "api_key_source": text_of("apiKeySource", "api_key_source"),
            "subscription": text_of("subscriptionType", "subscription_type")}


@dataclass
class ClaudeState:
    program: Optional[str] = None
    version: Optional[str] = None
    has_auth_command: bool = False
    has_setup_token: bool = False  # ``claude setup-token``: the sign-in Tamsel can run
    logged_in: Optional[bool] = None  # None: the tool could not say
    auth_method: Optional[str] = None
    email: Optional[str] = None
    api_key_source: Optional[str] = None
    problem: Optional[str] = None  # why the sign-in is not known

    @property
    def installed(self) -> bool:
        return self.program is not None

    def auth(self) -> dict:
        """The Claude sign-in as the interface reads it (``claude_auth``)."""
        return {"loggedIn": bool(self.logged_in), "email": self.email,
                "authMethod": self.auth_method if self.logged_in else None,
                "apiKeySource": self.api_key_source, "installed": self.installed}


@dataclass
class _Kept:
    state: ClaudeState
    program_stamp: tuple
    at: float = field(default_factory=time.monotonic)


class ClaudeCode:
    """Asks the installed claude about itself, keeping the answers for a short while."""

    def __init__(self, settings: EngineSettings, token: Optional[Callable[[], Optional[str]]] = None):
        self.settings = settings
        self.token = token or (lambda: None)
        self._kept: Optional[_Kept] = None
        self._lock = asyncio.Lock()

    @property
    def search_path(self) -> str:
        return self.settings.search_path

    def program(self) -> Optional[str]:
        return find(self.settings.tool_path)

    def forget(self) -> None:
        self._kept = None

    @staticmethod
    def _stamp(program: str) -> tuple:
        try:
            info = os.stat(program)
        except OSError:
            return (program,)
        return (program, info.st_mtime_ns, info.st_size)

    async def state(self) -> ClaudeState:
        program = self.program()
        if program is None:
            self._kept = None
            return ClaudeState(problem=NOT_INSTALLED)
        async with self._lock:
            kept = self._kept
            stamp = self._stamp(program)
            if kept is not None and kept.program_stamp == stamp and time.monotonic() - kept.at < AUTH_KEPT_SECONDS:
                return kept.state
            state = ClaudeState(program=program)
            if kept is not None and kept.program_stamp == stamp:
                state.version, state.has_auth_command = kept.state.version, kept.state.has_auth_command
                state.has_setup_token = kept.state.has_setup_token
            else:
                await self._describe(state)
            await self._ask_auth(state)
            self._kept = _Kept(state, stamp)
            return state

    async def _describe(self, state: ClaudeState) -> None:
        assert state.program is not None
        version = await run(state.program, ["--version"], search_path=self.search_path)
        match = VERSION_RE.search(version.output) if version.code == 0 else None
        state.version = match.group(0) if match else None
        helped = await run(state.program, ["--help"], search_path=self.search_path)
        state.has_auth_command = helped.code == 0 and re.search(r"(?m)^\s+auth\b", helped.output) is not None
        state.has_setup_token = helped.code == 0 and re.search(r"(?m)^\s+setup-token\b", helped.output) is not None

    async def _ask_auth(self, state: ClaudeState) -> None:
        assert state.program is not None
        if not state.has_auth_command:
            state.problem = (f"Claude Code {state.version or ''} can't report its sign-in here; "
                             "update it with `claude update`.").replace("  ", " ")
            return
        ran = await run(state.program, ["auth", "status"], search_path=self.search_path, oauth_token=self.token())
        parsed = parse_auth(ran.output) if ran.code is not None else None
        if parsed is None:
            state.problem = "Claude Code didn't say whether it is signed in."
            return
        state.logged_in = parsed["logged_in"]
        state.auth_method = parsed["auth_method"]
        state.email = parsed["email"]
        state.api_key_source = parsed["api_key_source"]
