"""One shell per session: a second launch brings the first one's main window forward and ends."""
import subprocess

from shellkit import HOOKS_APP, Sandbox, hook_results, start_fake_daemon, start_shell

# The test build hides the main window after it loaded; the page records what it goes through
# until the second launch has shown it again.
VISIBILITY_SCRIPT = """
const states = [document.visibilityState];
await new Promise((resolve) => {
  document.addEventListener("visibilitychange", () => {
    states.push(document.visibilityState);
    if (document.visibilityState === "visible") resolve();
  });
  setTimeout(resolve, 20000);
});
return states;
"""


def test_second_launch_presents_the_first_window_and_exits(tmp_path, processes):
    sandbox = Sandbox(tmp_path, HOOKS_APP)
    sandbox.write_token("adopt-token")
    daemon = start_fake_daemon(sandbox)
    processes.append(daemon)
    script = tmp_path / "visibility.js"
    script.write_text(VISIBILITY_SCRIPT)

    first = start_shell(sandbox, {"TAMSEL_TEST_PAGE_SCRIPT": str(script), "TAMSEL_TEST_HIDE_MAIN": "1"})
    processes.append(first)
    first.wait_for(r"^\[shell\] test-hook hid the main window$")

    second = subprocess.run([str(sandbox.app)], env=sandbox.env, capture_output=True, text=True, timeout=30)
    assert second.returncode == 0
    # The second process did nothing of its own: no daemon work, no window.
    assert "quord" not in second.stderr and "main window" not in second.stderr, second.stderr

    first.wait_for(r"^\[shell\] second launch: showing the main window$")
    _, results = hook_results(first, "main")
    assert results == ["visible", "hidden", "visible"]
    assert sum(line.startswith("[shell] main window loaded") for line in first.output()) == 1
    assert sandbox.daemon_starts() == [f"started {daemon.pid}"]
