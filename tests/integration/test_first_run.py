"""A newcomer's first minutes in the real app, with the keyboard alone: a fresh home folder, no
`claude` on the PATH, the real shell launching the real daemon. Without any model the first agent
answers with demo replies that say so; with a model server listening on 127.0.0.1:11434 the model
step finds it by itself and the first reply comes from it.

The test build's page script only watches: it reports through the page's console
(TAMSEL_TEST_CONSOLE) which step shows and what has the focus, and the test presses the keys a
person would, with xdotool, into the focused window."""
import json
import re
import signal
import socket
import subprocess
import urllib.request
from pathlib import Path

import pytest

from shellkit import APP, HOOKS_APP, PYTHON, Process, Sandbox, start_shell, wait_until

APP_PYTHON = Path(APP).parent / "python" / "bin" / "python3"
FAKE_OPENAI = Path(__file__).resolve().parents[2] / "daemon" / "tests" / "fake_openai.py"
OLLAMA_PORT = 11434
REPORT = re.compile(r"\[first-run\] (\w+) (.*)$")

# Reports every change of the step, of the local server look and of the finished replies, and
# every move of the focus, as console lines "[first-run] <kind> <JSON>". It never returns: it
# watches the window until the test ends it.
PAGE_SCRIPT = r"""
if (label !== "main" || location.protocol !== "tamsel:") return { skipped: location.href };
const say = (kind, detail) => console.log(`[first-run] ${kind} ${JSON.stringify(detail)}`);
document.addEventListener("focusin", (e) => {
  const el = e.target;
  say("focus", {
    marks: el.getAttributeNames().filter((n) => n.startsWith("data-")),
    server: el.closest("[data-local-server]")?.getAttribute("data-local-server") ?? null,
    text: (el.textContent || "").trim().slice(0, 60),
  });
}, true);
let last = "";
const watch = () => {
  const step = document.querySelector("[data-onboarding-step]")?.getAttribute("data-onboarding-step")
    ?? (document.querySelector("[data-app-frame]") ? "main" : "starting");
  const look = document.querySelector("[data-local-found]")?.getAttribute("data-local-found") ?? null;
  const replies = [...document.querySelectorAll('[data-chat-view] [data-message-role="assistant"][data-streaming="false"]')]
    .map((r) => ({ demo: !!r.querySelector("[data-demo-reply]"), note: !!r.querySelector("[data-demo-note]"), text: r.textContent.slice(0, 300) }));
  const state = JSON.stringify({ step, look, replies });
  if (state !== last) {
    last = state;
    say("state", { step, look, replies });
  }
};
new MutationObserver(watch).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
watch();
await new Promise(() => {});
"""


class FirstRun:
    """The app in a fresh sandbox, its page's reports, and a keyboard."""

    def __init__(self, tmp_path, processes, ports=None):
        self.sandbox = Sandbox(tmp_path, HOOKS_APP, python="real")
        python = self.sandbox.install / "python" / "bin" / "python3"
        python.parent.mkdir(parents=True)
        python.write_text(f'#!/bin/sh\nexec {APP_PYTHON} "$@"\n')
        python.chmod(0o755)
        (self.sandbox.install / "bundles").symlink_to(Path(APP).parent / "bundles")
        script = tmp_path / "page.js"
        script.write_text(PAGE_SCRIPT)
        env = {"TAMSEL_TEST_PAGE_SCRIPT": str(script), "TAMSEL_TEST_CONSOLE": "1", "PATH": "/usr/bin:/bin"}
        if ports:
            env["QUORD_LOCAL_SERVER_PORTS"] = ports
        self.shell = start_shell(self.sandbox, env)
        processes.append(self.shell)
        self.seen = 0
        self.window = None

    def reports(self):
        return [(m.group(1), json.loads(m.group(2))) for line in self.shell.output() if (m := REPORT.search(line))]

    def wait_report(self, kind, test, what, timeout=30):
        """The first report of `kind` after those already waited for that passes `test`."""
        found = []

        def arrived():
            for index, (k, detail) in enumerate(self.reports()):
                if index >= self.seen and k == kind and test(detail):
                    found.append((index, detail))
                    return True
            return False

        try:
            wait_until(arrived, timeout, what)
        except AssertionError:
            raise AssertionError(f"{what}; the page reported:\n" + "\n".join(map(str, self.reports()[-15:]))) from None
        self.seen = found[0][0] + 1
        return found[0][1]

    def state(self, test, what, timeout=30):
        return self.wait_report("state", test, what, timeout)

    def key(self, *keys):
        if self.window is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.shell.pid)],
                                   capture_output=True, text=True, timeout=10).stdout.split()
            assert found, "the app has no visible window"
            self.window = found[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, timeout=10)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "40", text], check=True, timeout=30)

    def tab_to(self, test, what, most=40):
        """Tab until the focus lands where `test` says; the focus report of each press is read."""
        for _ in range(most):
            self.key("Tab")
            focus = self.wait_report("focus", lambda _d: True, f"the focus to move ({what})", 10)
            if test(focus):
                return focus
        raise AssertionError(f"{most} presses of Tab never reached {what}")

    def daemon(self, method, path):
        token = json.loads((self.sandbox.data / "auth" / "quord_token.json").read_text())["token"]
        request = urllib.request.Request(f"http://127.0.0.1:9410{path}", method=method,
                                         headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=30, capture_output=True)

    def through_onboarding(self, name, way, what):
        """Welcome, the model step (Tab to the control `way` accepts, Enter), the first agent named
        `name`, and its chat opened: all with the keyboard."""
        self.state(lambda s: s["step"] == "1", "the welcome step", 90)
        self.wait_report("focus", lambda f: "data-onboarding-start" in f["marks"], "Get Started to take the focus")
        self.key("Return")
        self.state(lambda s: s["step"] == "2" and s["look"] not in (None, "looking"), "the model step, looked around")
        self.tab_to(way, what)
        self.key("Return")
        self.wait_report("focus", lambda f: "data-agent-name-input" in f["marks"], "the name field of step 3")
        self.type(name)
        self.key("Return")
        self.wait_report("focus", lambda f: "data-open-chat" in f["marks"], "Open Chat on step 4", 60)
        self.key("Return")
        # The chat opens with the cursor in its message box.
        self.wait_report("focus", lambda f: "data-composer-input" in f["marks"], "the message box to take the focus")


def _port_taken(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


needs_app = pytest.mark.skipif(not APP_PYTHON.exists(), reason="the runnable app's Python is not built")


@needs_app
def test_a_newcomer_reaches_a_demo_reply_with_the_keyboard_alone(tmp_path, processes):
    run = FirstRun(tmp_path, processes, ports="1")  # nothing listens on port 1: no model server here
    run.through_onboarding("Ada", lambda f: "data-continue-without-model" in f["marks"], "Continue without a model")
    greeting = run.state(lambda s: any(r["demo"] for r in s["replies"]), "the greeting, a demo reply", 60)["replies"][0]
    assert greeting["note"] and "demo replies until a model is connected" in greeting["text"], greeting
    run.type("hello from the keyboard")
    run.key("Return")
    state = run.state(lambda s: len(s["replies"]) >= 2, "the reply to the typed message", 60)
    reply = state["replies"][-1]
    assert reply["demo"] and "hello from the keyboard" in reply["text"] and not reply["note"], state
    run.screenshot(tmp_path / "demo-reply.png")
    assert run.daemon("GET", "/system/auth")["replies_from"]["provider"] == "demo"
    run.shell.signal(signal.SIGTERM)
    assert run.shell.wait(30) == 0


@needs_app
def test_a_model_server_on_the_ollama_port_is_found_and_answers(tmp_path, processes):
    if _port_taken(OLLAMA_PORT):
        pytest.skip(f"127.0.0.1:{OLLAMA_PORT} is taken by another program on this machine")
    server = Process([PYTHON, str(FAKE_OPENAI), str(OLLAMA_PORT), "llama3.2:3b,qwen2.5:7b"], {"PATH": "/usr/bin:/bin"},
                     "fake model server")
    processes.append(server)
    server.wait_for(rf"^http://127\.0\.0\.1:{OLLAMA_PORT}/v1$", 15)
    base = f"http://127.0.0.1:{OLLAMA_PORT}/v1"
    run = FirstRun(tmp_path, processes)
    run.through_onboarding(
        "Bo", lambda f: "data-local-use-found" in f["marks"] and f["server"] == base, f"Use this server of {base}")
    state = run.state(lambda s: bool(s["replies"]), "the greeting", 60)
    greeting = state["replies"][0]
    assert not greeting["demo"] and not greeting["note"] and "ok" in greeting["text"], state
    settings = run.daemon("GET", "/local-model")
    assert (settings["base_url"], settings["model"], settings["active"]) == (base, "llama3.2:3b", True), settings
    latest = run.daemon("GET", "/agents/bo/turns/latest")
    assert latest["result"]["response"] == "ok" and latest["result"].get("demo") is not True, latest
    run.screenshot(tmp_path / "model-server-reply.png")
    run.shell.signal(signal.SIGTERM)
    assert run.shell.wait(30) == 0
