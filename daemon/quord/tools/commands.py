"""Commands an agent's model runs: in a sandbox, time-limited, bounded, with capped output.

Every command runs in the bubblewrap sandbox of sandbox.py, with Landlock inside
it as a second wall. A command that runs past its time limit, or whose turn is
stopped, is ended with its whole sandbox: its PID namespace takes every process
it started down with it. Where the sandbox cannot be made no command runs, and
the refusal says how to make it possible.
"""

from __future__ import annotations

import asyncio
import os
import signal
from dataclasses import dataclass
from typing import Mapping, Optional, Sequence

from . import cgroups, sandbox, seccomp
from .sandbox import DEFAULT_BOUNDS, Bounds
from .workspace import ToolError, Workspace

DEFAULT_TIMEOUT = 120.0
MAX_TIMEOUT = 600.0
# The command's output, head and tail, with room left in the tool's result for the closing notes.
OUTPUT_CAP = 29_000
MiB = 1024 * 1024


@dataclass
class CommandResult:
    exit_code: Optional[int]
    output: str
    timed_out: bool = False
    truncated: int = 0  # bytes left out of the middle of the output
    bound: Optional[str] = None  # why the sandbox stopped it, when a bound did

    def text(self) -> str:
        body = self.output.rstrip("\n") if self.output.strip() else "(no output)"
        notes = [self.bound] if self.bound else []
        notes.append("stopped: the command ran past its time limit" if self.timed_out
                     else f"exit code {self.exit_code}")
        return body + "".join(f"\n[{note}]" for note in notes)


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


def check_can_run(workspace: Workspace) -> None:
    if workspace.holds_secrets():
        raise ToolError("Commands can't run here: the workspace folder holds Tamsel's own secrets.")


def bound_note(hit: Optional[str], bounds: Bounds) -> Optional[str]:
    if hit == "memory":
        return f"the command ran out of memory: commands may use {bounds.memory // MiB:,} MiB at most"
    if hit == "processes":
        return f"the command reached the limit of {bounds.processes:,} processes a command may run at once"
    return None


def _processes_below(pid: int) -> int:
    """How many processes ``pid`` has below it (asked only when a command ran out of time)."""
    parents: dict[int, list[int]] = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                ppid = int(f.read().rsplit(b")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        parents.setdefault(ppid, []).append(int(name))
    count, queue = 0, [pid]
    while queue:
        kids = parents.get(queue.pop(), [])
        count += len(kids)
        queue.extend(kids)
    return count


@dataclass
class Sandboxed:
    """A program's command line in its sandbox, with what must be handed to it and cleared after it."""

    argv: list[str]
    groups: cgroups.CommandGroups
    filter_fd: Optional[int]

    @property
    def pass_fds(self) -> tuple[int, ...]:
        return () if self.filter_fd is None else (self.filter_fd,)

    def started(self) -> None:
        """The program runs: the seccomp filter's descriptor is its own now."""
        if self.filter_fd is not None:
            os.close(self.filter_fd)
            self.filter_fd = None

    async def release(self) -> None:
        """Removes the control groups once the kernel has emptied them: the processes of the PID
        namespace end a moment after bubblewrap itself. Groups that a daemon which ended left behind are
        removed when the next command makes its own."""
        self.started()
        for _ in range(1000):
            if self.groups.remove():
                return
            await asyncio.sleep(0.002)


async def sandboxed(workspace: Workspace, program: list[str], *, search_path: str, bounds: Bounds = DEFAULT_BOUNDS,
                    shown: Sequence[str] = (), writable: Sequence[str] = (),
                    placed: Sequence[tuple[str, str]] = (), uid: Optional[int] = None) -> Sandboxed:
    """``program``'s command line in the workspace's sandbox (see sandbox.sandbox_argv), or the refusal
    that says why no sandbox can be made here."""
    check_can_run(workspace)
    bwrap = await asyncio.to_thread(sandbox.PROBE.check, sandbox.find_bwrap(search_path))
    groups = cgroups.make_groups(bounds.processes, bounds.memory)
    if os.geteuid() == 0 and not groups.bounds_processes:
        groups.remove()
        raise ToolError("Commands can't run here: Tamsel runs as root, and the kernel does not hold root to a "
                        "command's process limit unless a control group can bound it. Run Tamsel as your own "
                        "user.")
    filter_fd = seccomp.program_fd()
    argv = sandbox.joining_cgroups(groups.join_files, sandbox.sandbox_argv(
        workspace, program, search_path=search_path, bwrap=bwrap, bounds=bounds, seccomp_fd=filter_fd,
        shown=shown, writable=writable, placed=placed, uid=uid))
    return Sandboxed(argv, groups, filter_fd)


async def run_program(workspace: Workspace, program: list[str], *, timeout: float, search_path: str,
                      output_cap: int = OUTPUT_CAP, bounds: Bounds = DEFAULT_BOUNDS,
                      environ: Optional[Mapping[str, str]] = None) -> CommandResult:
    """Runs ``program`` in the workspace's sandbox; a cancel ends it with everything it started."""
    box = await sandboxed(workspace, program, search_path=search_path, bounds=bounds)
    try:
        return await _run(box, sandbox.env_for(workspace, search_path, environ), workspace, timeout, output_cap,
                          bounds)
    finally:
        await box.release()


async def _run(box: Sandboxed, env: dict[str, str], workspace: Workspace, timeout: float, output_cap: int,
               bounds: Bounds) -> CommandResult:
    try:
        proc = await asyncio.create_subprocess_exec(
            *box.argv, stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.STDOUT, cwd=workspace.real_root, env=env, start_new_session=True,
            pass_fds=box.pass_fds)
    finally:
        box.started()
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
    crowded = False
    try:
        await asyncio.wait_for(collect(), timeout)
    except asyncio.TimeoutError:
        timed_out = True
        crowded = _processes_below(proc.pid) >= bounds.processes - 2
    finally:
        if proc.returncode is None:
            await _end(proc)
    head = bytes(captured.head[:200])
    if not timed_out and (proc.returncode == 125 and head.startswith(b"sandbox: ")
                          or proc.returncode == 1 and head.startswith(b"bwrap: ")):
        raise ToolError(f"The command could not be put in its sandbox: {captured.text().strip()}")
    hit = box.groups.hit() or ("processes" if crowded else None)
    return CommandResult(None if timed_out else proc.returncode, captured.text(), timed_out, captured.dropped,
                         bound_note(hit, bounds))


async def _end(proc: asyncio.subprocess.Process) -> None:
    """SIGKILL to bubblewrap: its PID namespace ends, and the kernel kills every process the command left."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    await asyncio.shield(proc.wait())


async def run_command(workspace: Workspace, command: object, *, timeout: float, search_path: str,
                      bounds: Bounds = DEFAULT_BOUNDS) -> CommandResult:
    if not isinstance(command, str) or not command.strip():
        raise ToolError("command must be a non-empty text")
    if "\x00" in command:
        raise ToolError("command must not contain NUL characters")
    return await run_program(workspace, ["/bin/bash", "-c", command], timeout=timeout, search_path=search_path,
                             bounds=bounds)


async def search_text(workspace: Workspace, args: dict, *, search_path: str, bounds: Bounds = DEFAULT_BOUNDS) -> str:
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
    result = await run_program(workspace, program, timeout=30.0, search_path=search_path, output_cap=20_000,
                               bounds=bounds)
    if result.timed_out:
        raise ToolError("the search took longer than 30 seconds; narrow it with path or glob")
    if result.exit_code == 1:
        return "No matches."
    if result.exit_code not in (0, None):
        raise ToolError(result.output.strip() or f"the search failed (exit code {result.exit_code})")
    return result.output.rstrip("\n")
