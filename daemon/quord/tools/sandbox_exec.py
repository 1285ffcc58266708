"""The last step into an agent command's sandbox: bounds, Landlock, then the command itself.

    python3 -I -S sandbox_exec.py --workspace DIR [--read DIR]... [--write DIR]... [--device FILE]...
        [--limit NAME=VALUE]... -- PROGRAM ARG...

A standalone program (no imports of the daemon's package) that bubblewrap starts
inside the sandbox it made: its own PID, network, IPC and user namespaces, the
system's folders read-only, the workspace read-write, a private /tmp. Here the
command's process limits are set (inside the new user namespace they count the
sandbox's own processes only), the file system is narrowed once more with
Landlock where the kernel has it (reading and running the --read folders, the
--write folders and the workspace in full, the --device files), abstract UNIX
sockets and signals are kept within the sandbox by Landlock's scopes where the
kernel has them, and the program replaces this one, with the environment this
one was given. When the command's first process ends, the PID namespace ends
with it: nothing it started can outlive it.

The daemon runs the compiled twin of this program, sandbox_exec.c, where the
app folder has it (an interpreter's start-up was most of what the sandbox cost
each command) and this one where it does not (the daemon run from its source).
Both do the same in the same words: tests/test_sandbox_exec.py holds them to one
table of cases.

Exit status 125 with a line beginning "sandbox: " on standard error means the
sandbox could not be finished.
"""

import ctypes
import os
import resource
import stat
import sys

_SYS_CREATE_RULESET, _SYS_ADD_RULE, _SYS_RESTRICT_SELF = 444, 445, 446
_PR_SET_NO_NEW_PRIVS = 38
# The signal module is not imported (its enums cost more than the rest of this program's start).
_SIGPIPE, _SIGXFSZ, _SIG_DFL, _SIG_IGN = 13, 25, 0, 1
_RULE_PATH_BENEATH = 1

EXECUTE, WRITE_FILE, READ_FILE, READ_DIR = 1 << 0, 1 << 1, 1 << 2, 1 << 3
TRUNCATE, IOCTL_DEV = 1 << 14, 1 << 15
SCOPE_ABSTRACT_UNIX_SOCKET, SCOPE_SIGNAL = 1 << 0, 1 << 1

LIMITS = {
    "nproc": resource.RLIMIT_NPROC,
    "data": resource.RLIMIT_DATA,
    "fsize": resource.RLIMIT_FSIZE,
    "nofile": resource.RLIMIT_NOFILE,
    "core": resource.RLIMIT_CORE,
}

_libc = ctypes.CDLL(None, use_errno=True)
_libc.syscall.restype = ctypes.c_long


class _RulesetAttr(ctypes.Structure):
    _fields_ = [("handled_access_fs", ctypes.c_uint64), ("handled_access_net", ctypes.c_uint64),
                ("scoped", ctypes.c_uint64)]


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
    # Paths and names go out as the bytes they came in as.
    os.write(2, f"sandbox: {message}\n".encode("utf-8", "surrogateescape"))
    os._exit(125)


def _attr_size(abi: int) -> int:
    """The ruleset attribute as far as this kernel knows it (older kernels refuse a longer one)."""
    if abi >= 6:
        return 24
    if abi >= 4:
        return 16
    return 8


def _confine(workspace: str, reads: list, writes: list, devices: list) -> None:
    abi = landlock_abi()
    if abi < 1:
        return  # the namespaces alone keep the command in; Landlock is the second wall where there is one
    handled = _handled(abi)
    # The scopes keep abstract sockets and signals within the sandbox's own Landlock domain. TCP is
    # left to the network namespace, which has nothing but its own loopback: a test suite that
    # starts a server on it for itself still works.
    attr = _RulesetAttr(handled, 0, (SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL) if abi >= 6 else 0)
    ruleset = _libc.syscall(_SYS_CREATE_RULESET, ctypes.byref(attr), ctypes.c_size_t(_attr_size(abi)),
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
    # Listing folders is harmless in a sandbox that holds only what was chosen to be shown; without it
    # `ls /` and programs that look at the folders above the workspace fail for no reason.
    allow("/", READ_DIR, False)
    for path in writes:
        allow(path, handled, False)
    for path in reads:
        allow(path, EXECUTE | READ_FILE | READ_DIR, False)
    for path in devices:
        allow(path, READ_FILE | WRITE_FILE | TRUNCATE | IOCTL_DEV, False)
    if _libc.syscall(_SYS_RESTRICT_SELF, ctypes.c_int(ruleset), ctypes.c_uint32(0)) < 0:
        _fail(f"cannot restrict the command: {os.strerror(ctypes.get_errno())}")
    os.close(ruleset)


def _set_limits(limits: dict) -> None:
    for name, value in limits.items():
        try:
            resource.setrlimit(LIMITS[name], (value, value))
        except (ValueError, OSError) as e:
            _fail(f"cannot set the {name} limit: {e}")
    # A file grown past the size limit then fails with "File too large", which the program reports
    # in words, instead of the program dying of SIGXFSZ without a word. A broken pipe ends a writer as
    # it would in a terminal: the interpreter ignores SIGPIPE for itself, and an ignored signal stays
    # ignored across exec.
    _libc.signal(_SIGXFSZ, ctypes.c_void_p(_SIG_IGN))
    _libc.signal(_SIGPIPE, ctypes.c_void_p(_SIG_DFL))


def _given_environment() -> dict:
    """The environment this program was started with. The interpreter sets LC_CTYPE in its own when
    it finds the C locale, and the command gets what the daemon gave it, no more."""
    try:
        with open("/proc/self/environ", "rb") as f:
            block = f.read()
    except OSError:
        return dict(os.environ)
    env = {}
    for entry in block.split(b"\0"):
        name, equals, value = entry.partition(b"=")
        if equals and name:
            env[os.fsdecode(name)] = os.fsdecode(value)
    return env


def main(argv: list) -> None:
    env = _given_environment()
    workspace, reads, writes, devices, limits = None, [], [], [], {}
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
        elif arg == "--write":
            writes.append(value)
        elif arg == "--device":
            devices.append(value)
        elif arg == "--limit":
            name, _, number = value.partition("=")
            if name not in LIMITS or not (number.isascii() and number.isdigit()) or int(number) >= 1 << 63:
                _fail(f"bad limit {value}")
            limits[name] = int(number)
        else:
            _fail(f"unknown option {arg}")
    program = list(args)
    if workspace is None or not program or not program[0]:
        _fail("usage: --workspace DIR [--read DIR]... -- PROGRAM ARG...")
    if _libc.prctl(_PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        _fail("cannot set no_new_privs")
    _set_limits(limits)
    try:
        os.chdir(workspace)
    except OSError as e:
        _fail(f"cannot enter the workspace: {e.strerror}")
    _confine(workspace, reads, writes, devices)
    try:
        os.execvpe(program[0], program, env)
    except OSError as e:
        _fail(f"cannot run {program[0]}: {e.strerror}")


if __name__ == "__main__":
    main(sys.argv[1:])
