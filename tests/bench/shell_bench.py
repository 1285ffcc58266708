#!/usr/bin/python3
"""Start-up time and memory of the shell against a bare WebKitGTK window, side by side.

Start-up: from exec to the first completed load of the main window's "/home/" (the shell's log
line), with a compatible daemon already listening; for the bare window, to its page's load.
Memory: 3 s after the load, the proportional set size of the process and its WebKit children.
Runs inside a virtual X server with its own session bus (see shell.sh)."""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchkit import build_bare_window, pss_kib

RUNS = 5
SETTLE = 3.0
ROOT = Path(__file__).resolve().parents[2]
FAKE_QUORD = ROOT / "tests" / "integration" / "fake_quord.py"


def measure(argv, env, ready_text):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if ready_text in line:
                elapsed = time.monotonic() - start
                break
        else:
            raise RuntimeError(f"{argv[0]} ended before it loaded its page")
        time.sleep(SETTLE)
        memory = pss_kib(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return elapsed, memory


def main():
    build = Path(sys.argv[1]).resolve()
    app = build / "app" / "tamsel"
    work = Path(tempfile.mkdtemp(prefix="tamsel-bench-"))
    daemon = None
    try:
        bare = build_bare_window(work)
        install = work / "install"
        install.mkdir()
        shutil.copy2(app, install / "tamsel")
        data = work / "data"
        (data / "auth").mkdir(parents=True)
        (data / "auth" / "quord_token.json").write_text(json.dumps({"token": "bench-token"}))
        env = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH")}
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            (work / name.lower()).mkdir()
            env[name] = str(work / name.lower())
        env["TAMSEL_DATA_DIR"] = str(data)
        daemon = subprocess.Popen(["/usr/bin/python3", str(FAKE_QUORD), "--port", "9410"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if daemon.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake daemon did not start (is port 9410 taken?)")

        shell_runs, bare_runs = [], []
        for _ in range(RUNS):  # alternate, so that drift on a shared machine hits both alike
            shell_runs.append(measure([str(install / "tamsel")], env, "[shell] main window loaded tamsel://localhost/home/"))
            bare_runs.append(measure([str(bare)], env, "loaded"))

        shell_time = statistics.median(t for t, _ in shell_runs)
        bare_time = statistics.median(t for t, _ in bare_runs)
        shell_pss = statistics.median(m for _, m in shell_runs) / 1024
        bare_pss = statistics.median(m for _, m in bare_runs) / 1024
        print(f"start-up to first load (median of {RUNS}): shell {shell_time * 1000:.0f} ms, "
              f"bare WebKitGTK window {bare_time * 1000:.0f} ms, ratio {shell_time / bare_time:.2f}x (target <= 1.25x)")
        print(f"  shell runs: {', '.join(f'{t * 1000:.0f}' for t, _ in shell_runs)} ms; "
              f"bare runs: {', '.join(f'{t * 1000:.0f}' for t, _ in bare_runs)} ms")
        print(f"memory {SETTLE:.0f} s after load (PSS of the process and its WebKit children, median): "
              f"shell {shell_pss:.1f} MiB, bare {bare_pss:.1f} MiB, difference {shell_pss - bare_pss:+.1f} MiB "
              f"(target <= +40 MiB), ratio {shell_pss / bare_pss:.2f}x")
    finally:
        if daemon:
            daemon.terminate()
            daemon.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
