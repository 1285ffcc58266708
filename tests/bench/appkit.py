"""Running the real Tamsel window for the app benchmark: a throw-away install folder and data,
agents and a long chat seeded through the daemon's own code, the test-hooks build started with a
page script, the X window found and focused with xdotool, and the bare WebKitGTK window beside it.
Every process started here is stopped here, by its own id."""
import contextlib
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request
from pathlib import Path

from benchkit import CpuSampler, build_bare_window, build_helper, descendants, pss_kib

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT / "tests" / "integration"))
sys.path.insert(0, str(ROOT / "daemon"))
from shellkit import Process, Sandbox, wait_until  # noqa: E402
from quord.sessions import SessionBook  # noqa: E402
from quord.storage import Storage  # noqa: E402
from quord.util import new_id, now_iso  # noqa: E402

PAGE_SCRIPT = HERE / "app_page.js"
MAIN_URI = "tamsel://localhost/home/"


class TimedProcess(Process):
    """A child process whose output lines are kept with the wall-clock time each arrived."""

    def __init__(self, argv, env, name):
        self.arrivals = []
        super().__init__(argv, env, name)

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))
                self.arrivals.append(time.time())
                self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    def arrival_of(self, pattern, timeout=60, nth=0):
        """The first line matching `pattern` (or the nth after it, counting from 0) and the time it arrived."""
        match = self.wait_for(pattern, timeout, nth)
        regex = re.compile(pattern)
        with self._lock:
            arrived = [at for line, at in zip(self.lines, self.arrivals) if regex.search(line)]
        return match, arrived[nth]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def api(port, token, method, path, body=None, timeout=30):
    """One request to the daemon; the JSON reply (None for 204) and the time it took."""
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
    started = time.perf_counter()
    with urllib.request.urlopen(request, timeout=timeout) as response:
        raw = response.read()
    return (json.loads(raw) if raw else None), time.perf_counter() - started


def read_token(data):
    return json.loads((Path(data) / "auth" / "quord_token.json").read_text())["token"]


class TurnWatch:
    """Notes when the daemon has finished a turn of an agent's main chat, by asking for its
    latest turn every 50 ms (204 while one runs and before the first); on a thread of its own."""

    def __init__(self, port, token, agent):
        self.ended = []  # (wall-clock time, turn id)
        self._stop = threading.Event()
        self._args = (port, token, agent)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        port, token, agent = self._args
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        seen = None
        while not self._stop.wait(0.05):
            try:
                connection.request("GET", f"/agents/{agent}/turns/latest", headers={"Authorization": f"Bearer {token}"})
                response = connection.getresponse()
                body = response.read()
            except (OSError, http.client.HTTPException):
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                continue
            if response.status == 200:
                turn = json.loads(body).get("turn_id")
                if turn != seen:
                    seen = turn
                    self.ended.append((time.time(), turn))
        connection.close()

    def stop(self):
        self._stop.set()
        self._thread.join(5)


# ---------------------------------------------------------------- the install folder and its data

def desktop_env(home):
    """The display and session bus of this run, with a home and XDG folders of its own."""
    env = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "LANG")}
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        folder = Path(home) / name.lower()
        folder.mkdir(parents=True, exist_ok=True)
        env[name] = str(folder)
    return env


def make_sandbox(root, build):
    """An install folder holding the test-hooks shell, the runnable app's Python and bundles, and
    the data, home and XDG folders of a user who has never run the app."""
    sandbox = Sandbox(Path(root), str(build / "testhooks-app" / "tamsel"), python="real")
    python = sandbox.install / "python" / "bin" / "python3"
    python.parent.mkdir(parents=True)
    # A wrapper, not a link: the venv finds its configuration from its own folder.
    python.write_text(f'#!/bin/sh\nexec {build / "app" / "python" / "bin" / "python3"} "$@"\n')
    python.chmod(0o755)
    (sandbox.install / "bundles").symlink_to(build / "app" / "bundles")
    (sandbox.install / "web-extensions").symlink_to(build / "app" / "web-extensions")
    return sandbox


@contextlib.contextmanager
def own_daemon(sandbox):
    """The sandbox's daemon on a port of its own (never 9410) while the block runs: (port, token)."""
    port = free_port()
    daemon = Process([str(sandbox.install / "python" / "bin" / "python3"), "-m", "quord", "--port", str(port)],
                     sandbox.env, "daemon")
    try:
        daemon.wait_for(rf"listening on 127\.0\.0\.1:{port}$", 60)
        yield port, read_token(sandbox.data)
    finally:
        daemon.signal(signal.SIGTERM)
        daemon.wait(20)


def seed_agents(sandbox, agents, groups=()):
    """Creates the agents, and groups of them ({"name", "members": [slug, ...]}), through the
    daemon's API."""
    with own_daemon(sandbox) as (port, token):
        for agent in agents:
            api(port, token, "POST", "/agents", {"engine": "demo", **agent})
        for group in groups:
            api(port, token, "POST", "/groups", {"name": group["name"],
                                                 "members": [f"agent:{slug}" for slug in group["members"]]})


def break_daemon(sandbox):
    """The install folder's interpreter fails at once, as a broken install does: the app is
    to end on its recovery screen."""
    python = sandbox.install / "python" / "bin" / "python3"
    python.unlink()
    python.write_text('#!/bin/sh\necho "ModuleNotFoundError: No module named quord" >&2\nexit 1\n')
    python.chmod(0o755)


def assistant_text(n):
    return (f"Here is what I found for step {n}. The notes folder has grown, so I sorted it first "
            f"and kept the newest entries on top.\n\n"
            f"- **{n % 7 + 2} files** changed in `notes/week-{n % 52 + 1}.md`\n"
            f"- two reminders moved to Friday\n"
            f"- one question is still open: who signs off the budget?\n\n"
            f"Next I would tidy the archive and write a short summary for you (#{n}).")


def seed_desk_chat(data, slug, messages):
    """A desktop chat of `slug` with `messages` messages, written by the daemon's own storage code
    while no daemon runs; returns its session slug and conversation id."""
    storage = Storage(Path(data))
    book = SessionBook(storage, slug)
    session = "desk-" + new_id("x", 6)[2:]
    conversation = book.writable_conversation(session)
    start = time.time() - messages * 30
    history = []
    for seq in range(1, messages + 1):
        ts = start + seq * 30
        role = "user" if seq % 2 else "assistant"
        content = (f"Please go through the notes again and tell me what changed (#{seq})." if role == "user"
                   else assistant_text(seq))
        history.append({"message_id": new_id("m", 8), "seq": seq, "role": role, "content": content,
                        "created_at": now_iso(ts), "turn_id": f"t-seed-{(seq + 1) // 2}"})
        book.note_message(conversation, role, content, ts)
    storage.append_messages(slug, conversation, history)
    book.save()
    return session, conversation


# ---------------------------------------------------------------- X windows

def xdotool(*args, timeout=10):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=timeout).stdout.strip()


def window_of(pid, timeout=30):
    """The visible X window of a process."""
    found = []

    def visible():
        found[:] = [int(w) for w in xdotool("search", "--onlyvisible", "--pid", pid).split()]
        return bool(found)

    wait_until(visible, timeout, f"a visible window of process {pid}")
    return found[0]


def focus(window):
    """Gives `window` the keyboard focus and checks that the X server reports it there."""
    xdotool("windowfocus", "--sync", window)
    focused = xdotool("getwindowfocus")
    if focused != str(window):
        raise RuntimeError(f"focus did not move to window {window} (it is on {focused})")


def screenshot(path):
    subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=30, capture_output=True)
    return path


# ---------------------------------------------------------------- the app and the bare window

def stop_process(process, timeout=20):
    if process.proc.poll() is None:
        process.proc.send_signal(signal.SIGTERM)
        try:
            process.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            process.proc.kill()
            process.proc.wait()


class AppRun:
    """One start of the test-hooks shell with a page script, its CPU timeline from exec on, and
    its daemon (launched by the shell) kept apart from the app's own processes."""

    def __init__(self, sandbox, work, bench):
        script = Path(work) / f"page-{bench['scenario']}-{int(time.time() * 1000)}.js"
        script.write_text("const BENCH = " + json.dumps(bench) + ";\n" + PAGE_SCRIPT.read_text())
        self.sandbox = sandbox
        self.hooks_seen = 0
        self.daemon_pid = None
        self.exec_at = time.time()
        self.shell = TimedProcess([str(sandbox.app)], dict(sandbox.env, TAMSEL_TEST_PAGE_SCRIPT=str(script)), "tamsel")
        self.sampler = CpuSampler(self._groups)

    def _groups(self):
        tree = descendants(self.shell.pid)
        daemon = set(descendants(self.daemon_pid)) if self.daemon_pid else set()
        return {"app": [p for p in tree if p not in daemon], "daemon": sorted(daemon)}

    def wait_started(self, timeout=60, daemon=True):
        """Waits for the daemon the shell launched (unless it is not to start) and the main
        window's first load; returns the time of that load."""
        if daemon:
            match = self.shell.wait_for(r"^\[shell\] quord started \(pid=(\d+),", timeout)
            self.daemon_pid = int(match.group(1))
            self.shell.wait_for(r"^\[quord\] .* listening on 127\.0\.0\.1:9410$", timeout)
        _, loaded_at = self.shell.arrival_of(rf"^\[shell\] main window loaded {re.escape(MAIN_URI)}$", timeout)
        return loaded_at

    def next_result(self, timeout=120):
        """The next result the page script logged for the main window."""
        pattern = re.compile(rf"^\[shell\] test-hook main {re.escape(MAIN_URI)} (.*)$")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            results = [pattern.match(line) for line in self.shell.output()]
            results = [m.group(1) for m in results if m]
            if len(results) > self.hooks_seen:
                text = results[self.hooks_seen]
                self.hooks_seen += 1
                if text.startswith("error:"):
                    raise RuntimeError(f"the page script failed: {text}")
                return json.loads(text)
            if self.shell.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("no page-script result; the shell said:\n" + "\n".join(self.shell.output()[-40:]))

    def window(self):
        return window_of(self.shell.pid)

    def watch_draws(self, helper, window):
        """Notes from now on every time the X window is drawn (see window_draws.c)."""
        self.draws = TimedProcess([str(helper), str(window)], self.sandbox.env, "window draws")
        self.draws.wait_for("^watching$", 10)

    def draw_times(self):
        """Wall-clock milliseconds of each draw of the window so far."""
        return [int(line.split()[1]) for line in self.draws.output() if line.startswith("draw ")]

    def pss_mib(self):
        return pss_kib(self.shell.pid, exclude=[self.daemon_pid]) / 1024

    def daemon_token(self):
        return read_token(self.sandbox.data)

    def stop(self):
        self.sampler.stop()
        if getattr(self, "draws", None):
            stop_process(self.draws)
        stop_process(self.shell, 30)
        # The shell stops the daemon it owns; should it have failed to, the daemon is ours too.
        if self.daemon_pid:
            try:
                Path(f"/proc/{self.daemon_pid}/stat").read_text()
                subprocess.run(["kill", "-TERM", str(self.daemon_pid)], check=False)
            except OSError:
                pass


def build_draws_watcher(folder):
    return build_helper("window_draws.c", "x11 xdamage", folder)


class BareWindow:
    """The bare WebKitGTK window of the shell benchmark: a yardstick and the other window that
    takes the focus when the app's window is to lose it."""

    def __init__(self, work, env):
        self.binary = build_bare_window(work)
        self.env = env
        self.process = None

    def start(self, page=None):
        """Starts the window on its one-line page, or on the page in the file `page`."""
        self.exec_at = time.time()
        self.process = TimedProcess([str(self.binary)] + ([str(page)] if page else []), self.env, "bare window")
        _, loaded_at = self.process.arrival_of(r"^loaded$", 30)
        self.sampler = CpuSampler(lambda: {"bare": descendants(self.process.pid)})
        return loaded_at - self.exec_at

    def park(self):
        """A small window beside the app's, so neither covers the other."""
        window = window_of(self.process.pid)
        xdotool("windowsize", "--sync", window, 160, 200)
        xdotool("windowmove", "--sync", window, 1110, 10)
        return window

    def pss_mib(self):
        return pss_kib(self.process.pid) / 1024

    def stop(self):
        if self.process:
            self.sampler.stop()
            stop_process(self.process)
            self.process = None
