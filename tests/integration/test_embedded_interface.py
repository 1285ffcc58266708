"""The whole app as a user starts it: the real shell launches the real daemon, the embedded
interface reaches it with the token and lists the user's agent, nothing breaks the page's content
policy, and quitting takes the daemon down with the app."""
import hashlib
import json
import re
import signal
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

from shellkit import (APP, HOOKS_APP, PORT, Process, Sandbox, hook_results, pid_alive, port_is_free, start_shell,
                      wait_until)

# The venv of the runnable app: the interpreter with the daemon's package on its path.
APP_PYTHON = Path(APP).parent / "python" / "bin" / "python3"
AGENT = {"slug": "wren-tallow", "name": "Wren Tallow", "engine": "demo"}
DAEMON_LOG_LINE = re.compile(r"\d\d:\d\d:\d\d\.\d{3} [A-Z]+ \S+: ")

# Runs in every loaded page. In the interface it collects content-policy violations from the end
# of the load on (a script or style refused before then would keep the interface from coming up,
# which the agent row shows), waits for the sidebar to list the agent, then proves the listener
# hears violations at all by making one request the policy forbids.
PAGE_SCRIPT = """
if (label !== "main" || location.protocol !== "tamsel:") return { location: location.href };
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const CONTROL = "http://127.0.0.1:9/content-policy-control";
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, source: e.sourceFile, line: e.lineNumber });
});
let rows = [];
for (let i = 0; i < 600 && !rows.some((row) => row.textContent.includes(AGENT_NAME)); i++) {
  await pause(100);
  rows = [...document.querySelectorAll("[data-agent-row]")];
}
const token = await window.__TAMSEL__.invoke("quord_token");
// The shell redacts tokens from its log, so the page reports a digest of the one it holds.
const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(String(token)));
const tokenSha256 = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
const daemonRequests = performance.getEntriesByType("resource")
  .map((entry) => entry.name).filter((name) => name.startsWith("http://127.0.0.1:9410/"));
const before = violations.length;
await fetch(CONTROL).catch(() => null);
for (let i = 0; i < 50 && violations.length === before; i++) await pause(100);
const heard = violations.slice(before);
return {
  location: location.href,
  rows: rows.map((row) => ({ id: row.dataset.agentRow, text: row.textContent })),
  tokenSha256,
  daemonRequests,
  violations: violations.slice(0, before),
  controlHeard: heard.some((v) => v.blocked.startsWith("http://127.0.0.1:9/")),
};
"""


def _unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _api(port, token, method, path, body=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read())


def _token(sandbox):
    return json.loads((sandbox.data / "auth" / "quord_token.json").read_text())["token"]


def _install_real_python(sandbox):
    """The install folder's python3 runs the app's venv; a wrapper keeps the venv's own
    configuration in reach, which a symlink in another folder would not."""
    python = sandbox.install / "python" / "bin" / "python3"
    python.parent.mkdir(parents=True)
    python.write_text(f'#!/bin/sh\nexec {APP_PYTHON} "$@"\n')
    python.chmod(0o755)
    (sandbox.install / "bundles").symlink_to(Path(APP).parent / "bundles")


def _seed_agent(sandbox):
    """One agent, created through the daemon's own API on a port of its own, then the daemon stopped."""
    port = _unused_port()
    daemon = Process([str(sandbox.install / "python" / "bin" / "python3"), "-m", "quord", "--port", str(port)],
                     sandbox.env, "seeding daemon")
    try:
        daemon.wait_for(rf"listening on 127\.0\.0\.1:{port}$", 30)
        token = _token(sandbox)
        created = _api(port, token, "POST", "/agents", AGENT)
        assert created["slug"] == AGENT["slug"] and created["name"] == AGENT["name"]
        listed = _api(port, token, "GET", "/agents")
        assert AGENT["slug"] in json.dumps(listed)
    finally:
        daemon.signal(signal.SIGTERM)
        assert daemon.wait(15) == 0, daemon.output()


def _screenshot(path):
    """The whole virtual screen as a picture, for whoever looks into the test's folder."""
    subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=30, capture_output=True)
    return path


def _colours(picture):
    return int(subprocess.run(["identify", "-format", "%k", str(picture)], check=True, timeout=30,
                              capture_output=True, text=True).stdout)


@pytest.mark.skipif(not APP_PYTHON.exists(), reason="the runnable app's Python is not built")
def test_shell_launches_the_daemon_and_the_interface_lists_the_agent(tmp_path, processes):
    sandbox = Sandbox(tmp_path, HOOKS_APP, python="real")
    _install_real_python(sandbox)
    _seed_agent(sandbox)
    seeded_token = _token(sandbox)
    assert port_is_free(PORT)

    script = tmp_path / "page.js"
    script.write_text(f"const AGENT_NAME = {json.dumps(AGENT['name'])};\n" + PAGE_SCRIPT)
    shell = start_shell(sandbox, {"TAMSEL_TEST_PAGE_SCRIPT": str(script)})
    processes.append(shell)
    pid = int(shell.wait_for(r"^\[shell\] quord started \(pid=(\d+), python=.*/install/python/bin/python3\)$",
                             60).group(1))
    _, page = hook_results(shell, "main", r"tamsel://localhost/home/", timeout=120)

    # The screen trails the page by a few frames under a virtual server: wait for the window to
    # be painted, then give the first paint a moment before the picture that is kept.
    shot = tmp_path / "screen.png"
    wait_until(lambda: _colours(_screenshot(shot)) > 16, 30, "the window to be painted on the virtual screen")
    time.sleep(2)
    _screenshot(shot)

    # The daemon the shell started wrote a fresh token; the page holds that one and used it.
    token = _token(sandbox)
    assert token != seeded_token
    assert page["tokenSha256"] == hashlib.sha256(token.encode()).hexdigest()
    assert page["location"] == "tamsel://localhost/home/"
    assert "http://127.0.0.1:9410/agents" in page["daemonRequests"], page["daemonRequests"]
    assert [row for row in page["rows"] if row["id"] == AGENT["slug"] and AGENT["name"] in row["text"]], page["rows"]

    assert page["controlHeard"], "the page does not hear content-policy violations; its clean record means nothing"
    assert page["violations"] == []

    shell.signal(signal.SIGTERM)
    assert shell.wait(30) == 0
    lines = shell.output()
    assert f"[shell] stopping quord tree (pid={pid})" in lines
    assert "[shell] quord exited after SIGTERM" in lines
    assert not pid_alive(pid)
    assert port_is_free(PORT)

    # The daemon's own log reached the shell's output, each line marked as the daemon's.
    assert any(re.fullmatch(r"\[quord\] .* listening on 127\.0\.0\.1:9410", line) for line in lines), lines
    unmarked = [line for line in lines if DAEMON_LOG_LINE.match(line)]
    assert unmarked == []
