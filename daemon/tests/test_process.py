"""The real daemon process: start-up, the token before listening, SIGTERM during a turn."""

import asyncio
import json
import os
import pty
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import aiohttp
import pytest

from helpers import frames_until, kind, send

DAEMON_DIR = Path(__file__).resolve().parent.parent


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_daemon(data_dir: Path, port: int, stderr=subprocess.PIPE, **env_extra) -> subprocess.Popen:
    env = {k: v for k, v in os.environ.items() if k not in ("TAMSEL_DATA_DIR", "QUOR_DATA_DIR")}
    # A PATH without a claude command: the demo engine answers whatever this machine has installed.
    env.update({"TAMSEL_DATA_DIR": str(data_dir), "PYTHONPATH": str(DAEMON_DIR), "PATH": str(data_dir), **env_extra})
    return subprocess.Popen([sys.executable, "-m", "quord", "--port", str(port)], env=env, cwd=str(DAEMON_DIR),
                            stderr=stderr, stdout=subprocess.DEVNULL)


def wait_listening(proc: subprocess.Popen, port: int, token_file: Path) -> str:
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        assert proc.poll() is None, proc.stderr.read().decode() if proc.stderr else proc.returncode
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                assert token_file.exists(), "the token file is written before the port opens"
                return json.loads(token_file.read_text())["token"]
        except OSError:
            time.sleep(0.05)
    raise AssertionError("the daemon did not start listening")


@pytest.mark.parametrize("ending", ["sigterm", "stderr closed"])
async def test_a_stop_during_a_turn_ends_cleanly(tmp_path, loop, ending):
    """SIGTERM, or the shell that reads our standard error gone (its end of the pipe closed), ends
    the daemon the same way: the turn cancelled with its partial reply saved, the socket closed."""
    data = tmp_path / "data"
    port = free_port()
    proc = start_daemon(data, port, QUORD_DEMO_SLOW_DELAY="0.2")
    try:
        token = wait_listening(proc, port, data / "auth" / "quord_token.json")
        base = f"http://127.0.0.1:{port}"
        headers = {"Authorization": f"Bearer {token}"}
        async with aiohttp.ClientSession(headers=headers) as session:
            async with session.post(f"{base}/agents", json={"slug": "ana"}) as resp:
                assert resp.status == 200
            async with session.post(f"{base}/agents/ana/start") as resp:
                assert resp.status == 200
            ws = await session.ws_connect(f"{base}/agents/ana/chat?token={token}")
            await send(ws, "demo slow")
            await frames_until(ws, lambda f: kind(f) == "TextDelta" and "long" in f["text"])
            started = time.monotonic()
            if ending == "sigterm":
                proc.send_signal(signal.SIGTERM)
            else:
                proc.stderr.close()
            # The socket is closed by the daemon as it goes.
            msg = await ws.receive(timeout=8)
            assert msg.type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.TEXT)
        rc = await asyncio.get_running_loop().run_in_executor(None, proc.wait, 8)
        assert rc == 0 and time.monotonic() - started < 8
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if ending == "sigterm":
        err = proc.stderr.read().decode()
        lines = err.splitlines()
        assert lines and all(re.match(r"^\d\d:\d\d:\d\d\.\d{3} [A-Z]+ ", line) for line in lines), err
        assert "Traceback" not in err and any("stopped" in line for line in lines)
    # The partial reply of the cancelled turn was saved.
    chunks = list((data / "agents" / "ana" / ".quord" / "conversations").rglob("000000.json"))
    (chunk,) = chunks
    messages = json.loads(chunk.read_text())
    assert [m["role"] for m in messages] == ["user", "assistant"]
    assert messages[1]["content"].startswith("Here is a long")


@pytest.mark.parametrize("stderr_kind", ["file", "terminal"])
def test_a_daemon_run_by_hand_is_not_stopped_by_its_stderr(tmp_path, stderr_kind):
    """Only a pipe whose reader went away means the shell is gone: a terminal that is typed into,
    or a file, leaves the daemon running until it is asked to stop."""
    data = tmp_path / "data"
    port = free_port()
    if stderr_kind == "file":
        writer = reader = os.open(tmp_path / "stderr.txt", os.O_WRONLY | os.O_CREAT, 0o600)
    else:
        reader, writer = pty.openpty()  # the daemon gets the terminal's side a shell would give it
    proc = start_daemon(data, port, stderr=writer)
    try:
        token = wait_listening(proc, port, data / "auth" / "quord_token.json")
        if stderr_kind == "terminal":
            os.write(reader, b"typed into the terminal\n")
        time.sleep(1)
        assert proc.poll() is None
        request = urllib.request.Request(f"http://127.0.0.1:{port}/identity",
                                         headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(request, timeout=5) as answer:
            assert json.loads(answer.read())["service"] == "quord"
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(writer)
        if reader != writer:
            os.close(reader)


def test_refuses_to_start_without_a_data_dir(tmp_path):
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": str(DAEMON_DIR)}
    proc = subprocess.run([sys.executable, "-m", "quord", "--port", str(free_port())], env=env,
                          cwd=str(DAEMON_DIR), capture_output=True, timeout=20)
    assert proc.returncode == 1 and b"could not resolve data dir" in proc.stderr


def test_port_in_use_is_reported(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        proc = start_daemon(tmp_path / "data", port)
        rc = proc.wait(20)
        err = proc.stderr.read().decode()
    assert rc == 1 and "cannot listen" in err and len(err.strip().splitlines()) >= 1


def test_only_loopback(tmp_path):
    proc = subprocess.run([sys.executable, "-m", "quord", "--port", "1", "--host", "0.0.0.0"],
                          env={**os.environ, "PYTHONPATH": str(DAEMON_DIR), "TAMSEL_DATA_DIR": str(tmp_path)},
                          cwd=str(DAEMON_DIR), capture_output=True, timeout=20)
    # Refused by name before anything listens, not some other start-up failure.
    assert proc.returncode == 2, proc.stderr
    assert b"--host: invalid choice: '0.0.0.0'" in proc.stderr, proc.stderr
    assert b"listening" not in proc.stderr
