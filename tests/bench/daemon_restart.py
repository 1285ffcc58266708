#!/usr/bin/python3
"""How long the app is without its engine when the daemon dies: from SIGKILL of the daemon the
shell owns to a restarted daemon answering the identity probe, beside a plain cold start of the
same daemon (its interpreter started by hand to its first answer). The restart figure includes
the restart policy's first pause (1 s). Target: under 3 s.

The shell is the test-hooks build (its page script asks the shell for the daemon's health until
it says "running", as the interface does at start-up, so the shell has seen the daemon answer);
the daemon is the real one from the app folder, with a throw-away data directory. Only processes
this script started are signalled: the shell, the daemons it starts by hand, and the daemon child
of its own shell. Runs inside a virtual X server with its own session bus (daemon_restart.sh)."""
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "integration"))
from shellkit import Process, parent_of  # noqa: E402  (the shell integration tests' process runner)

RUNS = 5
PORT = 9410
TARGET = 3.0
HEALTH_SCRIPT = """
if (label !== "main" || location.protocol !== "tamsel:") return null;
for (let i = 0; i < 300; i++) {
  const health = await window.__TAMSEL__.invoke("backend_health");
  if (health.status === "running") return health.status;
  await new Promise((resolve) => setTimeout(resolve, 100));
}
return "never running";
"""


def answers(data):
    """True when a daemon of ours answers the identity probe with the token it wrote."""
    try:
        token = json.loads((data / "auth" / "quord_token.json").read_text())["token"]
        request = urllib.request.Request(f"http://127.0.0.1:{PORT}/identity", headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(request, timeout=1) as response:
            return json.loads(response.read()).get("service") == "quord"
    except (OSError, ValueError, KeyError, urllib.error.URLError):
        return False


def wait_until(predicate, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return time.monotonic()
        time.sleep(0.01)
    raise RuntimeError(f"timed out after {limit} s waiting for {what}")


def environment(work, data):
    env = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "LANG")}
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        (work / name.lower()).mkdir(exist_ok=True)
        env[name] = str(work / name.lower())
    env.update(TAMSEL_DATA_DIR=str(data), SHELL="/bin/sh", GIO_USE_VFS="local")
    return env


def restart_once(install, work, run):
    data = work / f"data-restart-{run}"
    script = work / "health.js"
    script.write_text(HEALTH_SCRIPT)
    env = dict(environment(work, data), TAMSEL_TEST_PAGE_SCRIPT=str(script))
    shell = Process([str(install / "tamsel")], env, "tamsel")
    try:
        daemon = int(shell.wait_for(r"^\[shell\] quord started \(pid=(\d+),", 60).group(1))
        if parent_of(daemon) != shell.pid:
            raise RuntimeError(f"pid {daemon} is not a child of the shell this bench started")
        shell.wait_for(r"^\[shell\] test-hook main \S+ \"running\"$", 60)
        killed_at = time.monotonic()
        os.kill(daemon, signal.SIGKILL)
        # Any daemon answering from here on is the new one: the killed one's port went with it.
        answered_at = wait_until(lambda: answers(data), 30, "the restarted daemon to answer")
        shell.wait_for(rf"^\[shell\] quord \(pid={daemon}\) stopped unexpectedly", 5)
        shell.wait_for(r"^\[shell\] quord started \(pid=\d+,", 5, nth=1)
        return answered_at - killed_at
    finally:
        shell.stop()


def cold_start_once(python, work, run):
    data = work / f"data-cold-{run}"
    env = environment(work, data)
    started_at = time.monotonic()
    daemon = subprocess.Popen([str(python), "-m", "quord", "--port", str(PORT)], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        answered_at = wait_until(lambda: answers(data), 30, "the daemon to answer")
        return answered_at - started_at
    finally:
        daemon.send_signal(signal.SIGTERM)
        try:
            daemon.wait(15)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()


def summary(values):
    return (f"median {statistics.median(values):.2f} s (min {min(values):.2f}, max {max(values):.2f}; "
            f"runs {', '.join(f'{v:.2f}' for v in values)})")


def main():
    build = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="tamsel-bench-restart-") as folder:
        work = Path(folder)
        install = work / "install"
        install.mkdir()
        (install / "tamsel").write_bytes((build / "testhooks-app" / "tamsel").read_bytes())
        (install / "tamsel").chmod(0o755)
        (install / "python").symlink_to(build / "app" / "python")
        python = install / "python" / "bin" / "python3"
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", PORT)) == 0:
                raise RuntimeError(f"port {PORT} is taken; the bench needs it free")

        restarts, cold = [], []
        for run in range(RUNS):  # alternated, so that drift on a shared machine hits both alike
            restarts.append(restart_once(install, work, run))
            cold.append(cold_start_once(python, work, run))
        verdict = "within" if statistics.median(restarts) < TARGET else "OVER"
        print(f"daemon restart after SIGKILL, to the new daemon answering the identity probe: {summary(restarts)}; "
              f"target < {TARGET:.0f} s: {verdict}")
        print("  of which the restart policy's first pause: 1.00 s")
        print(f"daemon cold start, interpreter started by hand to its first answer: {summary(cold)}")
        print(f"  restart minus cold start (notice, pause, launch): "
              f"{statistics.median(restarts) - statistics.median(cold):.2f} s")


if __name__ == "__main__":
    main()
