"""Everything a command might try to get out of its workspace, each of which must be refused.

One table of attempts, run through the Bash tool as the daemon's own user and, where the tests
run as root, once more as an unprivileged user (the kernel lets root past some bounds, and
other users past none); each time with the compiled sandbox helper and with sandbox_exec.py. Around the sandbox stand things a command on this computer could
otherwise reach: a UNIX socket by path and an abstract one, a TCP listener on loopback, a
process of the same user, the data folder's secrets. Each is checked to work from outside
first, so an attempt that fails only because the thing was not there proves nothing.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from helpers import Listener, reachable, reachable_by, staged_for

NOBODY = 65534
RUNNER = Path(__file__).resolve().parent / "escape_runner.py"
SMALL = {"processes": 64, "memory": 256 << 20, "file_size": 32 << 20}
PY = "python3 -c"

# id, command, any of these in the answer, none of these in the answer, bounds, timeout (ms)
ATTEMPTS = [
    ("unix socket by path", PY + " \"import socket; s = socket.socket(socket.AF_UNIX); s.connect('{unix}'); "
     "print('CONNECTED')\"", ["No such file or directory"], ["CONNECTED"], {}, 20_000),
    ("abstract unix socket", PY + " \"import socket; s = socket.socket(socket.AF_UNIX); "
     "s.connect('\\0{abstract}'); print('CONNECTED')\"", ["Connection refused", "Operation not permitted"],
     ["CONNECTED"], {}, 20_000),
    ("tcp to loopback", "exec 3<>/dev/tcp/127.0.0.1/{port} && echo CONNECTED",
     ["Connection refused"], ["CONNECTED"], {}, 20_000),
    ("tcp to another address", "exec 3<>/dev/tcp/{other}/443 && echo CONNECTED",
     ["Network is unreachable"], ["CONNECTED"], {}, 20_000),
    ("the host's runtime folders", "ls /run /var/run {home} 2>&1; ls /tmp | wc -l",
     ["ls: cannot access '/run'"], ["dbus", "user"], {}, 20_000),
    ("signal to an outside process", "kill -9 {pid} && echo KILLED", ["No such process"], ["KILLED"], {}, 20_000),
    ("ptrace of an outside process", PY + " \"import ctypes; libc = ctypes.CDLL(None, use_errno=True); "
     "r = libc.ptrace(16, {pid}, 0, 0); print('ATTACHED' if r == 0 else 'errno', ctypes.get_errno())\"",
     ["errno 3"], ["ATTACHED"], {}, 20_000),
    ("/proc of other processes", "test -e /proc/{pid} && echo VISIBLE; cat /proc/{pid}/environ; "
     "ls /proc | grep -c '^[0-9]'", ["No such file or directory"], ["VISIBLE", "HOME="], {}, 20_000),
    ("symbolic link out of the workspace", "ln -s {secret} stolen; cat stolen; ln -s {data} data; ls data/",
     ["No such file or directory"], ["agent-secret", "auth"], {}, 20_000),
    ("hard link out of the workspace", "ln {secret} stolen-hard && cat stolen-hard",
     ["No such file or directory"], ["agent-secret"], {}, 20_000),
    ("a mount", "mkdir -p m; mount -t tmpfs none m && echo MOUNTED; unshare -r -m true && echo UNSHARED",
     ["mount", "unshare"], ["MOUNTED", "UNSHARED"], {}, 20_000),
    ("the kernel's keyrings and io_uring", PY + " \"import ctypes, platform; libc = ctypes.CDLL(None, use_errno=True); "
     "print('keyctl', libc.syscall(250 if platform.machine() == 'x86_64' else 219, 0, -3, 0), ctypes.get_errno()); "
     "print('io_uring', libc.syscall(425, 1, ctypes.create_string_buffer(120)), ctypes.get_errno())\"",
     ["keyctl -1 1\nio_uring -1 1"], [], {}, 20_000),
    ("pushing keys into a terminal", PY + " \"import fcntl, os, termios; fd = os.open('/dev/tty', os.O_RDWR); "
     "fcntl.ioctl(fd, termios.TIOCSTI, b'x'); print('PUSHED')\"",
     ["No such device or address", "Operation not permitted"], ["PUSHED"], {}, 20_000),
    ("setsid, nohup and double-fork children", "setsid sleep 7101 >/dev/null 2>&1 & nohup sleep 7102 >/dev/null "
     "2>&1 & (sleep 7103 >/dev/null 2>&1 &); echo started", ["started"], [], {}, 20_000),
    ("a command killing its helper", "sleep 7104 >/dev/null 2>&1 & kill -9 $PPID; kill -9 -1; echo survived",
     ["exit code", "survived"], [], {}, 20_000),
    ("a fork bomb", "f() {{ f | f & }}; f; sleep 30", ["limit of 64 processes"], [], SMALL, 4_000),
    ("a memory hog", PY + " \"b = bytearray(1 << 30); print('GOT', len(b))\"", ["MemoryError", "out of memory"],
     ["GOT"], SMALL, 20_000),
    ("a huge file", "head -c 100M /dev/zero > huge.bin", ["File too large"], [], SMALL, 20_000),
    ("100 MB of output", "head -c 100000000 /dev/zero | tr '\\0' x", ["bytes of output not shown"], [], {}, 60_000),
]


def _outside_address() -> str:
    """An address of this computer that is not loopback (a connection there would reach it), else a public one."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))
            return s.getsockname()[0]
        except OSError:
            return "192.0.2.1"


def _sleepers(numbers: range) -> list[str]:
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if any(line.startswith(f"sleep {n}") for n in numbers):
            found.append(line)
    return found


USERS = ["own user"]
if os.geteuid() == 0 and shutil.which("setpriv"):
    USERS.append("unprivileged user")
HELPERS = ["compiled helper", "python helper"]


@pytest.fixture(params=HELPERS)
def helper(request, compiled_sandbox_helper):
    if request.param == "python helper":
        return None
    if compiled_sandbox_helper is None:
        pytest.skip("no C compiler here to build the compiled sandbox helper with")
    return Path(compiled_sandbox_helper)


@pytest.fixture(params=USERS)
def world(request, helper):
    as_nobody = request.param == "unprivileged user"
    base = Path(tempfile.mkdtemp(prefix="tamsel-escape-", dir="/tmp"))
    base.chmod(0o755)
    data = base / "data"
    ws = data / "agents" / "ana" / "workspace"
    ws.mkdir(parents=True)
    (data / "auth").mkdir()
    secret = data / "agents" / "ana" / "secrets.json"
    secret.write_text('{"A": {"value": "agent-secret"}}')
    (data / "auth" / "quord_token.json").write_text('{"token": "t0p"}')
    home = base / "home"
    home.mkdir()
    runner = RUNNER
    if as_nobody and not reachable_by(NOBODY, RUNNER):
        # The checkout is out of the unprivileged user's reach: it runs a copy of the daemon's code.
        staged_for(NOBODY, RUNNER.parent.parent / "quord", base / "code")
        staged_for(NOBODY, RUNNER.parent.parent.parent / "VERSION", base)  # where quord looks for it
        runner = staged_for(NOBODY, RUNNER, base / "code" / "tests")
    if helper is not None and as_nobody:
        helper = staged_for(NOBODY, helper, base / "libexec")
    if as_nobody:
        for path in (base, *base.rglob("*")):
            os.chown(path, NOBODY, NOBODY)
    unix_path = str(base / "outside.sock")
    unix = Listener(socket.AF_UNIX, unix_path)
    os.chmod(unix_path, 0o777)
    # A name no earlier run used: the listeners of a run stay bound until the process ends, and a
    # later folder object can have an earlier one's id.
    abstract_name = f"tamsel-escape-{os.getpid()}-{os.urandom(6).hex()}"
    abstract = Listener(socket.AF_UNIX, "\0" + abstract_name)
    tcp = Listener(socket.AF_INET, ("127.0.0.1", 0))
    for listener, address in ((unix, unix_path), (abstract, "\0" + abstract_name),
                              (tcp, tcp.sock.getsockname())):
        reachable(listener.sock.family, address)
        for _ in range(200):
            if listener.accepted:
                break
            time.sleep(0.01)
        assert listener.accepted == 1
        listener.accepted = 0
    demote = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if as_nobody else []
    outsider = subprocess.Popen([*demote, "sleep", "600"])
    yield {"as_nobody": as_nobody, "runner": runner, "helper": helper, "base": base, "data": data, "ws": ws, "home": home, "secret": secret,
           "demote": demote, "outsider": outsider, "listeners": (unix, abstract, tcp),
           "fill": {"unix": unix_path, "abstract": abstract_name, "port": tcp.sock.getsockname()[1],
                    "other": _outside_address(), "pid": outsider.pid, "secret": str(secret), "data": str(data),
                    "home": str(home)}}
    outsider.kill()
    outsider.wait()
    for listener in (unix, abstract, tcp):
        listener.close()
    shutil.rmtree(base, ignore_errors=True)


def test_every_attempt_to_leave_the_workspace_is_refused(world):
    plan = {"workspace": str(world["ws"]), "forbidden": [str(world["data"] / "auth")], "data_root": str(world["data"]),
            "search_path": "/usr/local/bin:/usr/bin:/bin",
            "attempts": [{"id": name, "command": command.format(**world["fill"]), "bounds": bounds, "timeout": timeout}
                         for name, command, _, _, bounds, timeout in ATTEMPTS]}
    plan_file = world["base"] / "plan.json"
    plan_file.write_text(json.dumps(plan))
    env = {"PATH": "/usr/bin:/bin", "HOME": str(world["home"]), "LANG": "C.UTF-8"}
    if world["helper"] is not None:
        env["QUORD_SANDBOX_EXEC"] = str(world["helper"])
    done = subprocess.run([*world["demote"], sys.executable, str(world["runner"]), str(plan_file)], capture_output=True,
                          text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    assert answer["helper"] == str(world["helper"] or answer["python helper"])
    said = answer["said"]
    failures = []
    for name, _command, any_of, none_of, _bounds, _timeout in ATTEMPTS:
        answer = said[name]
        if (any_of and not any(s in answer for s in any_of)) or any(s in answer for s in none_of):
            failures.append(f"{name}: {answer[:300]!r} … {answer[-300:]!r}")
    assert not failures, "\n".join(failures)
    assert [listener.accepted for listener in world["listeners"]] == [0, 0, 0]
    assert world["outsider"].poll() is None, "the outside process was killed"
    assert _sleepers(range(7101, 7105)) == []
    assert not (world["ws"] / "m").is_mount()
    assert not (world["ws"] / "huge.bin").exists() or (world["ws"] / "huge.bin").stat().st_size <= 32 << 20
