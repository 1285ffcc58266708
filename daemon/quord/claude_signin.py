"""Signing in to Claude from Tamsel: ``claude setup-token`` in a pseudo-terminal.

Claude Code's own sign-in for a long-lived token shows a sign-in address (it
tries a browser first; ours is a no-op, so it prints the address), waits for
the one-time code Anthropic shows after the person signs in, and prints the
token. This module runs it and reads it as a person would read the screen:

    starting ─(the address appears)→ waiting ─(a code is pasted)→ verifying ─(the token appears)→ done
        └──────────── the tool exits, says the code is wrong, or runs out of time ────────────→ failed

The tool draws a terminal interface (it places words with cursor moves and
redraws parts of the screen), so its output goes through a terminal emulator
(pyte), in a terminal wide enough that nothing wraps, and is read from the
screen. An address or a token counts only once something follows it (the rest
could still be on its way), or once the tool has exited. A problem it shows
after the code went in is a refused code, or, when it says so, a network that
does not reach the sign-in service. Nothing it prints is logged: the token is in it.
"""

from __future__ import annotations

import asyncio
import fcntl
import os
import pty
import re
import secrets
import struct
import termios
import time
import urllib.parse
from typing import Optional

import pyte

from .claude_cli import OAUTH_TOKEN_VARIABLE, kill_session, tool_environment

# Time limits: the address should come at once; the whole sign-in fits the interface's own limit.
ADDRESS_SECONDS = 30.0
ATTEMPT_SECONDS = 125.0
# Wide enough that neither the address nor the token is ever wrapped.
COLUMNS, ROWS = 4000, 50
MAX_CODE = 4096
# Sent as its own keystroke: a terminal interface takes a return inside pasted text for text.
ENTER_AFTER_SECONDS = 0.15

_URL = re.compile(r"https://[^\s\"'<>]+")
_TOKEN = re.compile(r"sk-ant-oat\d\d-[A-Za-z0-9_-]+")
_CODE = re.compile(r"^[\x21-\x7e]+$")
_PROBLEM = re.compile(r"\b(error|invalid|failed|expired|denied)\b", re.IGNORECASE)
# How the tool says the sign-in service could not be reached (Node's network error codes among them).
_NETWORK = re.compile(r"internet connection|couldn't get an answer|\b(ENOTFOUND|ECONNREFUSED|ECONNRESET|ETIMEDOUT|"
                      r"EAI_AGAIN|ENETUNREACH|EHOSTUNREACH)\b|proxy|network", re.IGNORECASE)
_MARKS = " ✘✗×!>⚠"

NO_ADDRESS = f"Claude Code didn't show a sign-in address within {int(ADDRESS_SECONDS)} seconds. Try again."
NOT_FINISHED = "The sign-in wasn't finished within two minutes. Try again."
NO_TOKEN = "Claude Code didn't finish signing in. Try again."
BAD_CODE = "That doesn't look like a sign-in code. Paste the code Anthropic showed you."


class SignInFailure(Exception):
    """Ends the attempt; the text is what the person reads."""


class Terminal:
    """The tool's screen, as a terminal shows it: its output goes through a terminal emulator."""

    def __init__(self, columns: int = COLUMNS, rows: int = ROWS):
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self._lines = [""] * rows

    def feed(self, data: bytes) -> None:
        self.stream.feed(data)

    def text(self) -> str:
        """The screen's lines, trailing blanks removed (only the lines drawn since the last look are read)."""
        screen = self.screen
        for y in screen.dirty:
            if y < len(self._lines):
                row = screen.buffer[y]
                self._lines[y] = "".join(row[x].data for x in range(screen.columns)).rstrip()
        screen.dirty.clear()
        return "\n".join(self._lines).rstrip("\n")


def code_outcome(before: str, after: str, *, complete: bool) -> Optional[tuple[str, str]]:
    """What the screen says once a code went in: ("token", token), ("network", its words), ("refused",
    its words), or None while it says nothing yet. ``before`` is the screen as it was when the code went in."""
    token = find_token(after, complete=complete)
    if token is not None:
        return ("token", token)
    seen = {line.strip() for line in before.splitlines()}
    for line in after.splitlines():
        said = line.strip().lstrip(_MARKS).strip()
        if line.strip() in seen or not _PROBLEM.search(said):
            continue
        return ("network" if _NETWORK.search(said) else "refused", said[:300])
    return None


def find_address(text: str, *, complete: bool) -> Optional[str]:
    """The sign-in address in ``text``: https, an authorize path and a query. Without ``complete``,
    an address at the very end does not count yet."""
    for match in _URL.finditer(text):
        if not complete and match.end() == len(text):
            return None
        address = match.group(0).rstrip(".,;)")
        parsed = urllib.parse.urlsplit(address)
        if parsed.path.endswith("/oauth/authorize") and parsed.query and len(address) <= 8192:
            return address
    return None


def find_token(text: str, *, complete: bool) -> Optional[str]:
    for match in _TOKEN.finditer(text):
        if not complete and match.end() == len(text):
            return None
        if len(match.group(0)) >= 40:
            return match.group(0)
    return None


def last_line(text: str) -> str:
    """The screen's last words, without the mark the tool puts before a message."""
    lines = [line.strip().lstrip(_MARKS).strip() for line in text.splitlines()]
    lines = [line for line in lines if line]
    return lines[-1][:300] if lines else ""


def check_code(code: object) -> str:
    """The pasted code as it goes to the tool; anything that could act as a keystroke is refused."""
    value = code.strip() if isinstance(code, str) else ""
    if not value or len(value) > MAX_CODE or not _CODE.match(value):
        raise ValueError(BAD_CODE)
    return value


class SetupToken:
    """One run of ``claude setup-token``."""

    def __init__(self, program: str, *, search_path: str):
        self.program = program
        self.search_path = search_path
        self.attempt_id = secrets.token_hex(16)
        self.state = "starting"
        self.address: Optional[str] = None
        self._terminal = Terminal()
        self._before_code: Optional[str] = None  # the screen when the code went in
        self._master: Optional[int] = None
        self._proc: Optional[asyncio.subprocess.Process] = None
        self._changed = asyncio.Event()
        self._eof = False
        self._started = time.monotonic()

    # -- the process --------------------------------------------------------------------

    async def start(self) -> None:
        env = tool_environment(self.search_path)
        env.pop(OAUTH_TOKEN_VARIABLE, None)  # a token of earlier must not stand in for the sign-in
        env.update(BROWSER="true", TERM="xterm-256color", COLUMNS=str(COLUMNS), LINES=str(ROWS))
        master, slave = pty.openpty()
        try:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
            self._proc = await asyncio.create_subprocess_exec(
                self.program, "setup-token", stdin=slave, stdout=slave, stderr=slave, env=env,
                cwd=env.get("HOME") or "/", start_new_session=True)
        except OSError as e:
            os.close(master)
            raise SignInFailure(f"Claude Code could not be started: {e.strerror or e}") from None
        finally:
            os.close(slave)
        self._master = master
        os.set_blocking(master, False)
        asyncio.get_running_loop().add_reader(master, self._read)

    def _read(self) -> None:
        assert self._master is not None
        try:
            chunk = os.read(self._master, 65536)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""  # EIO: the tool closed its terminal
        if not chunk:
            self._eof = True
            asyncio.get_running_loop().remove_reader(self._master)
        else:
            self._terminal.feed(chunk)
        self._changed.set()

    @property
    def exited(self) -> bool:
        return self._eof or (self._proc is not None and self._proc.returncode is not None)

    def close(self) -> None:
        if self._master is not None:
            asyncio.get_running_loop().remove_reader(self._master)
            os.close(self._master)
            self._master = None
        if self._proc is not None and self._proc.returncode is None:
            kill_session(self._proc.pid)
        self._eof = True
        self._changed.set()
        self.state = "done" if self.state == "done" else "failed"

    async def reap(self) -> None:
        if self._proc is not None:
            try:
                await asyncio.wait_for(self._proc.wait(), 5)
            except asyncio.TimeoutError:
                pass

    async def _until(self, found, deadline: float):
        """Waits for ``found(text, complete)`` to give something, or for the tool to end or time to run out."""
        while True:
            self._changed.clear()
            complete = self.exited
            value = found(self._terminal.text(), complete)
            if value is not None or complete:
                return value
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            try:
                await asyncio.wait_for(self._changed.wait(), min(remaining, 0.5))
            except asyncio.TimeoutError:
                pass

    def _ended_text(self, before: str) -> str:
        said = last_line(self._terminal.text())
        return f"{before}: {said}" if said else f"{before}."

    # -- the steps --------------------------------------------------------------------------

    async def address_shown(self) -> str:
        deadline = min(self._started + ADDRESS_SECONDS, self._started + ATTEMPT_SECONDS)
        address = await self._until(lambda text, complete: find_address(text, complete=complete), deadline)
        if address is None:
            if self.exited:
                raise SignInFailure(self._ended_text("Claude Code stopped before showing a sign-in address"))
            raise SignInFailure(NO_ADDRESS)
        self.address = address
        self.state = "waiting"
        return address

    async def submit_code(self, code: str) -> None:
        """Types the code and Enter into the tool. The caller checked the code (``check_code``)."""
        if self.state != "waiting" or self._master is None:
            raise SignInFailure("This sign-in isn't waiting for a code.")
        self.state = "verifying"
        self._before_code = self._terminal.text()
        os.write(self._master, code.encode("ascii"))
        await asyncio.sleep(ENTER_AFTER_SECONDS)
        if self._master is not None:
            os.write(self._master, b"\r")
        self._changed.set()

    async def token_made(self) -> str:
        """Waits for the person's code and then the token the tool prints for it."""
        deadline = self._started + ATTEMPT_SECONDS

        def outcome(text: str, complete: bool):
            if self._before_code is None:
                return None
            return code_outcome(self._before_code, text, complete=complete)

        while True:
            found = await self._until(outcome, deadline)
            if found is not None:
                kind, value = found
                if kind == "token":
                    self.state = "done"
                    return value
                if kind == "network":
                    raise SignInFailure(f"The sign-in couldn't reach Anthropic: {value}")
                raise SignInFailure(f"Claude Code didn't accept the code: {value}")
            if self.exited:
                before = ("Claude Code's sign-in ended without a token" if self._before_code is not None
                          else "Claude Code's sign-in ended before a code was pasted")
                raise SignInFailure(self._ended_text(before))
            if time.monotonic() >= deadline:
                raise SignInFailure(NO_TOKEN if self._before_code is not None else NOT_FINISHED)
