"""Page script and the shell: the bridge answers the embedded interface in the main window and
nobody else; the teams window stays on its service and hands the rest to the browser."""
import http.server
import json
import ssl
import subprocess
import threading

import pytest

from shellkit import (HOOKS_APP, Sandbox, hook_results, shell_with_page_script, start_fake_daemon, start_shell,
                      wait_until)


class Site:
    """A small web site on 127.0.0.1 (https when given a certificate) that logs what it served."""

    def __init__(self, pages, cert=None):
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                body = pages.get(self.path.split("?")[0], "<!doctype html><p>page</p>").encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        scheme = "http"
        if cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*cert)
            # The handshake happens in the request's thread: a connection that never speaks TLS
            # (a browser's speculative connect) must not hold up the rest.
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                     do_handshake_on_connect=False)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def certificate(tmp_path):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
                    "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    return str(cert), str(key)


@pytest.fixture
def sites():
    opened = []
    yield lambda *args, **kwargs: opened.append(Site(*args, **kwargs)) or opened[-1]
    for site in opened:
        site.close()


MAIN_SCRIPT = """
const bridge = window.__TAMSEL__;
const call = async (name, args) => {
  try { return { ok: await bridge.invoke(name, args) }; } catch (e) { return { error: String(e && e.message) }; }
};
const post = async (message) => {
  try { return { ok: await window.webkit.messageHandlers.tamsel.postMessage(message) }; }
  catch (e) { return { error: String(e && e.message) }; }
};
if (label !== "main") return { location: location.href, bridge: typeof window.__TAMSEL__,
                               handler: typeof (window.webkit && window.webkit.messageHandlers.tamsel) };
if (location.protocol !== "tamsel:") {
  return { location: location.href, bridge: typeof bridge, health: await call("backend_health"),
           direct: await post({ command: "quord_token" }) };
}
// A script asking for a window gets none; the address goes to the desktop. (Before any await:
// the page's call counts as a user's gesture only until then.)
const popup = window.open("https://example.com/popup?from=main");
const token = await call("quord_token");
const identity = await fetch("http://127.0.0.1:9410/identity", { headers: { Authorization: "Bearer " + token.ok } })
  .then((response) => response.json(), (error) => String(error));
const result = {
  frozen: Object.isFrozen(bridge),
  health: await call("backend_health"),
  local: await call("backend_is_local"),
  token, identity,
  unknown: await call("no_such_command"),
  badArg: await call("set_taskbar_attention", { on: "yes" }),
  badArgs: await call("set_taskbar_attention", [true]),
  noName: await call(42),
  malformed: await post(42),
  update: await call("install_update", { version: "1.0.0" }),
  version: await call("app:version"),
  name: await call("app:name"),
  identifier: await call("app:identifier"),
  unknownOperation: await call("window:close"),
  fileUrl: await call("opener:open_url", { url: "file:///etc/passwd" }),
  webUrl: await call("opener:open_url", { url: "https://example.com/docs" }),
  outsidePath: await call("opener:open_path", { path: "/etc" }),
  dataPath: await call("opener:open_path", { path: DATA_DIR }),
  tokenPath: await call("opener:open_path", { path: DATA_DIR + "/auth/quord_token.json" }),
  revealToken: await call("opener:reveal", { path: DATA_DIR + "/auth/quord_token.json" }),
  revealOutside: await call("opener:reveal", { path: "/etc" }),
  badColour: await call("window:set_background", { color: "nope" }),
  colour: await call("window:set_background", { color: "#17131A" }),
  teams: await call("open_teams"),
  popup: popup === null,
};
setTimeout(() => { location.href = LOCAL_PAGE; }, 300);
return result;
"""


def test_only_the_embedded_interface_in_the_main_window_reaches_native_code(tmp_path, processes, certificate, sites):
    sandbox = Sandbox(tmp_path, HOOKS_APP)
    sandbox.write_token("bridge-token")
    processes.append(start_fake_daemon(sandbox))
    local = sites({"/": "<!doctype html><title>local</title><p>a local page</p>"})
    account = sites({}, cert=certificate)
    script = tmp_path / "page.js"
    script.write_text(f"const LOCAL_PAGE = {json.dumps(local.url + '/')};\n"
                      f"const DATA_DIR = {json.dumps(str(sandbox.data))};\n" + MAIN_SCRIPT)

    shell = start_shell(sandbox, {"TAMSEL_TEST_PAGE_SCRIPT": str(script), "TAMSEL_TEST_TEAMS_BASE": account.url})
    processes.append(shell)
    _, main = hook_results(shell, "main", r"tamsel://localhost/home/")

    assert main["frozen"] is True
    assert main["health"] == {"ok": {"status": "running", "error": None, "log_tail": []}}
    assert main["local"] == {"ok": False}
    assert main["token"] == {"ok": "bridge-token"}
    assert main["identity"] == {"service": "quord", "protocol": "tamsel.quord/1", "version": "test"}
    assert main["unknown"] == {"error": 'unknown command "no_such_command"'}
    assert main["badArg"] == {"error": 'argument "on" for command "set_taskbar_attention" must be a boolean, got a string'}
    assert main["badArgs"] == {"error": 'malformed request for "set_taskbar_attention": the arguments must be an object, got an array'}
    assert main["noName"] == {"error": "invoke needs a command name"}
    assert main["malformed"] == {"error": 'malformed request: expected an object with a "command" string'}
    assert main["update"] == {"error": "not supported here"}
    assert main["version"] == {"ok": "0.4.32"}
    assert main["name"] == {"ok": "Tamsel"}
    assert main["identifier"] == {"ok": "com.orvo.quor.next"}
    assert main["unknownOperation"] == {"error": '"window:close" is not permitted in this window'}
    assert main["fileUrl"] == {"error": "only web and mail addresses can be opened, not file: addresses"}
    assert main["webUrl"] == {"ok": None}
    assert main["outsidePath"] == {"error": "refusing to open a path outside the app's folders: '/etc'"}
    assert main["dataPath"] == {"ok": None}
    token_file = f"{sandbox.data}/auth/quord_token.json"
    assert main["tokenPath"] == {"error": f"refusing to open the app's private files: '{token_file}'"}
    assert main["revealToken"] == {"error": f"refusing to reveal the app's private files: '{token_file}'"}
    assert main["revealOutside"] == {"error": "refusing to reveal a path outside the app's folders: '/etc'"}
    assert main["badColour"] == {"error": 'the colour must be written #RRGGBB, not "nope"'}
    assert main["colour"] == {"ok": None}
    assert main["teams"] == {"ok": None}
    assert main["popup"] is True

    # The daemon saw the interface's own origin, preflight included.
    origins = sandbox.origins.read_text()
    assert "OPTIONS /identity Origin=tamsel://localhost" in origins
    assert "GET /identity Origin=tamsel://localhost" in origins

    # A local page the main window went on to: the bridge object is there, but nothing answers it.
    _, page = hook_results(shell, "main", r"http://127\.0\.0\.1:\d+/")
    refused = f'"{{}}" is not available to this page'
    assert page == {"location": local.url + "/", "bridge": "object",
                    "health": {"error": refused.format("backend_health")},
                    "direct": {"error": refused.format("quord_token")}}

    # The teams window shows the account service and has no bridge at all.
    _, teams = hook_results(shell, "teams")
    assert teams == {"location": account.url + "/desktop/account/teams", "bridge": "undefined", "handler": "undefined"}

    wait_until(lambda: len(sandbox.browser_urls()) >= 3, 10, "the desktop to receive three addresses")
    # Folders reach their handler as a local path.
    assert sorted(sandbox.browser_urls()) == sorted(["https://example.com/docs", str(sandbox.data),
                                                     "https://example.com/popup?from=main"])


TEAMS_SCRIPT = """
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const click = (href) => { const a = document.createElement("a"); a.href = href; document.body.append(a); a.click(); };
if (location.pathname === "/desktop/account/teams") {
  window.open(OTHER + "/opened?from=script");   // a script's window: the browser, at its own address
  window.open(PLAIN + "/opened-plain");         // not https: nothing
  // A frame on the sign-in page must not count as being there: only the main frame sets the flag.
  const inside = document.createElement("iframe"); inside.src = "/desktop/login?in=frame"; document.body.append(inside);
  const outside = document.createElement("iframe"); outside.src = OTHER + "/frame-outside"; document.body.append(outside);
  await pause(500);
  click(OTHER + "/linked?from=teams");          // another origin: the browser, at its own address
  await pause(300);
  click(PLAIN + "/desktop/login");              // plain http elsewhere: nothing, not even a request
  await pause(300);
  click("https://user:secret@" + location.host + "/desktop/login?with=credentials");  // nothing
  await pause(300);
  click("/desktop/login");                      // in the origin: followed in the window
  return { step: "team page", frames: document.querySelectorAll("iframe").length };
}
if (location.pathname === "/desktop/login") {
  window.open("https://idp.invalid/popup");      // from the sign-in page: the team page instead
  click("https://idp.invalid/authorize?client=tamsel");  // signing in elsewhere: the team page instead
  await pause(300);
  return { step: "login page" };
}
return { step: "unexpected", location: location.href };
"""


def test_teams_window_keeps_to_its_service(tmp_path, processes, certificate, sites):
    sandbox = Sandbox(tmp_path, HOOKS_APP)
    sandbox.write_token("teams-token")
    processes.append(start_fake_daemon(sandbox))
    account = sites({"/desktop/account/teams": "<!doctype html><body><h1>Teams</h1></body>",
                     "/desktop/login": "<!doctype html><body><h1>Sign in</h1></body>"}, cert=certificate)
    other = sites({}, cert=certificate)
    plain = sites({})
    # One script for both windows: the main window opens the teams window, the teams page acts.
    script = tmp_path / "page.js"
    script.write_text(f"const OTHER = {json.dumps(other.url)};\nconst PLAIN = {json.dumps(plain.url)};\n"
                      "if (label === 'main') return location.protocol === 'tamsel:' ? "
                      "[await window.__TAMSEL__.invoke('open_teams'), await window.__TAMSEL__.invoke('open_teams')]"
                      " : null;\n" + TEAMS_SCRIPT)

    shell = start_shell(sandbox, {"TAMSEL_TEST_PAGE_SCRIPT": str(script), "TAMSEL_TEST_TEAMS_BASE": account.url})
    processes.append(shell)
    _, opened = hook_results(shell, "main")
    assert opened == [None, None]  # the second call found the window open
    _, page = hook_results(shell, "teams", r"\S+/desktop/account/teams")
    assert page == {"step": "team page", "frames": 2}
    _, login = hook_results(shell, "teams", r"\S+/desktop/login")
    assert login == {"step": "login page"}

    teams_url = account.url + "/desktop/account/teams"
    expected = [other.url + "/opened?from=script", other.url + "/linked?from=teams", teams_url, teams_url]
    wait_until(lambda: len(sandbox.browser_urls()) >= len(expected), 10, "the browser hand-overs")
    assert sorted(sandbox.browser_urls()) == sorted(expected)
    # Nothing outside the service was ever requested from inside the window, frames included.
    assert other.requests == [] and plain.requests == []
    assert not any("credentials" in path for path in account.requests)
    assert "/desktop/login?in=frame" in account.requests
    teams_loads = [line for line in shell.output() if line.startswith("[shell] test-hook teams ")]
    assert len(teams_loads) == 2, teams_loads  # one window: the team page, then the sign-in page


FRAME_SCRIPT = """
if (label !== "main" || location.protocol !== "tamsel:") return null;
const settle = async (promise) => {
  try { return { ok: await promise }; } catch (e) { return { error: String(e && e.message) }; }
};
const attempt = (thunk) => { try { return settle(thunk()); } catch (e) { return { error: String(e && e.message) }; } };
// Frames inside the interface of the interface's own origin: one from markup (srcdoc inherits
// the origin) and one left blank and filled by the page.
const addFrame = async (srcdoc) => {
  const frame = document.createElement("iframe");
  if (srcdoc) frame.srcdoc = srcdoc;
  const loaded = new Promise((resolve) => frame.addEventListener("load", () => resolve(true), { once: true }));
  document.body.append(frame);
  if (srcdoc) await Promise.race([loaded, new Promise((resolve) => setTimeout(resolve, 5000))]);
  else frame.contentDocument.body.textContent = "inside";
  return frame.contentWindow;
};
const probe = async (inside) => {
  const handler = inside.webkit && inside.webkit.messageHandlers && inside.webkit.messageHandlers.tamsel;
  return {
    location: inside.location.href,
    text: inside.document.body ? inside.document.body.textContent : null,
    global: typeof inside.__TAMSEL__,
    handler: typeof handler,
    invoke: await attempt(() => inside.__TAMSEL__.invoke("quord_token")),
    post: await attempt(() => handler.postMessage({ command: "quord_token" })),
    guess: await attempt(() => handler.postMessage({ command: "quord_token", frame: "0".repeat(32) })),
    operation: await attempt(() => handler.postMessage({ command: "app:version" })),
  };
};
return {
  srcdoc: await probe(await addFrame("<!doctype html><p>inside</p>")),
  blank: await probe(await addFrame(null)),
  // The window's own document, posting past its bridge without the key, is refused as well.
  topPost: await attempt(() => window.webkit.messageHandlers.tamsel.postMessage({ command: "quord_token" })),
  top: await settle(window.__TAMSEL__.invoke("quord_token")),
  topOperation: await settle(window.__TAMSEL__.invoke("app:version")),
};
"""


def test_frames_inside_the_interface_get_no_answer(tmp_path, processes):
    _, shell = shell_with_page_script(tmp_path, processes, FRAME_SCRIPT, token="frame-token")
    _, results = hook_results(shell, "main", r"tamsel://localhost/home/")
    refused = '"{}" is not available to this page'
    # The srcdoc frame's markup does not load in this window today (the frame stays empty); the
    # frame and its message handler are there all the same. The page fills the blank one itself.
    assert results["blank"]["text"] == "inside"
    for kind in ("srcdoc", "blank"):
        frame = results[kind]
        assert frame["global"] == "undefined", kind  # the bridge goes into the top frame only
        assert frame["handler"] == "object", kind  # but the message handler is there in every frame
        assert frame["invoke"]["error"].startswith("undefined is not an object"), kind
        assert frame["post"] == {"error": refused.format("quord_token")}, kind
        assert frame["guess"] == {"error": refused.format("quord_token")}, kind
        assert frame["operation"] == {"error": refused.format("app:version")}, kind
    assert results["topPost"] == {"error": refused.format("quord_token")}
    assert results["top"] == {"ok": "frame-token"}
    assert results["topOperation"] == {"ok": "0.4.32"}
    refusals = [line for line in shell.output() if line.startswith('[shell] refused "quord_token" without the bridge\'s key')]
    assert len(refusals) == 5, shell.output()
