"""The shell's daemon hooks with the real binary: adopt, refuse, launch, relay and stop, and a
daemon that never outlives the shell, however the shell ends."""
import os
import signal
import subprocess

import pytest

from shellkit import (HOOKS_APP, APP, Sandbox, XServer, hook_results, pid_alive, port_is_free, start_fake_daemon,
                      start_shell, wait_until)

LOADED = r"^\[shell\] main window loaded tamsel://localhost/home/$"
PORT_TEXT = ("Another or older service is using port 9410. Stop that service in the app or terminal that started "
             "it, then click Retry. Tamsel cannot safely reuse it and has not stopped it.")

HEALTH_SCRIPT = """
if (location.protocol !== "tamsel:") return null;
const call = async (name) => { try { return { ok: await window.__TAMSEL__.invoke(name) }; }
                                catch (e) { return { error: e.message }; } };
return { health: await call("backend_health"), local: await call("backend_is_local") };
"""


def test_adopts_a_compatible_daemon_and_leaves_it_running(tmp_path, processes):
    sandbox = Sandbox(tmp_path, APP)
    sandbox.write_token("adopt-token")
    daemon = start_fake_daemon(sandbox)
    processes.append(daemon)

    shell = start_shell(sandbox)
    processes.append(shell)
    shell.wait_for(LOADED)
    shell.signal(signal.SIGTERM)
    assert shell.wait() == 0

    lines = shell.output()
    # What happened, each said once: found and used at start, left running at exit.
    assert lines.count("[shell] found a compatible quord already listening on port 9410; using it as it is") == 1
    assert lines.count("[shell] quord is external, leaving it running") == 1
    assert not any(line.startswith("[shell] quord started") for line in lines)
    assert sandbox.daemon_starts() == [f"started {daemon.pid}"]  # only the test's own
    assert pid_alive(daemon.pid)


def test_refuses_a_foreign_listener_and_reports_it(tmp_path, processes):
    sandbox = Sandbox(tmp_path, HOOKS_APP)
    sandbox.write_token("some-token")
    foreign = start_fake_daemon(sandbox, identity='{"service": "nginx", "protocol": "http"}')
    processes.append(foreign)
    script = tmp_path / "page.js"
    script.write_text(HEALTH_SCRIPT)

    shell = start_shell(sandbox, {"TAMSEL_TEST_PAGE_SCRIPT": str(script)})
    processes.append(shell)
    shell.wait_for(LOADED)
    _, results = hook_results(shell, "main")
    assert results["health"] == {"ok": {"status": "failed", "error": PORT_TEXT, "log_tail": []}}
    assert results["local"] == {"ok": False}

    shell.signal(signal.SIGTERM)
    assert shell.wait() == 0
    assert pid_alive(foreign.pid), "the shell must not stop a program it did not start"
    assert sandbox.daemon_starts() == [f"started {foreign.pid}"]
    # The refusal is logged once; nothing claims a daemon was left running, at start or at exit.
    lines = shell.output()
    refusals = [line for line in lines if line.startswith("[shell] not adopting the listener on port 9410: ")]
    assert len(refusals) == 1, lines
    assert not any("quord is external" in line or "stopping quord" in line for line in lines), lines


@pytest.mark.parametrize("how", ["sigterm", "quit_app", "close_window"])
def test_launches_relays_and_stops_its_own_daemon(tmp_path, processes, how):
    sandbox = Sandbox(tmp_path, HOOKS_APP)
    env = {"FAKE_QUORD_WRITE_TOKEN": "1", "FAKE_QUORD_STDERR": "hello from the daemon\\nsecond line"}
    if how == "quit_app":
        script = tmp_path / "page.js"
        # Once the daemon answers, check the health reply, then quit the way the interface would.
        script.write_text("""
if (location.protocol !== "tamsel:") return null;
for (let i = 0; i < 100; i++) {
  const health = await window.__TAMSEL__.invoke("backend_health");
  if (health.status === "running") {
    const local = await window.__TAMSEL__.invoke("backend_is_local");
    setTimeout(() => window.__TAMSEL__.invoke("quit_app"), 200);
    return { health, local };
  }
  await new Promise((resolve) => setTimeout(resolve, 100));
}
return { health: "never running" };
""")
        env["TAMSEL_TEST_PAGE_SCRIPT"] = str(script)
    if how == "close_window":
        env["TAMSEL_TEST_CLOSE_MAIN"] = "1"

    shell = start_shell(sandbox, env)
    processes.append(shell)
    pid = int(shell.wait_for(r"^\[shell\] quord started \(pid=(\d+), python=.*/python/bin/python3\)$").group(1))
    shell.wait_for(r"^\[quord\] hello from the daemon$")
    shell.wait_for(r"^\[quord\] second line$")
    shell.wait_for(LOADED)
    wait_until(lambda: sandbox.daemon_starts() == [f"started {pid}"], 10, "the daemon to record its start")

    if how == "quit_app":
        _, results = hook_results(shell, "main")
        assert results == {"health": {"status": "running", "error": None, "log_tail": []}, "local": True}
    elif how == "sigterm":
        shell.signal(signal.SIGTERM)
    assert shell.wait(30) == 0
    lines = shell.output()
    # Nothing ran before this shell started its own: no line says one was left running.
    assert not any("quord is external" in line for line in lines), lines
    stop = lines.index(f"[shell] stopping quord tree (pid={pid})")
    assert lines[stop + 1] == "[shell] quord exited after SIGTERM"
    assert lines.count(f"[shell] stopping quord tree (pid={pid})") == 1
    assert not pid_alive(pid)


def test_a_start_up_that_fails_after_the_first_cycle_stops_the_owned_daemon(tmp_path, processes):
    sandbox = Sandbox(tmp_path, HOOKS_APP)
    shell = start_shell(sandbox, {"FAKE_QUORD_WRITE_TOKEN": "1", "TAMSEL_TEST_FAIL_MAIN_WINDOW": "no window today"})
    processes.append(shell)
    pid = int(shell.wait_for(r"^\[shell\] quord started \(pid=(\d+), python=.*\)$").group(1))
    assert shell.wait(30) == 1

    # The daemon's own output may come in between; the shell's lines keep their order.
    lines = [line for line in shell.output() if line.startswith("[shell] ")]
    failed = lines.index("[shell] start-up failed: no window today")
    assert lines[failed + 1:failed + 3] == [f"[shell] stopping quord tree (pid={pid})", "[shell] quord exited after SIGTERM"]
    assert lines.count(f"[shell] stopping quord tree (pid={pid})") == 1
    assert not any("main window loaded" in line for line in lines)
    assert not pid_alive(pid)


def test_without_a_display_start_up_stops_with_a_message(tmp_path):
    sandbox = Sandbox(tmp_path, APP)
    env = {key: value for key, value in sandbox.env.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([str(sandbox.app)], env=env, capture_output=True, text=True, timeout=30)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "[shell] the application could not be built: there is no display to show windows on "
        "(neither DISPLAY nor WAYLAND_DISPLAY is set)"]
    assert sandbox.daemon_starts() == []


def started_daemon(shell):
    return int(shell.wait_for(r"^\[shell\] quord started \(pid=(\d+), python=.*\)$").group(1))


def gone_with_the_port_free(pid, what):
    wait_until(lambda: not pid_alive(pid) and port_is_free(), 10, f"the daemon {pid} to be gone and the port free {what}")


@pytest.mark.parametrize("daemon", ["fake", "app"])
def test_a_killed_shell_leaves_no_daemon_behind(tmp_path, processes, daemon):
    """A crash or a SIGKILL gives the shell no exit path at all: the daemon still goes (the fake
    daemon only by its parent-death signal, the real one by that or by its error pipe closing)."""
    sandbox = Sandbox(tmp_path, APP, python="fake-quord" if daemon == "fake" else "app")
    shell = start_shell(sandbox, {"FAKE_QUORD_WRITE_TOKEN": "1"})
    processes.append(shell)
    pid = started_daemon(shell)
    shell.wait_for(LOADED)
    wait_until(lambda: not port_is_free(), 30, "the daemon to listen")

    shell.signal(signal.SIGKILL)
    assert shell.wait(10) == -signal.SIGKILL
    gone_with_the_port_free(pid, "after the shell was killed")


def test_a_lost_display_ends_the_shell_through_its_exit_path(tmp_path, processes):
    """The X server goes away under the shell, as when a session crashes or is logged out by force:
    the shell stops its daemon on its way out."""
    x_server = XServer()
    processes.append(x_server)
    sandbox = Sandbox(tmp_path, APP)
    shell = start_shell(sandbox, {"DISPLAY": x_server.display, "FAKE_QUORD_WRITE_TOKEN": "1"})
    processes.append(shell)
    pid = started_daemon(shell)
    shell.wait_for(LOADED)

    x_server.stop()
    assert shell.wait(20) == 1
    lines = [line for line in shell.output() if line.startswith("[shell] ")]
    lost = lines.index(f"[shell] lost the connection to the display {x_server.display}, exiting")
    assert lines[lost + 1:lost + 3] == [f"[shell] stopping quord tree (pid={pid})", "[shell] quord exited after SIGTERM"]
    gone_with_the_port_free(pid, "after the display went away")


def test_a_relaunched_shell_stops_the_daemon_a_dead_one_left_running(tmp_path, processes):
    """A daemon that outlived the shell that started it (here one that cleared its parent-death
    signal, as under a shell without one) is the next shell's own: stopped at its exit, so quitting
    stops it again and the start after that is clean."""
    sandbox = Sandbox(tmp_path, APP)
    env = {"FAKE_QUORD_WRITE_TOKEN": "1", "FAKE_QUORD_OUTLIVE_SHELL": "1"}
    first = start_shell(sandbox, env)
    processes.append(first)
    pid = started_daemon(first)
    first.wait_for(LOADED)
    # Written once the daemon has made the data directory and answered.
    record = sandbox.data / "quord-owner.json"
    wait_until(record.exists, 15, "the shell to record the daemon it started")
    assert record.stat().st_mode & 0o777 == 0o600
    first.signal(signal.SIGKILL)
    first.wait(10)
    try:
        assert pid_alive(pid) and not port_is_free(), "the daemon was meant to outlive the first shell"

        second = start_shell(sandbox, env)
        processes.append(second)
        second.wait_for(LOADED)
        second.signal(signal.SIGTERM)
        assert second.wait(30) == 0
        lines = [line for line in second.output() if line.startswith("[shell] ")]
        assert not any(line.startswith("[shell] quord started") for line in lines), lines
        assert not any("quord is external" in line for line in lines), lines
        taken = lines.index(f"[shell] quord on port 9410 (pid={pid}) was started by an earlier Tamsel of this "
                            "installation for this data directory; stopping it at exit as our own")
        stop = lines.index(f"[shell] stopping quord tree (pid={pid})", taken)
        assert lines[stop + 1] == "[shell] quord exited after SIGTERM"
        gone_with_the_port_free(pid, "after the second shell quit")
        assert not record.exists()
    finally:
        if pid_alive(pid):
            os.kill(pid, signal.SIGKILL)
