"""Commands an agent's model runs: shut inside the workspace, time-limited, with capped output.

Every command runs through sandbox_exec.py (a process of its own session), which
restricts the command with Landlock to the workspace (plus reading and running
the system's programs) and kills everything the command started when it ends.
A command that runs past its time limit, or whose turn is stopped, is ended
with its whole process tree. Without Landlock no command runs at all: nothing
else could keep it out of the rest of the user's files.
"""

from __future__ import annotations

import asyncio
import os
import signal
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Optional

from . import sandbox_exec
from .workspace import ToolError, Workspace

HELPER = str(Path(sandbox_exec.__file__).resolve())
DEFAULT_TIMEOUT = 120.0
MAX_TIMEOUT = 600.0
OUTPUT_CAP = 30_000
STOP_GRACE = 2.0
SYSTEM_FOLDERS = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt")
DEVICES = ("/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty")
# What a command inherits of the daemon's environment; nothing else (no keys, no tokens).
PASSED_ON = ("LANG", "LC_ALL", "LC_CTYPE", "TZ", "USER", "LOGNAME")

LANDLOCK_ABI = sandbox_exec.landlock_abi()


@dataclass
class CommandResult:
    exit_code: Optional[int]
    output: str
    timed_out: bool = False
    truncated: int = 0  # bytes left out of the middle of the output

    def text(self) -> str:
        body = self.output if self.output.strip() else "(no output)"
        if self.timed_out:
            return f"{body}\n[stopped: the command ran past its time limit]"
        return f"{body}\n[exit code {self.exit_code}]"


class _Capped:
    """The head and tail of a stream, with the count of bytes dropped between them."""

    def __init__(self, cap: int):
        self.half = cap // 2
        self.head = bytearray()
        self.tail = bytearray()
        self.dropped = 0

    def add(self, chunk: bytes) -> None:
        room = self.half - len(self.head)
        if room > 0:
            self.head += chunk[:room]
            chunk = chunk[room:]
        if chunk:
            self.tail += chunk
            extra = len(self.tail) - self.half
            if extra > 0:
                del self.tail[:extra]
                self.dropped += extra

    def text(self) -> str:
        head = self.head.decode("utf-8", "replace")
        tail = self.tail.decode("utf-8", "replace")
        if self.dropped:
            return f"{head}\n[… {self.dropped:,} bytes of output not shown …]\n{tail}"
        return head + tail


def timeout_of(value: object) -> float:
    """The time limit a model asked for (milliseconds, as its tool description says), capped."""
    if value is None:
        return DEFAULT_TIMEOUT
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value != value or value <= 0:
        raise ToolError("timeout must be a positive number of milliseconds")
    return min(float(value) / 1000.0, MAX_TIMEOUT)


def readable_folders(search_path: str, workspace: Workspace, system: tuple[str, ...] = SYSTEM_FOLDERS) -> list[str]:
    """The system's folders plus the folders of the PATH, without any that would reveal the user's files.

    A folder that holds the home folder, the workspace or Tamsel's secrets (the data folder lies
    above the workspace) is left out whole, a system folder included: a data folder kept in /opt
    takes /opt away from commands rather than open the token to them.
    """
    home = os.path.realpath(os.path.expanduser("~"))
    shut = [home, workspace.real_root, *workspace.forbidden_dirs]
    folders: list[str] = []
    for entry in (*system, *search_path.split(os.pathsep)):
        if not entry or not os.path.isabs(entry):
            continue
        real = os.path.realpath(entry)
        if real == "/" or any(s == real or s.startswith(real.rstrip("/") + "/") for s in shut):
            continue
        if real not in folders:
            folders.append(real)
    return folders


def command_env(workspace: Workspace, search_path: str, source: Mapping[str, str]) -> dict[str, str]:
    env = {name: source[name] for name in PASSED_ON if source.get(name)}
    tmp = os.path.join(workspace.real_root, ".tmp")
    os.makedirs(tmp, exist_ok=True)
    env.update(PATH=search_path, HOME=workspace.real_root, TMPDIR=tmp, SHELL="/bin/bash", TERM="dumb",
               PAGER="cat", GIT_PAGER="cat", NO_COLOR="1")
    env.setdefault("LANG", "C.UTF-8")
    return env


def check_can_run(workspace: Workspace) -> None:
    if LANDLOCK_ABI < 1:
        raise ToolError("Commands can't run on this computer: the kernel's Landlock is off, and nothing else "
                        "could keep a command inside the workspace.")
    if workspace.holds_secrets():
        raise ToolError("Commands can't run here: the workspace folder holds Tamsel's own secrets.")


async def run_program(workspace: Workspace, program: list[str], *, timeout: float, search_path: str,
                      output_cap: int = OUTPUT_CAP,
                      environ: Optional[Mapping[str, str]] = None) -> CommandResult:
    """Runs ``program`` confined to the workspace; a cancel ends it with everything it started."""
    check_can_run(workspace)
    argv = [sys.executable, "-I", "-S", HELPER, "--workspace", workspace.real_root]
    for folder in readable_folders(search_path, workspace):
        argv += ["--read", folder]
    for device in DEVICES:
        argv += ["--device", device]
    argv += ["--", *program]
    env = command_env(workspace, search_path, os.environ if environ is None else environ)
    proc = await asyncio.create_subprocess_exec(
        *argv, stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.STDOUT, cwd=workspace.real_root, env=env, start_new_session=True)
    captured = _Capped(output_cap)

    async def collect() -> None:
        assert proc.stdout is not None
        while True:
            chunk = await proc.stdout.read(65536)
            if not chunk:
                break
            captured.add(chunk)
        await proc.wait()

    timed_out = False
    try:
        await asyncio.wait_for(collect(), timeout)
    except asyncio.TimeoutError:
        timed_out = True
    finally:
        if proc.returncode is None:
            await _end(proc)
    if proc.returncode == 125 and not timed_out and captured.head.startswith(b"sandbox: "):
        raise ToolError(f"The command could not be shut inside the workspace: {captured.text().strip()}")
    return CommandResult(None if timed_out else proc.returncode, captured.text(), timed_out, captured.dropped)


async def _end(proc: asyncio.subprocess.Process) -> None:
    """SIGTERM to the command's session (its helper then kills every process below it), SIGKILL after a grace."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        await asyncio.wait_for(asyncio.shield(proc.wait()), STOP_GRACE)
    except asyncio.TimeoutError:
        pass
    finally:
        if proc.returncode is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


async def run_command(workspace: Workspace, command: object, *, timeout: float, search_path: str) -> CommandResult:
    if not isinstance(command, str) or not command.strip():
        raise ToolError("command must be a non-empty text")
    if "\x00" in command:
        raise ToolError("command must not contain NUL characters")
    return await run_program(workspace, ["/bin/bash", "-c", command], timeout=timeout, search_path=search_path)


async def search_text(workspace: Workspace, args: dict, *, search_path: str) -> str:
    """grep -E over the workspace (or a file or folder in it); links are not followed."""
    pattern = args.get("pattern")
    if not isinstance(pattern, str) or not pattern:
        raise ToolError("pattern must be a non-empty text")
    target = workspace.target(args.get("path"), default=".")
    program = ["grep", "-rnIE", "--color=never", "-m", "50"]
    if args.get("ignore_case") is True or args.get("-i") is True:
        program.append("-i")
    glob = args.get("glob")
    if glob is not None:
        if not isinstance(glob, str) or not glob or "/" in glob:
            raise ToolError("glob must be a file name pattern such as *.py")
        program.append(f"--include={glob}")
    for name in ("secrets.json", "quord_token.json"):
        program.append(f"--exclude={name}")
    program += ["-e", pattern, "--", target.rel]
    result = await run_program(workspace, program, timeout=30.0, search_path=search_path, output_cap=20_000)
    if result.timed_out:
        raise ToolError("the search took longer than 30 seconds; narrow it with path or glob")
    if result.exit_code == 1:
        return "No matches."
    if result.exit_code not in (0, None):
        raise ToolError(result.output.strip() or f"the search failed (exit code {result.exit_code})")
    return result.output.rstrip("\n")
