"""One run of Claude Code for a turn: its private folder, the process tree, and the run's end.

Claude Code runs below ``tool_keeper.py``, which ends everything the tool
started, its commands' own process sessions included. The run ends at the
tool's ``result`` (or when it cannot reach the model service): the reply is
complete then, so the tool gets a moment to exit by itself and is ended with
everything below it if it does not; a background task it started is what
keeps it, and the turn reports that task as stopped. Whatever the tool prints
after its result belongs to no turn and is dropped.
"""

from __future__ import annotations

import asyncio
import os
import shutil
import signal
import tempfile
from pathlib import Path
from typing import Optional

from ..turn_model import TurnFailure
from . import tool_keeper
from .claude_stream import StreamMapper

KEEPER = str(Path(tool_keeper.__file__).resolve())
MAX_LINE = 16 * 1024 * 1024
STDERR_KEPT = 4000
# After its result the tool normally exits within a few hundredths of a second.
EXIT_GRACE = 1.0
# The keeper itself needs a little over its own grace to end the tree.
KEEPER_GRACE = tool_keeper.GRACE_SECONDS + 4.0


class TurnFolder:
    """A private folder (0700) for what one turn hands Claude Code in files: the system prompt, the API
    key, the permission socket. Removed when the turn ends."""

    def __init__(self):
        self.path: Optional[str] = None

    def __enter__(self) -> "TurnFolder":
        self.path = tempfile.mkdtemp(prefix="tamsel-claude-")
        return self

    def __exit__(self, *_exc) -> None:
        if self.path is not None:
            shutil.rmtree(self.path, ignore_errors=True)

    def write(self, name: str, text: str) -> str:
        assert self.path is not None
        path = os.path.join(self.path, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        return path


class ToolRun:
    """Claude Code's process for one attempt of a turn, fed ``prompt``, its events read into ``mapper``."""

    def __init__(self, argv: list[str], *, env: dict, cwd: str, prompt: str, mapper: StreamMapper,
                 pass_fds: tuple[int, ...] = (), started=None):
        self.argv = argv
        self.pass_fds = pass_fds
        self.started = started  # called once the process exists
        self.env = env
        self.cwd = cwd
        self.prompt = prompt
        self.mapper = mapper
        self.proc: Optional[asyncio.subprocess.Process] = None
        self.exit_code: Optional[int] = None  # None: it had to be ended
        self._errors = bytearray()

    @property
    def stderr(self) -> str:
        return self._errors.decode("utf-8", "replace")

    async def run(self) -> Optional[int]:
        """Runs the tool until its run ends; its exit status (None when it had to be ended)."""
        try:
            self.proc = await asyncio.create_subprocess_exec(
                *self.argv, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.PIPE, cwd=self.cwd, env=self.env, start_new_session=True, limit=MAX_LINE,
                pass_fds=self.pass_fds)
        except OSError as e:
            raise TurnFailure(f"Claude Code could not be started: {e.strerror or e}") from None
        finally:
            if self.started is not None:
                self.started()
        error_task = asyncio.ensure_future(self._read_errors())
        ended = False
        try:
            await self._feed()
            await self._read_until_done()
            ended = await self._finish()
            await error_task
        finally:
            if self.proc.returncode is None:
                await self._end()  # the turn reports its end once nothing of the tool is left
            if not error_task.done():
                error_task.cancel()
        self.exit_code = None if ended else self.proc.returncode
        return self.exit_code

    async def _feed(self) -> None:
        assert self.proc is not None and self.proc.stdin is not None
        try:
            self.proc.stdin.write(self.prompt.encode("utf-8"))
            await self.proc.stdin.drain()
            self.proc.stdin.close()
        except (BrokenPipeError, ConnectionResetError):
            pass

    async def _read_errors(self) -> None:
        assert self.proc is not None and self.proc.stderr is not None
        while chunk := await self.proc.stderr.read(4096):
            self._errors.extend(chunk)
            del self._errors[:-STDERR_KEPT]

    async def _line(self) -> bytes:
        assert self.proc is not None and self.proc.stdout is not None
        try:
            return await self.proc.stdout.readline()
        except ValueError:
            raise TurnFailure("Claude Code sent a line longer than 16 MiB.") from None

    async def _read_until_done(self) -> None:
        while not self.mapper.finished:
            raw = await self._line()
            if not raw:
                return
            await self.mapper.line(raw)

    async def _drain(self) -> None:
        """Reads to the end of the output (the keeper's last word comes there) and waits for the exit."""
        assert self.proc is not None
        while raw := await self._line():
            await self.mapper.line(raw)
        await self.proc.wait()

    async def _finish(self) -> bool:
        """After the run's end: lets the tool exit, or ends it; True when it had to be ended."""
        assert self.proc is not None
        if not self.mapper.finished:
            await self._drain()  # the tool ended without a result
            return False
        if not self.mapper.keeps_running:
            try:
                await asyncio.wait_for(self._drain(), EXIT_GRACE)
                return False
            except asyncio.TimeoutError:
                pass
        self._terminate()
        try:
            await asyncio.wait_for(self._drain(), KEEPER_GRACE)
        except asyncio.TimeoutError:
            self._kill()
            await self.proc.wait()
        return True

    def _terminate(self) -> None:
        assert self.proc is not None
        try:
            self.proc.send_signal(signal.SIGTERM)
        except ProcessLookupError:
            pass

    def _kill(self) -> None:
        assert self.proc is not None
        try:
            self.proc.kill()
        except ProcessLookupError:
            pass

    async def _end(self) -> None:
        """The turn stopped: the keeper ends the tool and everything below it."""
        assert self.proc is not None
        self._terminate()
        try:
            await asyncio.wait_for(self.proc.wait(), KEEPER_GRACE)
        except asyncio.TimeoutError:
            self._kill()
            await self.proc.wait()
