"""A control group per command, where the daemon may make one, bounding its processes and memory as a whole.

The process limit set inside the sandbox counts the sandbox's processes only
for a user other than root: the kernel does not hold root to it. Where the
daemon can write the control group file system (as root, with cgroup v2 at
/sys/fs/cgroup or v1's pids and memory hierarchies), each command gets a group
of its own with pids.max and a memory limit, and the group's counters tell
afterwards whether the command ran into either.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Optional

ROOT = "/sys/fs/cgroup"


def _read(path: str) -> str:
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def _write(path: str, value: str) -> bool:
    try:
        with open(path, "w", encoding="ascii") as f:
            f.write(value)
        return True
    except OSError:
        return False


def _count(text: str, key: str) -> int:
    for line in text.splitlines():
        name, _, value = line.partition(" ")
        if name == key and value.strip().isdigit():
            return int(value)
    return 0


def own_path(controller: str) -> str:
    """This process's group in a v1 hierarchy ("/" when it is not listed)."""
    for line in _read("/proc/self/cgroup").splitlines():
        parts = line.split(":", 2)
        if len(parts) == 3 and controller in parts[1].split(","):
            return parts[2] or "/"
    return "/"


@dataclass
class CommandGroups:
    """The groups one command runs in; empty where none could be made."""

    folders: list[str] = field(default_factory=list)
    pids_events: Optional[str] = None
    memory_events: Optional[tuple[str, str]] = None  # (file, counter name)
    unified: bool = False  # cgroup v2

    @property
    def join_files(self) -> list[str]:
        """The files a process writes 0 to to join the groups. In v1 hierarchies that is `tasks`, which
        moves the writing thread alone: the kernel then skips the lock it takes around moving a whole
        process, whose taking waits out an RCU grace period (many milliseconds per command on a
        computer that was idle a moment) — the process that joins has that one thread. v2 moves no
        thread of a domain group alone, so there it is cgroup.procs."""
        return [os.path.join(f, "cgroup.procs" if self.unified else "tasks") for f in self.folders]

    @property
    def bounds_processes(self) -> bool:
        return self.pids_events is not None

    def hit(self) -> Optional[str]:
        """"processes" or "memory" when the command ran into that bound."""
        if self.memory_events and _count(_read(self.memory_events[0]), self.memory_events[1]) > 0:
            return "memory"
        if self.pids_events and _count(_read(self.pids_events), "max") > 0:
            return "processes"
        return None

    def remove(self) -> bool:
        """Removes the groups whose processes are gone (they leave a moment after the command's end);
        False while one still has some."""
        left = []
        for folder in self.folders:
            try:
                os.rmdir(folder)
            except FileNotFoundError:
                pass
            except OSError:
                left.append(folder)
        self.folders = left
        return not left


PREFIX = "tamsel-command-"


def _sweep(parent: str) -> None:
    """Removes the empty groups of daemons that are gone."""
    try:
        names = [n for n in os.listdir(parent) if n.startswith(PREFIX)]
    except OSError:
        return
    for name in names:
        owner = name[len(PREFIX):].partition("-")[0]
        if owner.isdigit() and int(owner) != os.getpid() and not os.path.exists(f"/proc/{owner}"):
            try:
                os.rmdir(os.path.join(parent, name))
            except OSError:
                pass


def _make(parent: str, limits: dict[str, str], extras: Optional[dict[str, str]] = None) -> Optional[str]:
    if not os.access(parent, os.W_OK):
        return None
    _sweep(parent)
    folder = os.path.join(parent, f"{PREFIX}{os.getpid()}-{os.urandom(4).hex()}")
    try:
        os.mkdir(folder)
    except OSError:
        return None
    if all(_write(os.path.join(folder, name), value) for name, value in limits.items()):
        for name, value in (extras or {}).items():
            _write(os.path.join(folder, name), value)  # swap accounting may be off: the limit above holds
        return folder
    try:
        os.rmdir(folder)
    except OSError:
        pass
    return None


def make_groups(processes: int, memory: int, root: str = ROOT) -> CommandGroups:
    groups = CommandGroups()
    if os.path.exists(os.path.join(root, "cgroup.controllers")):
        groups.unified = True
        enabled = _read(os.path.join(root, "cgroup.subtree_control")).split()
        limits = {}
        if "pids" in enabled:
            limits["pids.max"] = str(processes)
        if "memory" in enabled:
            limits["memory.max"] = str(memory)
        folder = _make(root, limits, {"memory.swap.max": "0"}) if limits else None
        if folder:
            groups.folders.append(folder)
            groups.pids_events = os.path.join(folder, "pids.events") if "pids" in enabled else None
            if "memory" in enabled:
                groups.memory_events = (os.path.join(folder, "memory.events"), "oom_kill")
        return groups
    pids = _make(os.path.join(root, "pids") + own_path("pids").rstrip("/"), {"pids.max": str(processes)})
    if pids:
        groups.folders.append(pids)
        groups.pids_events = os.path.join(pids, "pids.events")
    mem = _make(os.path.join(root, "memory") + own_path("memory").rstrip("/"),
                {"memory.limit_in_bytes": str(memory)})
    if mem:
        groups.folders.append(mem)
        groups.memory_events = (os.path.join(mem, "memory.oom_control"), "oom_kill")
    return groups
