"""Claude on this computer: the sign-in, install and version of the Claude Code command, as it reports them.

Nothing is played here. Without a ``claude`` on the daemon's PATH, Claude Code
is "not installed"; with one, its sign-in is what ``claude auth status`` says,
its version what ``claude --version`` prints. Signing out, updating and
installing run the real commands.

Signing in runs Claude Code's own ``claude setup-token`` (``claude_signin``):
POST /claude/login streams, with ``Accept: application/x-ndjson``, a line
{"type": "url", "url", "attempt_id"} once the tool shows its sign-in address,
then one line {"type": "result", "ok", "auth" | "error"}; without that header
it answers with the result object alone. The code Anthropic shows after the
person signs in comes back through POST /claude/login/{attempt}/code and is
typed into the tool; the token it prints is kept in the daemon's secrets
(never shown, never logged) and handed to every claude the daemon starts.
One sign-in runs at a time: a new one ends the one before.
"""

from __future__ import annotations

import asyncio
import logging
import re
import shutil
from typing import Optional

from aiohttp import web

from .. import catalog_accounts as accounts
from ..catalog_common import clock, ensure_catalog, is_hosted, read_doc, reload_running_agents, write_doc
from ..claude_cli import DOCS_URL, INSTALL_COMMAND, NOT_INSTALLED, OAUTH_TOKEN_SECRET, VERSION_RE, run
from ..claude_signin import SetupToken, SignInFailure, check_code
from ..http import dumps, fail, get_settings, get_storage, json_reply, path_name, read_object
from ..security import cors_headers

ATTEMPT_RE = re.compile(r"^[0-9a-f]{32}$")
NDJSON = "application/x-ndjson"
UPDATE_SECONDS = 300.0
INSTALL_SECONDS = 600.0
NPM_PACKAGE = INSTALL_COMMAND.rsplit(" ", 1)[1]
# The newest version on the npm registry is asked at most once a day (daemon document "claude_latest");
# after a failed question, again after a few minutes.
LATEST_DOC = "claude_latest"
LATEST_KEPT_SECONDS = 24 * 3600.0
LATEST_RETRY_SECONDS = 600.0
NPM_VIEW_SECONDS = 30.0
LATEST_LOCK = "quord.claude.latest_lock"
NO_NPM = "npm isn't on this computer's PATH, so Tamsel can't ask the npm registry for the newest Claude Code."
NO_REGISTRY = "Couldn't reach the npm registry to check for a newer Claude Code."
SIGN_IN_KEY = "quord.claude.sign_in"
NO_SETUP_TOKEN = ("This Claude Code can't sign in from Tamsel. Update it with `claude update`, "
                  "or sign in in a terminal: run `claude` and type /login.")
REPLACED = "Another Claude sign-in started, so this one ended."
STILL_SIGNED_IN = ("Claude Code still reports a sign-in after signing out; it comes from its environment "
                   "(such as CLAUDE_CODE_OAUTH_TOKEN or ANTHROPIC_API_KEY). Remove it there to sign out.")

log = logging.getLogger("quord.claude")


def _search_path(request: web.Request) -> str:
    return get_settings(request).engine.search_path


def _stream_headers(request: web.Request) -> dict:
    return {"Content-Type": NDJSON + "; charset=utf-8", "Cache-Control": "no-store", **cors_headers(request)}


async def _line(response: web.StreamResponse, doc: dict) -> None:
    await response.write((dumps(doc) + "\n").encode("utf-8"))


async def _result(request: web.Request, outcome: dict) -> web.StreamResponse:
    if NDJSON not in request.headers.get("Accept", ""):
        return json_reply(outcome)
    response = web.StreamResponse(status=200, headers=_stream_headers(request))
    await response.prepare(request)
    await _line(response, {"type": "result", **outcome})
    await response.write_eof()
    return response


def _current(app: web.Application) -> Optional[SetupToken]:
    return app[SIGN_IN_KEY].get("attempt")


async def _signed_in(app: web.Application, token: str) -> dict:
    """Keeps the token and asks Claude Code whether it now counts as signed in."""
    get_storage(app).set_secret(OAUTH_TOKEN_SECRET, token, provider="claude setup-token")
    tool = accounts.claude_code(app)
    tool.forget()
    state = await tool.state()
    await reload_running_agents(app, ["claude sign-in"])
    if state.logged_in:
        return {"ok": True, "auth": state.auth()}
    if state.logged_in is False:
        get_storage(app).delete_secret(OAUTH_TOKEN_SECRET)
        tool.forget()
        return {"ok": False, "error": "Claude Code made a sign-in token but doesn't accept it. Try again."}
    return {"ok": False, "error": f"Claude Code made a sign-in token, but {state.problem or 'it cannot say whether it is signed in.'}"}


async def _unless_left(request: web.Request, work):
    """Runs one step of the sign-in, ending it when the page that asked goes away (its connection closes)."""
    task = asyncio.ensure_future(work)
    try:
        while True:
            done, _ = await asyncio.wait({task}, timeout=0.5)
            if done:
                return task.result()
            transport = request.transport
            if transport is None or transport.is_closing():
                raise SignInFailure("The page that started the sign-in went away.")
    finally:
        if not task.done():
            task.cancel()


async def _run_sign_in(request: web.Request, program: str) -> web.StreamResponse:
    app = request.app
    previous = _current(app)
    if previous is not None:
        previous.close()  # its stream ends with REPLACED
    attempt = SetupToken(program, search_path=get_settings(request).engine.search_path)
    app[SIGN_IN_KEY]["attempt"] = attempt
    response: Optional[web.StreamResponse] = None
    try:
        await attempt.start()
        address = await _unless_left(request, attempt.address_shown())
        response = web.StreamResponse(status=200, headers=_stream_headers(request))
        await response.prepare(request)
        await _line(response, {"type": "url", "url": address, "attempt_id": attempt.attempt_id})
        token = await _unless_left(request, attempt.token_made())
        outcome = await _signed_in(app, token)
    except SignInFailure as e:
        outcome = {"ok": False, "error": REPLACED if _current(app) is not attempt else str(e)}
    finally:
        attempt.close()
        if _current(app) is attempt:
            app[SIGN_IN_KEY]["attempt"] = None
        await attempt.reap()
    log.info("claude sign-in %s", "finished" if outcome["ok"] else "ended without a sign-in")
    if response is None:
        return await _result(request, outcome)
    try:
        await _line(response, {"type": "result", **outcome})
        await response.write_eof()
    except ConnectionError:
        pass  # nobody is listening any more
    return response


async def claude_login(request: web.Request) -> web.StreamResponse:
    await request.read()  # the request has no body; drain whatever came
    tool = accounts.claude_code(request.app)
    tool.forget()
    state = await tool.state()
    if not state.installed:
        return await _result(request, {"ok": False, "error": f"{NOT_INSTALLED} Install it first, then sign in."})
    if state.logged_in:
        return await _result(request, {"ok": True, "auth": state.auth()})
    if not state.has_setup_token:
        return await _result(request, {"ok": False, "error": NO_SETUP_TOKEN})
    if NDJSON not in request.headers.get("Accept", ""):
        # The address and the code travel on the stream; a single answer has no room for them.
        return json_reply({"ok": False, "error": "Sign in to Claude from Tamsel's sign-in dialog."})
    assert state.program is not None
    return await _run_sign_in(request, state.program)


async def claude_login_code(request: web.Request) -> web.Response:
    attempt_id = path_name(request, "attempt", "sign-in attempt id", ATTEMPT_RE)
    body = await read_object(request)
    attempt = _current(request.app)
    if attempt is None or attempt.attempt_id != attempt_id:
        fail(404, "There is no Claude sign-in with that id. Start signing in again.")
    try:
        code = check_code(body.raw("code"))
    except ValueError as e:
        fail(422, str(e))
    try:
        await attempt.submit_code(code)
    except SignInFailure as e:
        fail(409, str(e))
    return json_reply({"ok": True})


async def _end_sign_in(app: web.Application) -> None:
    attempt = _current(app)
    if attempt is not None:
        attempt.close()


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
    # The sign-in made through Tamsel is forgotten whatever the tool says next.
    forgot = get_storage(app).delete_secret(OAUTH_TOKEN_SECRET)
    tool.forget()
    state = await tool.state()
    if not state.installed:
        if forgot:
            await reload_running_agents(app, ["claude sign-in"])
        return json_reply({"ok": forgot, "error": None if forgot else NOT_INSTALLED})
    if not state.has_auth_command:
        if forgot:
            await reload_running_agents(app, ["claude sign-in"])
            return json_reply({"ok": True, "error": None})
        return json_reply({"ok": False, "error": "Sign out in a terminal: run `claude` and type /logout."})
    assert state.program is not None
    ran = await run(state.program, ["auth", "logout"], search_path=_search_path(request))
    tool.forget()
    await reload_running_agents(app, ["claude sign-in"])
    if ran.code != 0:
        detail = ran.output.strip() or ("it did not finish in time" if ran.code is None else f"exit code {ran.code}")
        return json_reply({"ok": False, "error": f"Claude Code could not sign out: {detail}"})
    if (await tool.state()).logged_in:
        return json_reply({"ok": False, "error": STILL_SIGNED_IN})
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


def _version_key(version: str) -> tuple[int, ...]:
    return tuple(int(part) for part in re.findall(r"\d+", version.split("-", 1)[0].split("+", 1)[0])[:3])


async def latest_version(request: web.Request) -> tuple[Optional[str], Optional[str]]:
    """(the newest Claude Code on the npm registry, why it is not known), as npm itself reports it."""
    app = request.app
    async with app[LATEST_LOCK]:
        doc = read_doc(app, LATEST_DOC, {})
        now = clock(app).now()
        asked = doc.get("checked_at") if isinstance(doc.get("checked_at"), (int, float)) else None
        latest = doc.get("latest") if isinstance(doc.get("latest"), str) else None
        if asked is not None and now - asked < (LATEST_KEPT_SECONDS if latest else LATEST_RETRY_SECONDS):
            return latest, None if latest else doc.get("error") or NO_REGISTRY
        npm = shutil.which("npm", path=get_settings(request).engine.tool_path)
        if npm is None:
            return None, NO_NPM
        ran = await run(npm, ["view", NPM_PACKAGE, "version"], timeout=NPM_VIEW_SECONDS,
                        search_path=_search_path(request))
        found = VERSION_RE.search(ran.output) if ran.code == 0 else None
        if found is None:
            log.info("npm could not tell the newest Claude Code (exit code %s)", ran.code)
        latest = found.group(0) if found else None
        write_doc(app, LATEST_DOC, {"checked_at": now, "latest": latest, "error": None if latest else NO_REGISTRY})
        return latest, None if latest else NO_REGISTRY


async def claude_update_check(request: web.Request) -> web.Response:
    state = await accounts.claude_code(request.app).state()
    if not state.installed:
        return json_reply({"installed": None, "latest": None, "updateAvailable": False, "error": None})
    latest, error = await latest_version(request)
    newer = bool(latest and state.version and _version_key(latest) > _version_key(state.version))
    return json_reply({"installed": state.version, "latest": latest, "updateAvailable": newer, "error": error})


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
    app[SIGN_IN_KEY] = {"attempt": None}
    app[LATEST_LOCK] = asyncio.Lock()
    app.on_shutdown.append(_end_sign_in)
    app.router.add_post("/claude/login", claude_login)
    app.router.add_post("/claude/login/{attempt}/code", claude_login_code)
    app.router.add_post("/claude/logout", claude_logout)
    app.router.add_get("/claude/install-info", claude_install_info)
    app.router.add_post("/claude/install", claude_install)
    app.router.add_get("/claude/update-check", claude_update_check)
    app.router.add_post("/claude/update", claude_update)
