"""What the benchmarks share: the process tree of a program, its memory and its CPU time, read
from /proc, a sampler that keeps a CPU timeline while a scenario runs, and the daemon started on an
ephemeral loopback port."""
import asyncio
import contextlib
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "integration"))
from shellkit import descendants  # noqa: E402  (shared with the integration tests)

CLK_TCK = os.sysconf("SC_CLK_TCK")
HERE = Path(__file__).resolve().parent


def build_helper(source, packages, folder):
    """Compiles one of the benchmarks' small C programs beside this file into `folder`."""
    binary = Path(folder) / Path(source).stem
    subprocess.run(["sh", "-c", f"cc -O2 -o {binary} {HERE / source} $(pkg-config --cflags --libs {packages})"],
                   check=True)
    return binary


def build_bare_window(folder):
    """The yardstick: a bare WebKitGTK window on a one-line page (shell_bare_window.c)."""
    return build_helper("shell_bare_window.c", "webkit2gtk-4.1", folder)


def pss_kib(pid, exclude=()):
    """Proportional set size of `pid` and its descendants, less the trees rooted at `exclude`."""
    left_out = {p for root in exclude if root for p in descendants(root)}
    total = 0
    for member in descendants(pid):
        if member in left_out:
            continue
        try:
            for line in Path(f"/proc/{member}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_ticks(pid):
    """User and system time of one process (all its threads) in clock ticks; None once it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


class CpuSampler:
    """Samples the CPU time of groups of processes every `interval` seconds on a thread of its own.

    `groups()` names the processes of each group (re-read once a second, so children that come and
    go are followed); the timeline keeps, per sample, the wall-clock time and each process's ticks."""

    def __init__(self, groups, interval=0.1):
        self._groups = groups
        self._interval = interval
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self.samples = []  # (epoch seconds, {group: {pid: ticks}})
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        members, refreshed = {}, 0.0
        while not self._stop.is_set():
            now = time.time()
            if now - refreshed >= 1.0:
                try:
                    members = self._groups()
                except Exception:  # a group whose root has just gone: keep the last known members
                    pass
                refreshed = now
            sample = {}
            for group, pids in members.items():
                ticks = {pid: cpu_ticks(pid) for pid in pids}
                sample[group] = {pid: t for pid, t in ticks.items() if t is not None}
            with self._lock:
                self.samples.append((now, sample))
            self._stop.wait(self._interval)

    def stop(self):
        self._stop.set()
        self._thread.join(5)

    def _nearest(self, at):
        with self._lock:
            samples = list(self.samples)
        if not samples:
            return None
        return min(samples, key=lambda s: abs(s[0] - at))

    def percent(self, group, start, end):
        """Average CPU of `group` between two wall-clock times, in per cent of one core."""
        a, b = self._nearest(start), self._nearest(end)
        if a is None or b is None or b[0] <= a[0]:
            return None
        before, after = a[1].get(group, {}), b[1].get(group, {})
        # A process born inside the window counts from zero; one that ended inside it is lost.
        ticks = sum(t - before.get(pid, 0) for pid, t in after.items())
        return ticks / CLK_TCK / (b[0] - a[0]) * 100

    def wait_until(self, at):
        """Sleeps until the wall clock reaches `at` and a sample at or after it exists."""
        while time.time() < at + self._interval * 1.5:
            time.sleep(0.05)

    def settled_until(self, group, start, until, limit_percent, window=1.0, step=0.1):
        """The time from `start` on after which `group` stays under `limit_percent` in every
        `window` up to `until`, as seconds after `start`: a quiet second between two busy stretches
        does not count as settled. None when the last window before `until` is still over it."""
        t = until - window
        settled = None
        while t >= start:
            value = self.percent(group, t, t + window)
            if value is not None and value >= limit_percent:
                break
            settled = t
            t -= step
        return None if settled is None else settled - start


class ValueSampler:
    """Calls `read()` every `interval` seconds on a thread of its own and keeps (time, value)."""

    def __init__(self, read, interval=1.0):
        self._read = read
        self._interval = interval
        self._stop = threading.Event()
        self.samples = []
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                self.samples.append((time.time(), self._read()))
            except OSError:
                pass
            self._stop.wait(self._interval)

    def stop(self):
        self._stop.set()
        self._thread.join(5)

    def before(self, at):
        """The last value read at or before `at`."""
        earlier = [v for t, v in self.samples if t <= at]
        return earlier[-1] if earlier else None

    def after(self, at):
        """The first value read at or after `at`."""
        later = [v for t, v in self.samples if t >= at]
        return later[0] if later else None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def quord_daemon(daemon_dir, data, env):
    """The daemon (python3 -m quord) on an ephemeral loopback port with the data folder ``data``; yields the
    port and the process, and stops the daemon it started when the block ends."""
    port = free_port()
    proc = subprocess.Popen([sys.executable, "-m", "quord", "--port", str(port)], cwd=str(daemon_dir),
                            env={**env, "TAMSEL_DATA_DIR": str(data), "PYTHONPATH": str(daemon_dir)},
                            stderr=subprocess.DEVNULL)
    try:
        yield port, proc
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


async def daemon_token(port, data):
    """The daemon's token, once it listens."""
    for _ in range(300):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                break
        except OSError:
            await asyncio.sleep(0.05)
    return json.loads((Path(data) / "auth" / "quord_token.json").read_text())["token"]
