"""Running the real shell in a throw-away install folder, with fake daemons, a fake browser and
its own data, cache and configuration folders. Every process started here is stopped here."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
FAKE_QUORD = HERE / "fake_quord.py"
PYTHON = "/usr/bin/python3"
APP = os.environ.get("TAMSEL_APP", "")
HOOKS_APP = os.environ.get("TAMSEL_TESTHOOKS_APP", "")
PORT = 9410


def port_is_free(port=PORT):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def parent_of(pid):
    """The parent of a running process, from /proc (its name may hold spaces and parentheses)."""
    return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])


def descendants(pid):
    """`pid` and every process below it."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = parent_of(entry.name)
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children.get(current, []))
    return found


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie still answers kill(0); it has ended all the same.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


class Sandbox:
    """An install folder holding a copy of the shell, plus the folders its environment names.
    Its python3 runs the fake daemon, or with python="app" the real daemon from the app folder
    beside TAMSEL_APP (python/bin/python3 -m quord)."""

    def __init__(self, root: Path, binary: str, python="fake-quord"):
        self.root = root
        self.install = root / "install"
        self.install.mkdir(parents=True)
        self.app = self.install / "tamsel"
        shutil.copy2(binary, self.app)
        self.data = root / "data"
        self.record = root / "daemon-starts.txt"
        self.browser_log = root / "browser.txt"
        self.origins = root / "origins.txt"
        if python == "fake-quord":
            bin_dir = self.install / "python" / "bin"
            bin_dir.mkdir(parents=True)
            (bin_dir / "python3").write_text(f'#!/bin/sh\nexec {PYTHON} {FAKE_QUORD} "$@"\n')
            (bin_dir / "python3").chmod(0o755)
        elif python == "app":
            (self.install / "python").symlink_to(Path(APP).resolve().parent / "python")
        self.env = {
            key: value
            for key, value in os.environ.items()
            if key in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "LANG", "LC_ALL")
        }
        for name in ("home", "xdg-data", "xdg-config", "xdg-cache"):
            (root / name).mkdir()
        self.env.update(
            HOME=str(root / "home"),
            XDG_DATA_HOME=str(root / "xdg-data"),
            XDG_CONFIG_HOME=str(root / "xdg-config"),
            XDG_CACHE_HOME=str(root / "xdg-cache"),
            TAMSEL_DATA_DIR=str(self.data),
            SHELL="/bin/sh",
            FAKE_QUORD_RECORD=str(self.record),
            FAKE_QUORD_ORIGINS=str(self.origins),
            GIO_USE_VFS="local",
        )
        self._install_fake_browser()

    def _install_fake_browser(self):
        """Web and mail addresses handed to the desktop land in browser.txt, not in a browser."""
        apps = Path(self.env["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True)
        recorder = self.root / "fake-browser.sh"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {self.browser_log}\n')
        recorder.chmod(0o755)
        (apps / "fake-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Fake browser\n"
            f"Exec={recorder} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n"
        )
        defaults = "\n".join(
            f"{kind}=fake-browser.desktop"
            for kind in ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "inode/directory")
        )
        (Path(self.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(f"[Default Applications]\n{defaults}\n")

    def write_token(self, token):
        auth = self.data / "auth"
        auth.mkdir(parents=True, exist_ok=True)
        (auth / "quord_token.json").write_text(json.dumps({"token": token}))

    def daemon_starts(self):
        return self.record.read_text().splitlines() if self.record.exists() else []

    def browser_urls(self):
        return self.browser_log.read_text().splitlines() if self.browser_log.exists() else []


class Process:
    """A child process whose standard error is collected line by line."""

    def __init__(self, argv, env, name):
        self.name = name
        self.lines = []
        self._lock = threading.Condition()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))
                self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    @property
    def pid(self):
        return self.proc.pid

    def output(self):
        with self._lock:
            return list(self.lines)

    def wait_for(self, pattern, timeout=30, nth=0):
        """The match of the first line (or the nth after it, counting from 0) matching `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                matches = [match for line in self.lines if (match := regex.search(line))]
                if len(matches) > nth:
                    return matches[nth]
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"{self.name}: no line matching {pattern!r}; output:\n" + "\n".join(self.lines))
                self._lock.wait(min(remaining, 0.2))

    def signal(self, number):
        if self.proc.poll() is None:
            self.proc.send_signal(number)

    def wait(self, timeout=30):
        status = self.proc.wait(timeout)
        self._reader.join(5)
        return status

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)


class XServer:
    """A virtual X server of the test's own, on a display number it picks itself among the free
    ones, so that the test can take the display away from a shell."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp"], pass_fds=[write_end], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()  # written once the server accepts connections
        if not number.isdigit():
            self.stop()
            raise AssertionError("Xvfb did not say which display it took")
        self.display = f":{number}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_shell(sandbox, extra_env=None):
    env = dict(sandbox.env, **(extra_env or {}))
    return Process([str(sandbox.app)], env, "tamsel")


def shell_with_page_script(tmp_path, processes, script, token="page-token", extra_env=None):
    """The test build in a fresh sandbox, beside a compatible fake daemon, running `script` in its
    pages (see hook_results)."""
    sandbox = Sandbox(tmp_path, HOOKS_APP)
    sandbox.write_token(token)
    processes.append(start_fake_daemon(sandbox))
    page = tmp_path / "page.js"
    page.write_text(script)
    shell = start_shell(sandbox, dict(extra_env or {}, TAMSEL_TEST_PAGE_SCRIPT=str(page)))
    processes.append(shell)
    return sandbox, shell


def start_fake_daemon(sandbox, **settings):
    """A daemon the test itself runs on 9410 (compatible unless told otherwise)."""
    env = dict(sandbox.env, **{f"FAKE_QUORD_{k.upper()}": v for k, v in settings.items()})
    daemon = Process([PYTHON, str(FAKE_QUORD), "--port", str(PORT)], env, "fake daemon")
    daemon.wait_for("^ready$", 10)
    return daemon


def hook_results(shell, label, pattern=r"\S+", timeout=30, nth=0):
    """The JSON results the test build's page script logged for window `label` (its first load
    whose address matches `pattern`, or the nth after it)."""
    match = shell.wait_for(rf"^\[shell\] test-hook {label} ({pattern}) (.*)$", timeout, nth)
    return match.group(1), json.loads(match.group(2))
