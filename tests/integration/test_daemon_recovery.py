"""A daemon that dies while the app runs: the real shell notices at once, says how it ended,
starts a new one, and the page reaches the new daemon with the token it wrote."""
import json
import os
import signal

from shellkit import HOOKS_APP, Sandbox, hook_results, pid_alive, start_shell

# Runs after every load of the main window. The first load waits for the daemon and, before it
# reports, starts watching the health reply, so that the watch is under way when the test kills
# the daemon; once the daemon is back the watch keeps what it saw and reloads the page, and the
# second load reaches the new daemon with a freshly read token.
RECOVERY_SCRIPT = """
if (label !== "main" || location.protocol !== "tamsel:") return null;
const invoke = (name) => window.__TAMSEL__.invoke(name);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const identity = (token) => fetch("http://127.0.0.1:9410/identity", { headers: { Authorization: "Bearer " + token } })
  .then((response) => response.status, (error) => String(error));
const waitFor = async (wanted, limit) => {
  const seen = [];
  for (const end = Date.now() + limit; Date.now() < end; await pause(100)) {
    const health = await invoke("backend_health");
    if (seen.length === 0 || seen[seen.length - 1].status !== health.status) seen.push(health);
    if (wanted(health)) break;
  }
  return seen;
};
const watched = sessionStorage.getItem("recovery-watch");
if (!watched) {
  const seen = await waitFor((health) => health.status === "running", 30000);
  const token = await invoke("quord_token");
  sessionStorage.setItem("first-token", token);
  const reached = await identity(token);
  // The test kills the daemon once this load reports: the health goes through "starting" (the
  // pause, then the new daemon's start) back to "running", and never says "failed" on the way.
  (async () => {
    const down = await waitFor((health) => health.status !== "running", 30000);
    const back = await waitFor((health) => health.status === "running", 30000);
    sessionStorage.setItem("recovery-watch", JSON.stringify(down.concat(back)));
    location.reload();
  })();
  return { phase: "up", last: seen[seen.length - 1], identity: reached };
}
const seen = JSON.parse(watched);
const first = sessionStorage.getItem("first-token");
const token = await invoke("quord_token");
return { phase: "back", statuses: seen.map((health) => health.status), last: seen[seen.length - 1],
         rotated: token !== first, identity: await identity(token), staleIdentity: await identity(first),
         local: await invoke("backend_is_local") };
"""


def test_a_killed_daemon_is_noticed_restarted_and_reached_again(tmp_path, processes):
    sandbox = Sandbox(tmp_path, HOOKS_APP, python="app")
    script = tmp_path / "page.js"
    script.write_text(RECOVERY_SCRIPT)
    shell = start_shell(sandbox, {"TAMSEL_TEST_PAGE_SCRIPT": str(script)})
    processes.append(shell)

    first = int(shell.wait_for(r"^\[shell\] quord started \(pid=(\d+), python=.*/python/bin/python3\)$").group(1))
    _, up = hook_results(shell, "main", timeout=60)
    assert up == {"phase": "up", "last": {"status": "running", "error": None, "log_tail": []}, "identity": 200}

    # The daemon this shell started dies without warning.
    os.kill(first, signal.SIGKILL)
    shell.wait_for(rf"^\[shell\] quord \(pid={first}\) stopped unexpectedly: was killed by signal 9 \(SIGKILL\)$", 10)
    shell.wait_for(r"^\[shell\] restarting quord in 1 s \(restart 1 of 3 within 10 minutes\)$", 5)
    shell.wait_for(r"^\[shell\] restarting quord now \(restart 1 of 3 within 10 minutes\)$", 10)
    second = int(shell.wait_for(r"^\[shell\] quord started \(pid=(\d+), python=.*\)$", 30, nth=1).group(1))
    assert second != first

    _, back = hook_results(shell, "main", timeout=60, nth=1)
    assert back["phase"] == "back", back
    assert "failed" not in back["statuses"], back
    assert back["statuses"][-1] == "running" and "starting" in back["statuses"], back
    assert back["last"] == {"status": "running", "error": None, "log_tail": []}
    # The new daemon wrote a new token; the shell reads it afresh, and only it opens the door.
    assert back["rotated"] is True
    assert back["identity"] == 200 and back["staleIdentity"] == 401
    assert back["local"] is True

    shell.signal(signal.SIGTERM)
    assert shell.wait(30) == 0
    lines = shell.output()
    # Each event said once, and only the daemon that still ran was stopped.
    assert lines.count(f"[shell] quord (pid={first}) stopped unexpectedly: was killed by signal 9 (SIGKILL)") == 1
    assert not any(f"stopping quord tree (pid={first})" in line for line in lines)
    stop = lines.index(f"[shell] stopping quord tree (pid={second})")
    assert lines[stop + 1:].count("[shell] quord exited after SIGTERM") == 1
    assert not pid_alive(first) and not pid_alive(second)
    # The token reaches the page, never the shell's own log.
    token = json.loads((sandbox.data / "auth" / "quord_token.json").read_text())["token"]
    assert not any(token in line for line in lines if line.startswith("[shell] "))
