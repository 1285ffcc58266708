"""The sandbox helper, compiled (sandbox_exec.c) and in Python (sandbox_exec.py): one table of cases,
each run against both with the same expectations, so that the two cannot drift apart.

The helper runs here outside bubblewrap, as a child of the test: what it does itself is what is
checked (its words and exit status, the bounds, the signals and the environment it hands on, and
Landlock with its scopes, which are then the only wall between the command and this computer).
"""

import ctypes
import errno
import os
import socket
import struct
import subprocess
import sys
from pathlib import Path

import pytest

from quord.tools import sandbox, sandbox_exec

ABI = sandbox_exec.landlock_abi()
USAGE = "sandbox: usage: --workspace DIR [--read DIR]... -- PROGRAM ARG...\n"
SYSTEM = ["--read", "/usr", "--read", "/bin", "--read", "/lib", "--read", "/lib64", "--read", "/etc",
          "--read", "/proc", "--device", "/dev/null", "--device", "/dev/zero"]
# The signals a command starts with ignored, as bits of /proc's SigIgn (SIGPIPE 13, SIGXFSZ 25).
IGNORED = "m=0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); echo pipe=$(((m >> 12) & 1)) " \
          "xfsz=$(((m >> 24) & 1))"

# id, what the kernel must have, the helper's arguments, exit status, standard output, standard error
CASES = [
    ("nothing to run", None, ["--workspace", "{ws}", "--"], 125, "", USAGE),
    ("an empty program name", None, ["--workspace", "{ws}", "--", ""], 125, "", USAGE),
    ("no workspace", None, ["--read", "/usr", "--", "true"], 125, "", USAGE),
    ("an option without its value", None, ["--workspace"], 125, "", "sandbox: --workspace needs a value\n"),
    ("an option taking -- as its value", None, ["--workspace", "--", "true"], 125, "",
     "sandbox: true needs a value\n"),
    ("an unknown option", None, ["--workspace", "{ws}", "--frob", "x", "--", "true"], 125, "",
     "sandbox: unknown option --frob\n"),
    *[(f"a bad limit {spec}", None, ["--workspace", "{ws}", "--limit", spec, "--", "true"], 125, "",
       f"sandbox: bad limit {spec}\n")
      for spec in ("stack=1", "nofile", "nofile=", "nofile=1e3", "nofile=-1", "nofile=\u00b2",
                   "nofile=9223372036854775808")],
    ("a bound above what the kernel allows", None, ["--workspace", "{ws}", "--limit", "nofile=9223372036854775807",
                                                    "--", "true"], 125, "",
     "sandbox: cannot set the nofile limit: not allowed to raise maximum limit\n"),
    ("a workspace that is not there", None, ["--workspace", "{ws}/gone", "--", "true"], 125, "",
     "sandbox: cannot enter the workspace: No such file or directory\n"),
    ("a workspace that is a file", None, ["--workspace", "{outside}/private", "--", "true"], 125, "",
     "sandbox: cannot enter the workspace: Not a directory\n"),
    ("a program that is not there", None, ["--workspace", "{ws}", *SYSTEM, "--", "no-such-program-here"], 125, "",
     "sandbox: cannot run no-such-program-here: No such file or directory\n"),
    ("a path that is not there", None, ["--workspace", "{ws}", *SYSTEM, "--", "{ws}/none"], 125, "",
     "sandbox: cannot run {ws}/none: No such file or directory\n"),
    # A file with no #! line is not handed to a shell (as C's execvp would).
    ("a file that is no program", None, ["--workspace", "{ws}", *SYSTEM, "--read", "{bin}", "--", "plain"], 125, "",
     "sandbox: cannot run plain: Exec format error\n"),
    ("a file that may not be run", None, ["--workspace", "{ws}", *SYSTEM, "--read", "{bin}", "--", "locked"], 125,
     "", "sandbox: cannot run locked: Permission denied\n"),
    ("the first program of that name on the PATH that runs", None,
     ["--workspace", "{ws}", *SYSTEM, "--read", "{bin}", "--read", "{bin2}", "--", "hello", "there"], 0,
     "hello there\n", ""),
    ("bounds, no_new_privs, the signals and the workspace", None,
     ["--workspace", "{ws}", *SYSTEM, "--limit", "nofile=64", "--limit", "core=0", "--limit", "nofile=80", "--",
      "sh", "-c", "pwd; ulimit -n; ulimit -c; grep NoNewPrivs /proc/self/status; " + IGNORED + "; yes | head -n 1"],
     0, "{ws}\n80\n0\nNoNewPrivs:\t1\npipe=0 xfsz=1\ny\n", ""),
    ("a file grown past its bound", None,
     ["--workspace", "{ws}", *SYSTEM, "--limit", "fsize=1000", "--",
      "sh", "-c", "head -c 2000 /dev/zero 2>&1 > big | grep -c 'File too large'; echo $?"], 0, "1\n0\n", ""),
    # The command gets the environment the helper was given: no LC_CTYPE added for the C locale.
    ("the environment", None, ["--workspace", "{ws}", *SYSTEM, "--", "env"], 0, "{env}", ""),
    ("Landlock: the workspace and what is listed, nothing else", "landlock",
     ["--workspace", "{ws}", *SYSTEM, "--read", "{ro}", "--read", "{outside}/shown.txt", "--write", "{rw}",
      "--read", "{ws}/not-there", "--",
      "sh", "-c", "echo a > made && cat made; echo b > {rw}/f && echo rw-ok; (echo c > {ro}/f) 2>/dev/null || "
      "echo ro-refused; ls {ro}; cat {outside}/shown.txt; (cat {outside}/private) 2>/dev/null || "
      "echo outside-refused; ls / > /dev/null && echo root-listed; echo d > /dev/null && echo device-ok"],
     0, "a\nrw-ok\nro-refused\nkept\nshown\noutside-refused\nroot-listed\ndevice-ok\n", ""),
    ("Landlock's scopes: signals and abstract sockets stay in", "scopes",
     ["--workspace", "{ws}", *SYSTEM, "--",
      "python3", "-c", "import os, socket\n"
      "try:\n os.kill({pid}, 0); print('signalled')\nexcept OSError as e: print(e.strerror)\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "try:\n s.connect('\\0{abstract}'); print('connected')\nexcept OSError as e: print(e.strerror)"],
     0, "Operation not permitted\nOperation not permitted\n", ""),
    ("a kernel without Landlock: the namespaces alone", "no landlock",
     ["--workspace", "{ws}", *SYSTEM, "--", "sh", "-c", "echo w > {outside}/written && cat {outside}/written"],
     0, "w\n", ""),
]


def _without_landlock() -> None:
    """In the child before the helper starts: a seccomp filter that answers ENOSYS to Landlock's first
    call, as a kernel built without it does."""
    libc = ctypes.CDLL(None, use_errno=True)
    code = [struct.pack("=HBBI", 0x20, 0, 0, 0),  # load the call's number
            struct.pack("=HBBI", 0x15, 0, 1, 444),  # landlock_create_ruleset?
            struct.pack("=HBBI", 0x06, 0, 0, 0x00050000 | errno.ENOSYS),
            struct.pack("=HBBI", 0x06, 0, 0, 0x7FFF0000)]
    filters = ctypes.create_string_buffer(b"".join(code))
    program = struct.pack("HxxxxxxQ", len(code), ctypes.addressof(filters))
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.c_char_p(program), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "cannot install the filter")


@pytest.fixture(params=["compiled", "python"])
def helper(request, compiled_sandbox_helper):
    if request.param == "python":
        return [sys.executable, "-I", "-S", sandbox.HELPER]
    if compiled_sandbox_helper is None:
        pytest.skip("no C compiler here to build the compiled sandbox helper with")
    return [compiled_sandbox_helper]


@pytest.fixture
def place(tmp_path):
    """A workspace, folders to show read-only and writable, one left out, and programs on the PATH."""
    ws, ro, rw, outside, first, second = (tmp_path / name for name in ("ws", "ro", "rw", "outside", "bin", "bin2"))
    for folder in (ws, ro, rw, outside, first, second):
        folder.mkdir()
    (ro / "kept").write_text("")
    (outside / "private").write_text("private\n")
    (outside / "shown.txt").write_text("shown\n")
    for folder, name, text, mode in ((first, "hello", "#!/bin/sh\necho not me\n", 0o644),
                                     (second, "hello", "#!/bin/sh\necho hello \"$@\"\n", 0o755),
                                     (first, "plain", "echo plain\n", 0o755),
                                     (first, "locked", "#!/bin/sh\necho locked\n", 0o644)):
        (folder / name).write_text(text)
        (folder / name).chmod(mode)
    env = {"PATH": f"{first}:{second}:/usr/bin:/bin", "LANG": "C", "MARK": "given"}
    outsider = subprocess.Popen(["sleep", "60"])
    listener = socket.socket(socket.AF_UNIX)
    abstract = f"tamsel-helper-test-{os.getpid()}-{os.urandom(4).hex()}"
    listener.bind("\0" + abstract)
    listener.listen()
    fill = {"ws": str(ws), "ro": str(ro), "rw": str(rw), "outside": str(outside), "bin": str(first), "bin2": str(second),
            "pid": str(outsider.pid), "abstract": abstract, "env": "".join(f"{k}={v}\n" for k, v in env.items())}
    yield fill, env
    listener.close()
    outsider.kill()
    outsider.wait()


@pytest.mark.parametrize("case", CASES, ids=[case[0] for case in CASES])
def test_both_helpers_do_the_same_in_the_same_words(helper, place, case):
    _name, kernel, args, status, out, err = case
    fill, env = place
    if kernel == "landlock" and ABI < 1 or kernel == "scopes" and ABI < 6:
        pytest.skip(f"this kernel's Landlock (version {ABI}) has no {kernel}")
    done = subprocess.run([*helper, *(arg.format(**fill) for arg in args)], env=env, capture_output=True,
                          preexec_fn=_without_landlock if kernel == "no landlock" else None, timeout=30)
    said = (done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace"))
    assert said == (status, out.format(**fill), err.format(**fill))


def test_the_daemon_runs_the_compiled_helper_the_launcher_names_and_else_the_python_one(tmp_path):
    program = tmp_path / "sandbox-exec"
    program.write_text("")
    program.chmod(0o755)
    (tmp_path / "not-a-program").write_text("")
    python = sandbox.Helper(sandbox.HELPER, (os.path.realpath(sys.executable), "-I", "-S", sandbox.HELPER))
    for named in (None, "", "sandbox-exec", str(tmp_path / "gone"), str(tmp_path / "not-a-program"), str(tmp_path)):
        environ = {} if named is None else {sandbox.COMPILED_HELPER_VARIABLE: named}
        assert sandbox.choose_helper(environ) == python, named
    (tmp_path / "link").symlink_to(program)
    chosen = sandbox.choose_helper({sandbox.COMPILED_HELPER_VARIABLE: str(tmp_path / "link")})
    assert chosen == sandbox.Helper(str(program), (str(program),))
