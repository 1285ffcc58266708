"""Runs a tool the daemon drives (Claude Code) and ends every process it started with it.

    python3 -I -S tool_keeper.py PROGRAM ARG...

A standalone program (no imports of the daemon's package). The tool runs as its
child with the keeper's standard input, output and error. The keeper is the
subreaper of everything below it, so a command the tool starts in a process
session of its own (as Claude Code starts its commands) still hangs below the
keeper after it was orphaned, and no kill of a process group is needed:

- when the tool exits, whatever it left running is named on standard output in
  one JSON line, {"type": "tamsel_left_running", "commands": [...]}, and ended;
- on SIGTERM (the turn is over, or stopped) the tool and everything below it end:
  SIGTERM first, SIGKILL to what is left after a short grace;
- when the daemon goes away, the keeper gets SIGTERM from the kernel and does the same.

It exits with the tool's status (143 when it was ended).
"""

import ctypes
import json
import os
import signal
import sys
import time

_PR_SET_PDEATHSIG, _PR_SET_CHILD_SUBREAPER = 1, 36
GRACE_SECONDS = 1.0
# What ends within this time of the tool (its own helpers closing down) was not left running.
SETTLE_SECONDS = 0.25
MAX_NAMED = 8

_libc = ctypes.CDLL(None, use_errno=True)


def _parents() -> dict:
    """pid -> parent pid of every living process (the kernel hands orphans below us to us)."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != b"Z":
            found[int(name)] = int(fields[1])
    return found


def descendants(root: int) -> list:
    parents = _parents()
    children: dict = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    out, queue = [], [root]
    while queue:
        kids = children.get(queue.pop(), [])
        out.extend(kids)
        queue.extend(kids)
    return out


def command_of(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        return ""


def _signal_all(pids: list, sig: int) -> None:
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def _reap_zombies() -> None:
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_everything(me: int) -> None:
    """SIGTERM to every process below the keeper, SIGKILL after the grace, until none is left."""
    _signal_all(descendants(me), signal.SIGTERM)
    deadline = time.monotonic() + GRACE_SECONDS
    while descendants(me) and time.monotonic() < deadline:
        _reap_zombies()
        time.sleep(0.01)
    while True:
        left = descendants(me)
        if not left:
            break
        _signal_all(left, signal.SIGKILL)
        _reap_zombies()
        time.sleep(0.005)
    _reap_zombies()


class _Stop(Exception):
    pass


def _stop(*_args) -> None:
    raise _Stop()


def main(program: list) -> None:
    if not program:
        os.write(2, b"tool_keeper: usage: tool_keeper.py PROGRAM ARG...\n")
        os._exit(2)
    me = os.getpid()
    parent = os.getppid()
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    status = None
    try:
        signal.signal(signal.SIGTERM, _stop)
        signal.signal(signal.SIGINT, _stop)
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        if os.getppid() != parent:
            os._exit(143)  # whoever started the keeper is already gone
        child = os.fork()
        if child == 0:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            try:
                os.execvp(program[0], program)
            except OSError as e:
                os.write(2, f"cannot run {program[0]}: {e.strerror}\n".encode("utf-8", "replace"))
                os._exit(127)
        while True:
            pid, wait_status = os.waitpid(-1, 0)
            if pid == child:
                status = wait_status
                break
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        deadline = time.monotonic() + SETTLE_SECONDS
        while (left := descendants(me)) and time.monotonic() < deadline:
            _reap_zombies()
            time.sleep(0.01)
        if left:
            named = [c for c in (command_of(pid) for pid in left[:MAX_NAMED]) if c]
            line = json.dumps({"type": "tamsel_left_running", "count": len(left), "commands": named})
            try:
                os.write(1, line.encode("utf-8") + b"\n")
            except OSError:
                pass
    except _Stop:
        status = None
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    end_everything(me)
    if status is None:
        os._exit(143)
    if os.WIFSIGNALED(status):
        os._exit(128 + os.WTERMSIG(status))
    os._exit(os.WEXITSTATUS(status))


if __name__ == "__main__":
    main(sys.argv[1:])
