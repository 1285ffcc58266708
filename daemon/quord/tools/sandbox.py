"""The sandbox every program the daemon runs for a model goes into, made with bubblewrap.

A command gets namespaces of its own: PIDs (the command's first process is the
only one bubblewrap waits for; when it ends, or when the daemon ends it, the
namespace ends and the kernel kills everything else the command started,
whatever it did to its parents), a network with nothing but its own loopback
(no port of this computer, no abstract UNIX socket of the host), IPC, UTS and a
user namespace in which it holds no capability and may not make another. It sees
the system's folders read-only, its workspace read-write at the same path, a
private /tmp and a minimal /dev; nothing of the home folder, /run, the data
folder or other agents' workspaces exists in it, so no socket of the desktop can
be reached by path either. It starts in a session of its own (no terminal to
push keys into), with a minimal environment, and with bounds on its processes,
memory, file size and open files (the helper sets them inside, then adds
Landlock as a second wall), and the system calls it never needs refused
(seccomp.py). Where the daemon may make control groups, the
command's processes and memory are also bounded there as a whole, and a command
stopped by a bound says so.

Where bubblewrap is missing or cannot make a sandbox (user namespaces turned
off), no command runs: the refusal says why and how to enable it.
"""

from __future__ import annotations

import functools
import os
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping, Optional, Sequence

from . import sandbox_exec
from .workspace import ToolError, Workspace

HELPER = str(Path(sandbox_exec.__file__).resolve())
# Where the app folder keeps the compiled twin of sandbox_exec.py (<app folder>/libexec/sandbox-exec,
# built from sandbox_exec.c): the app's launcher, python/bin/python3, names it here.
COMPILED_HELPER_VARIABLE = "QUORD_SANDBOX_EXEC"
SYSTEM_FOLDERS = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt")
# Files of /etc that only root may read: hidden even from a daemon that runs as root.
HIDDEN_SYSTEM_FILES = ("/etc/shadow", "/etc/shadow-", "/etc/gshadow", "/etc/gshadow-", "/etc/sudoers")
HIDDEN_SYSTEM_FOLDERS = ("/etc/ssh", "/etc/ssl/private", "/etc/sudoers.d")
DEVICES = ("/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty", "/dev/pts",
           "/dev/ptmx")
# What a command inherits of the daemon's environment; nothing else (no keys, no tokens).
PASSED_ON = ("LANG", "LC_ALL", "LC_CTYPE", "TZ", "USER", "LOGNAME")
BWRAP_FALLBACK_PATH = "/usr/bin:/bin:/usr/local/bin"
INSTALL_HINT = "Install it (on Debian or Ubuntu: sudo apt install bubblewrap) and try again."
USERNS_HINT = ("Allow unprivileged user namespaces (for instance: sudo sysctl -w kernel.unprivileged_userns_clone=1, "
               "or on Ubuntu an AppArmor profile that lets bwrap use them) and try again.")

MiB = 1024 * 1024


@dataclass(frozen=True)
class Bounds:
    """What one command may use at most."""

    processes: int = 512
    memory: int = 2048 * MiB
    file_size: int = 1024 * MiB
    open_files: int = 4096
    tmp_size: int = 512 * MiB


DEFAULT_BOUNDS = Bounds()


def find_bwrap(search_path: str) -> Optional[str]:
    return shutil.which("bwrap", path=f"{search_path}{os.pathsep}{BWRAP_FALLBACK_PATH}")


class _Probe:
    """Whether this machine's bubblewrap can make the sandbox. A success is remembered for the
    life of the process; a failure is asked again next time, so installing bubblewrap or allowing
    user namespaces takes effect without a restart."""

    def __init__(self) -> None:
        self.working: set[str] = set()

    def check(self, bwrap: Optional[str]) -> str:
        if bwrap is None:
            raise ToolError("Commands can't run on this computer: the sandbox they run in needs bubblewrap (bwrap), "
                            f"which is not installed. {INSTALL_HINT}")
        if bwrap in self.working:
            return bwrap
        argv = [bwrap, *_NAMESPACES, "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--", "/bin/true"]
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  timeout=10, env={"PATH": BWRAP_FALLBACK_PATH})
        except (OSError, subprocess.TimeoutExpired) as e:
            raise ToolError(f"Commands can't run on this computer: bubblewrap could not be started ({e}). "
                            f"{INSTALL_HINT}") from None
        if done.returncode != 0:
            said = done.stderr.decode("utf-8", "replace").strip().splitlines()
            reason = said[-1] if said else f"exit status {done.returncode}"
            if "Unknown option" in reason:
                raise ToolError(f"Commands can't run on this computer: its bubblewrap is too old ({reason}); "
                                "the sandbox needs bubblewrap 0.8 or newer. Update it and try again.")
            raise ToolError("Commands can't run on this computer: bubblewrap could not make their sandbox "
                            f"({reason}). {USERNS_HINT}")
        self.working.add(bwrap)
        return bwrap


PROBE = _Probe()

_NAMESPACES = ("--unshare-user", "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts",
               "--unshare-cgroup-try", "--disable-userns", "--cap-drop", "ALL", "--die-with-parent",
               "--new-session")


def _inside(path: str, root: str) -> bool:
    return path == root or path.startswith(root.rstrip("/") + "/")


def readable_folders(search_path: str, workspace: Workspace, system: tuple[str, ...] = SYSTEM_FOLDERS) -> list[str]:
    """The system's folders plus the folders of the PATH, without any that would reveal the user's files.

    A folder that holds the home folder, the workspace or Tamsel's data folder is left out whole, a
    system folder included: a data folder kept in /opt takes /opt away from commands rather than
    show them the token. A folder inside the data folder is left out too.
    """
    home = os.path.realpath(os.path.expanduser("~"))
    private = [*workspace.forbidden_dirs, *([workspace.data_root] if workspace.data_root else [])]
    shut = [home, workspace.real_root, *private]
    folders: list[str] = []
    for entry in (*system, *search_path.split(os.pathsep)):
        if not entry or not os.path.isabs(entry):
            continue
        real = os.path.realpath(entry)
        if (real == "/" or not os.path.isdir(real) or any(_inside(s, real) for s in shut)
                or any(_inside(real, p) for p in private)):
            continue
        if real not in folders:
            folders.append(real)
    return folders


def command_env(workspace: Workspace, search_path: str, source: Mapping[str, str]) -> dict[str, str]:
    env = {name: source[name] for name in PASSED_ON if source.get(name)}
    env.update(PATH=search_path, HOME=workspace.real_root, TMPDIR="/tmp", SHELL="/bin/bash", TERM="dumb",
               PAGER="cat", GIT_PAGER="cat", NO_COLOR="1")
    env.setdefault("LANG", "C.UTF-8")
    return env


def _mounts(workspace: Workspace, folders: list[str], bounds: Bounds) -> list[str]:
    """bubblewrap's mount arguments: system folders read-only (a folder that is a link on this system,
    such as /bin on a merged /usr, becomes the same link), a private /tmp, then the workspace."""
    out: list[str] = []
    bound: list[str] = []
    for folder in folders:
        if any(_inside(folder, b) for b in bound):
            continue
        bound.append(folder)
        out += ["--ro-bind", folder, folder]
    for link in SYSTEM_FOLDERS:
        if os.path.islink(link) and any(_inside(os.path.realpath(link), b) for b in bound):
            out += ["--symlink", os.readlink(link), link]
    if any(_inside("/etc", b) for b in bound):
        for path in HIDDEN_SYSTEM_FILES:
            if os.path.isfile(path):
                out += ["--ro-bind", "/dev/null", path]
        for path in HIDDEN_SYSTEM_FOLDERS:
            if os.path.isdir(path):
                out += ["--tmpfs", path]
    out += ["--proc", "/proc", "--dev", "/dev", "--size", str(bounds.tmp_size), "--tmpfs", "/tmp"]
    # A folder of the PATH below /tmp (a tool unpacked there) would be hidden by the private /tmp.
    for folder in bound:
        if folder != "/tmp" and _inside(folder, "/tmp"):
            out += ["--ro-bind", folder, folder]
    out += ["--bind", workspace.real_root, workspace.real_root, "--chdir", workspace.real_root]
    return out


@dataclass(frozen=True)
class Helper:
    """The program bubblewrap starts in the sandbox to finish it: ``file`` is shown inside, ``argv`` runs."""

    file: str
    argv: tuple[str, ...]


def choose_helper(environ: Mapping[str, str]) -> Helper:
    """The compiled helper the launcher named, where it is a program; else sandbox_exec.py, the same
    helper run by the daemon's interpreter (the daemon run from its source has no build)."""
    compiled = environ.get(COMPILED_HELPER_VARIABLE) or ""
    if os.path.isabs(compiled) and os.path.isfile(compiled) and os.access(compiled, os.X_OK):
        real = os.path.realpath(compiled)
        return Helper(real, (real,))
    return Helper(HELPER, (os.path.realpath(sys.executable), "-I", "-S", HELPER))


@functools.cache
def helper() -> Helper:
    """The helper of this daemon's commands, chosen once. Commands never see the variable that names it:
    command_env passes only its own short list."""
    return choose_helper(os.environ)


def interpreter_folders() -> list[str]:
    """Where the daemon's interpreter and its standard library live, for what runs on it in the sandbox
    (sandbox_exec.py, Claude Code's relay and keeper; a shipped Python may live outside the system's
    folders)."""
    return [os.path.realpath(sys.base_prefix), os.path.dirname(os.path.realpath(sys.executable))]


def sandbox_argv(workspace: Workspace, program: list[str], *, search_path: str, bwrap: str,
                 bounds: Bounds = DEFAULT_BOUNDS, seccomp_fd: Optional[int] = None, shown: Sequence[str] = (),
                 writable: Sequence[str] = (), placed: Sequence[tuple[str, str]] = (),
                 uid: Optional[int] = None) -> list[str]:
    """The whole command line: bubblewrap, then the helper inside it, then the program.

    ``shown`` are further files or folders the program may read (and run), ``writable`` further
    folders it may change, each at its own path; ``placed`` are files it may change, each (path,
    where it appears inside); ``uid`` is who the program is inside the sandbox (by default the
    daemon's own user)."""
    folders = readable_folders(search_path, workspace)
    for extra in interpreter_folders():
        if not any(_inside(extra, f) for f in folders):
            folders += readable_folders("", workspace, (extra,))
    extra_mounts: list[str] = []
    for path in shown:
        extra_mounts += ["--ro-bind", path, path]
    for path in writable:
        extra_mounts += ["--bind", path, path]
    for path, inside in placed:
        extra_mounts += ["--bind", path, inside]
    identity = ["--uid", str(uid), "--gid", str(uid)] if uid is not None else []
    finisher = helper()
    argv = [bwrap, *_NAMESPACES, *identity, "--hostname", "sandbox", *_mounts(workspace, folders, bounds),
            *extra_mounts, *(["--seccomp", str(seccomp_fd)] if seccomp_fd is not None else []),
            "--ro-bind", finisher.file, finisher.file, "--", *finisher.argv, "--workspace", workspace.real_root]
    for folder in [*folders, *shown, "/proc"]:
        argv += ["--read", folder]
    for folder in ("/tmp", "/dev/shm", *writable, *(inside for _, inside in placed)):
        argv += ["--write", folder]
    for device in DEVICES:
        argv += ["--device", device]
    for name, value in (("nproc", bounds.processes), ("data", bounds.memory), ("fsize", bounds.file_size),
                        ("nofile", bounds.open_files), ("core", 0)):
        argv += ["--limit", f"{name}={value}"]
    return [*argv, "--", *program]


def joining_cgroups(join_files: list[str], argv: list[str]) -> list[str]:
    """``argv`` started by a shell that first moves itself into the command's control groups (writing 0
    to each of ``join_files``, see cgroups.CommandGroups.join_files), so that bubblewrap and everything
    below it are counted there from their first fork."""
    if not join_files:
        return argv
    moves = " && ".join(f"echo 0 > {shlex.quote(path)}" for path in join_files)
    return ["/bin/sh", "-c", f"{moves} || exit 125; exec \"$@\"", "sh", *argv]


def env_for(workspace: Workspace, search_path: str, environ: Optional[Mapping[str, str]]) -> dict[str, str]:
    return command_env(workspace, search_path, os.environ if environ is None else environ)
