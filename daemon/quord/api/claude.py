"""Claude on this computer: the sign-in, install and version of the Claude Code command, as it reports them.

Nothing is played here. Without a ``claude`` on the daemon's PATH, Claude Code
is "not installed"; with one, its sign-in is what ``claude auth status`` says,
its version what ``claude --version`` prints. Signing in happens in Claude
Code itself (its browser sign-in needs a terminal): the sign-in request
answers with how to do it, and the state follows as soon as the tool reports
it. Signing out, updating and installing run the real commands.

POST /claude/login answers like the sign-in stream the interface reads: with
``Accept: application/x-ndjson`` one line {"type": "result", "ok", "auth" |
"error"}, otherwise the result object alone.
"""

from __future__ import annotations

import re
import shutil

from aiohttp import web

from .. import catalog_accounts as accounts
from ..catalog_common import ensure_catalog, is_hosted, reload_running_agents
from ..claude_cli import DOCS_URL, INSTALL_COMMAND, NOT_INSTALLED, run
from ..http import dumps, fail, get_settings, json_reply, path_name, read_object
from ..security import cors_headers

ATTEMPT_RE = re.compile(r"^[0-9a-f]{32}$")
NDJSON = "application/x-ndjson"
UPDATE_SECONDS = 300.0
INSTALL_SECONDS = 600.0
SIGN_IN_HOW = ("Sign in to Claude in a terminal: run `claude` and follow its sign-in (or type /login). "
               "Tamsel sees the sign-in as soon as Claude Code reports it.")


def _search_path(request: web.Request) -> str:
    return get_settings(request).engine.search_path


async def _result(request: web.Request, outcome: dict) -> web.StreamResponse:
    if NDJSON not in request.headers.get("Accept", ""):
        return json_reply(outcome)
    response = web.StreamResponse(status=200, headers={
        "Content-Type": NDJSON + "; charset=utf-8", "Cache-Control": "no-store", **cors_headers(request)})
    await response.prepare(request)
    await response.write((dumps({"type": "result", **outcome}) + "\n").encode("utf-8"))
    await response.write_eof()
    return response


async def claude_login(request: web.Request) -> web.StreamResponse:
    await request.read()  # the request has no body; drain whatever came
    tool = accounts.claude_code(request.app)
    tool.forget()
    state = await tool.state()
    if not state.installed:
        outcome = {"ok": False, "error": f"{NOT_INSTALLED} Install it first, then sign in."}
    elif state.logged_in:
        outcome = {"ok": True, "auth": state.auth()}
    else:
        outcome = {"ok": False, "error": SIGN_IN_HOW}
    return await _result(request, outcome)


async def claude_login_code(request: web.Request) -> web.Response:
    path_name(request, "attempt", "sign-in attempt id", ATTEMPT_RE)
    await read_object(request)
    fail(404, "There is no Claude sign-in with that id. Sign in to Claude in a terminal with `claude`.")


async def claude_logout(request: web.Request) -> web.Response:
    app = request.app
    if is_hosted(app):
        # The hosted workspace's sign-in is played: signing out forgets it.
        doc = accounts.load(app)
        doc["claude"] = {"logged_in": False, "email": None, "method": None}
        accounts.save(app, doc)
        await reload_running_agents(app, ["claude sign-in"])
        return json_reply({"ok": True, "error": None, "simulated": True})
    tool = accounts.claude_code(app)
    state = await tool.state()
    if not state.installed:
        return json_reply({"ok": False, "error": NOT_INSTALLED})
    if not state.has_auth_command:
        return json_reply({"ok": False, "error": "Sign out in a terminal: run `claude` and type /logout."})
    assert state.program is not None
    ran = await run(state.program, ["auth", "logout"], search_path=_search_path(request))
    tool.forget()
    await reload_running_agents(app, ["claude sign-in"])
    if ran.code != 0:
        detail = ran.output.strip() or ("it did not finish in time" if ran.code is None else f"exit code {ran.code}")
        return json_reply({"ok": False, "error": f"Claude Code could not sign out: {detail}"})
    return json_reply({"ok": True, "error": None})


async def claude_install_info(request: web.Request) -> web.Response:
    state = await accounts.claude_code(request.app).state()
    return json_reply({"command": INSTALL_COMMAND, "docs_url": DOCS_URL, "installed": state.installed,
                       "path": state.program, "version": state.version})


async def claude_install(request: web.Request) -> web.Response:
    tool = accounts.claude_code(request.app)
    state = await tool.state()
    if state.installed:
        return json_reply({"ok": True, "installed": True, "error": None,
                           "output": f"Claude Code {state.version or ''} is already installed at {state.program}."})
    search_path = _search_path(request)
    npm = shutil.which("npm", path=get_settings(request).engine.tool_path)
    if npm is None:
        return json_reply({"ok": False, "installed": False, "output": "",
                           "error": f"npm isn't on this computer's PATH, so Tamsel can't install Claude Code. "
                                    f"Install Node.js, then run: {INSTALL_COMMAND}"})
    ran = await run(npm, INSTALL_COMMAND.split()[1:], timeout=INSTALL_SECONDS, search_path=search_path)
    tool.forget()
    installed = (await tool.state()).installed
    error = None if installed else (
        "The install did not finish in time." if ran.code is None else
        f"The install did not put a claude command on the PATH (npm exit code {ran.code}).")
    return json_reply({"ok": installed, "installed": installed, "error": error, "output": ran.output[-20_000:]})


async def claude_update_check(request: web.Request) -> web.Response:
    state = await accounts.claude_code(request.app).state()
    if not state.installed:
        return json_reply({"installed": None, "latest": None, "updateAvailable": False, "error": None})
    # Claude Code looks for its own updates; nothing here can tell the newest version without asking the network.
    return json_reply({"installed": state.version, "latest": None, "updateAvailable": False,
                       "error": "Claude Code checks for its own updates; use Update to run `claude update`."})


async def claude_update(request: web.Request) -> web.Response:
    tool = accounts.claude_code(request.app)
    before = await tool.state()
    if not before.installed:
        return json_reply({"ok": False, "updated": False, "from": None, "to": None, "error": NOT_INSTALLED,
                           "output": ""})
    assert before.program is not None
    ran = await run(before.program, ["update"], timeout=UPDATE_SECONDS, search_path=_search_path(request))
    tool.forget()
    after = await tool.state()
    updated = ran.code == 0 and after.version is not None and after.version != before.version
    error = None
    if ran.code is None:
        error = "`claude update` did not finish in time."
    elif ran.code != 0:
        error = f"`claude update` failed (exit code {ran.code})."
    return json_reply({"ok": ran.code == 0, "updated": updated, "from": before.version, "to": after.version,
                       "error": error, "output": ran.output[-20_000:]})


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    accounts.setup_state(app)
    app.router.add_post("/claude/login", claude_login)
    app.router.add_post("/claude/login/{attempt}/code", claude_login_code)
    app.router.add_post("/claude/logout", claude_logout)
    app.router.add_get("/claude/install-info", claude_install_info)
    app.router.add_post("/claude/install", claude_install)
    app.router.add_get("/claude/update-check", claude_update_check)
    app.router.add_post("/claude/update", claude_update)
