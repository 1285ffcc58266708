"""Runs one agent command shut inside its workspace, and takes every process it started down with it.

    python3 -I -S sandbox_exec.py --workspace DIR [--read DIR]... [--device FILE]... -- PROGRAM ARG...

A standalone program (no imports of the daemon's package), started by the daemon
in a session of its own. It forks the command; the command's side restricts
itself with Landlock before it runs the program: it may read and run what lies
under the --read folders, use the --device files, and do anything inside the
workspace, and nothing else on the file system. This side stays outside as the
subreaper of everything the command starts: when the command ends, or on
SIGTERM, it kills every process left below it (also those that left the
process group with setsid), then exits with the command's status.

Exit status 125 with a line on standard error means the sandbox could not be made.
"""

import ctypes
import os
import signal
import stat
import sys
import time

_SYS_CREATE_RULESET, _SYS_ADD_RULE, _SYS_RESTRICT_SELF = 444, 445, 446
_PR_SET_PDEATHSIG, _PR_SET_NO_NEW_PRIVS, _PR_SET_CHILD_SUBREAPER = 1, 38, 36
_RULE_PATH_BENEATH = 1

EXECUTE, WRITE_FILE, READ_FILE, READ_DIR = 1 << 0, 1 << 1, 1 << 2, 1 << 3
TRUNCATE, IOCTL_DEV = 1 << 14, 1 << 15

_libc = ctypes.CDLL(None, use_errno=True)
_libc.syscall.restype = ctypes.c_long


class _RulesetAttr(ctypes.Structure):
    _fields_ = [("handled_access_fs", ctypes.c_uint64)]


class _PathBeneath(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("allowed_access", ctypes.c_uint64), ("parent_fd", ctypes.c_int32)]


def landlock_abi() -> int:
    version = _libc.syscall(_SYS_CREATE_RULESET, None, ctypes.c_size_t(0), ctypes.c_uint32(1))
    return int(version) if version > 0 else 0


def _handled(abi: int) -> int:
    rights = (1 << 13) - 1  # the thirteen rights of the first version
    if abi >= 2:
        rights |= 1 << 13  # REFER
    if abi >= 3:
        rights |= TRUNCATE
    if abi >= 5:
        rights |= IOCTL_DEV
    return rights


def _fail(message: str) -> None:
    os.write(2, f"sandbox: {message}\n".encode("utf-8", "replace"))
    os._exit(125)


def _confine(workspace: str, reads: list, devices: list) -> None:
    abi = landlock_abi()
    if abi < 1:
        _fail("Landlock is not available")
    handled = _handled(abi)
    attr = _RulesetAttr(handled)
    ruleset = _libc.syscall(_SYS_CREATE_RULESET, ctypes.byref(attr), ctypes.c_size_t(ctypes.sizeof(attr)),
                            ctypes.c_uint32(0))
    if ruleset < 0:
        _fail(f"cannot create a ruleset: {os.strerror(ctypes.get_errno())}")
    file_rights = EXECUTE | WRITE_FILE | READ_FILE | TRUNCATE | IOCTL_DEV

    def allow(path: str, rights: int, required: bool) -> None:
        try:
            fd = os.open(path, os.O_PATH | os.O_CLOEXEC)
        except OSError as e:
            if required:
                _fail(f"cannot open {path}: {e.strerror}")
            return
        try:
            if not stat.S_ISDIR(os.fstat(fd).st_mode):
                rights &= file_rights  # a rule on a file may only carry rights that apply to files
            rule = _PathBeneath(rights & handled, fd)
            if _libc.syscall(_SYS_ADD_RULE, ctypes.c_int(ruleset), ctypes.c_int(_RULE_PATH_BENEATH),
                             ctypes.byref(rule), ctypes.c_uint32(0)) < 0:
                _fail(f"cannot allow {path}: {os.strerror(ctypes.get_errno())}")
        finally:
            os.close(fd)

    allow(workspace, handled, True)
    for path in reads:
        allow(path, EXECUTE | READ_FILE | READ_DIR, False)
    for path in devices:
        allow(path, READ_FILE | WRITE_FILE | TRUNCATE | IOCTL_DEV, False)
    if _libc.prctl(_PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        _fail("cannot set no_new_privs")
    if _libc.syscall(_SYS_RESTRICT_SELF, ctypes.c_int(ruleset), ctypes.c_uint32(0)) < 0:
        _fail(f"cannot restrict the command: {os.strerror(ctypes.get_errno())}")
    os.close(ruleset)


def _children_of(pid: int) -> list:
    """Every process whose parent is ``pid`` (a subreaper inherits the orphans below it)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == pid:
            found.append(int(name))
    return found


def _descendants(pid: int) -> list:
    out, queue = [], [pid]
    while queue:
        kids = _children_of(queue.pop())
        out.extend(kids)
        queue.extend(kids)
    return out


def _reap_all(me: int) -> None:
    """Kills and reaps every process below this one until none is left."""
    while True:
        left = _descendants(me)
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        _reap_zombies()
        time.sleep(0.005)
    _reap_zombies()


def _reap_zombies() -> None:
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class _Stop(Exception):
    pass


def _stop(*_args) -> None:
    raise _Stop()


def main(argv: list) -> None:
    workspace, reads, devices = None, [], []
    args = iter(argv)
    for arg in args:
        if arg == "--":
            break
        value = next(args, None)
        if value is None:
            _fail(f"{arg} needs a value")
        if arg == "--workspace":
            workspace = value
        elif arg == "--read":
            reads.append(value)
        elif arg == "--device":
            devices.append(value)
        else:
            _fail(f"unknown option {arg}")
    program = list(args)
    if workspace is None or not program:
        _fail("usage: --workspace DIR [--read DIR]... -- PROGRAM ARG...")
    me = os.getpid()
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    status = None
    try:
        signal.signal(signal.SIGTERM, _stop)
        signal.signal(signal.SIGINT, _stop)
        # The daemon gone means the turn is gone: clean up as on a stop.
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        if os.getppid() == 1:
            _fail("the daemon is gone")
        child = os.fork()
        if child == 0:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            try:
                os.chdir(workspace)
                _confine(workspace, reads, devices)
                os.execvp(program[0], program)
            except OSError as e:
                _fail(f"cannot run {program[0]}: {e.strerror}")
        _, status = os.waitpid(child, 0)
    except _Stop:
        status = None
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    _reap_all(me)
    if status is None:
        os._exit(143)
    if os.WIFSIGNALED(status):
        os._exit(128 + os.WTERMSIG(status))
    os._exit(os.WEXITSTATUS(status))

if __name__ == "__main__":
    main(sys.argv[1:])
