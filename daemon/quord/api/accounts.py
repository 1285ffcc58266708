"""Engine and billing accounts: ChatGPT (Codex), Gemini (Antigravity) and the workspace's Claude Code.

Each account answers with its whole record after every action, so the
interface only ever replaces what it shows. Sign-in attempts follow the
state machine of ``catalog_accounts``; an attempt is addressed by its id and
a stale id (an attempt that was replaced) is refused with 404.
"""

from __future__ import annotations

import re

from aiohttp import web

from .. import catalog_accounts as accounts
from ..catalog_common import clock, ensure_catalog, reload_running_agents
from ..http import fail, json_reply, path_name, read_object

ATTEMPT_RE = re.compile(r"^[0-9a-f]{32}$")
MAX_CODE_CHARS = 8192


def _attempt(request: web.Request, kind: str) -> dict:
    attempt_id = path_name(request, "attempt", "sign-in attempt id", ATTEMPT_RE)
    attempt = accounts.find_attempt(request.app, kind, attempt_id)
    if attempt is None:
        fail(404, "There is no sign-in attempt with that id. Start again.")
    return attempt


# -- workspace Claude Code (hosted deployments) ----------------------------------------

def _cloud_record(app: web.Application) -> dict:
    doc = accounts.load(app)
    attempt = accounts.attempts(app).get("cloud")
    accounts.advance(app, attempt, auto_complete=False, final_state="ready")
    now = clock(app).now()
    cloud = doc.get("cloud") if isinstance(doc.get("cloud"), dict) else {}
    return {
        "auth_mode": doc["auth_mode"],
        "connected": bool(doc["claude"].get("logged_in")),
        "api_key_set": accounts.secret_set(app, "ANTHROPIC_API_KEY"),
        "logout_pending": bool(cloud.get("logout_pending")),
        "cleanup_pending": float(cloud.get("cleanup_until") or 0) > now,
        "auth_error": None,
        "attempt": accounts.public_attempt(attempt),
        "simulated": True,
    }


async def get_cloud(request: web.Request) -> web.Response:
    return json_reply(_cloud_record(request.app))


async def start_cloud_login(request: web.Request) -> web.Response:
    previous = accounts.attempts(request.app).get("cloud")
    if previous is not None and previous["state"] in ("starting", "waiting", "verifying"):
        previous["state"] = "cancelled"
    attempt = accounts.new_attempt(request.app, "cloud")
    return json_reply(accounts.public_attempt(attempt))


async def submit_cloud_code(request: web.Request) -> web.Response:
    attempt = _attempt(request, "cloud")
    body = await read_object(request)
    code = body.str("code", max_len=MAX_CODE_CHARS, strip=True, allow_empty=False)
    if any(c.isspace() or ord(c) < 32 for c in code):
        fail(422, "the code must be one word without spaces")
    accounts.advance(request.app, attempt, auto_complete=False, final_state="ready")
    if attempt["state"] != "waiting":
        fail(409, f"This sign-in is not waiting for a code (it is {attempt['state']}).")
    if "#" in code and code.rsplit("#", 1)[1] != attempt["state_token"]:
        attempt.update(state="failed", error="That code belongs to another sign-in. Start again.")
        return json_reply(accounts.public_attempt(attempt))
    attempt.update(state="verifying", changed_at=clock(request.app).now())
    return json_reply(accounts.public_attempt(attempt))


async def cancel_cloud_login(request: web.Request) -> web.Response:
    attempt = _attempt(request, "cloud")
    accounts.advance(request.app, attempt, auto_complete=False, final_state="ready")
    if attempt["state"] in ("starting", "waiting", "verifying", "ready"):
        attempt.update(state="cancelled", error=None, changed_at=clock(request.app).now())
    return json_reply(accounts.public_attempt(attempt))


async def select_cloud_billing(request: web.Request) -> web.Response:
    app = request.app
    body = await read_object(request)
    mode = body.choice("mode", ("subscription", "api_key"))
    attempt_id = body.str("attempt_id", required=False, nullable=True)
    doc = accounts.load(app)
    if mode == "subscription":
        if attempt_id is not None:
            if not ATTEMPT_RE.match(attempt_id):
                fail(422, "'attempt_id' must be a sign-in attempt id")
            attempt = accounts.find_attempt(app, "cloud", attempt_id)
            if attempt is None:
                fail(404, "There is no sign-in attempt with that id. Start again.")
            accounts.advance(app, attempt, auto_complete=False, final_state="ready")
            if attempt["state"] != "ready":
                fail(409, "Finish signing in to Claude before choosing the subscription.")
            attempt.update(state="connected", changed_at=clock(app).now())
            doc["claude"] = {"logged_in": True, "email": None, "method": "claude.ai"}
        elif not doc["claude"].get("logged_in"):
            fail(409, "Connect Claude Code before choosing the subscription.")
    elif accounts.anthropic_key_problem(app) == "api_key_missing":
        fail(409, "Save an Anthropic API key before choosing API-key billing.")
    accounts.set_auth_mode(app, doc, mode)
    failed = await reload_running_agents(app, [f"billing: {mode}"])
    return json_reply({"auth_mode": mode, "reload": {"failed": failed}})


async def logout_cloud(request: web.Request) -> web.Response:
    app = request.app
    doc = accounts.load(app)
    attempt = accounts.attempts(app).get("cloud")
    if attempt is not None and attempt["state"] in ("starting", "waiting", "verifying", "ready"):
        attempt.update(state="cancelled", changed_at=clock(app).now())
    doc["claude"] = {"logged_in": False, "email": None, "method": None}
    doc["cloud"] = {"logout_pending": False, "cleanup_until": clock(app).now() + accounts.CLEANUP_SECONDS}
    accounts.save(app, doc)
    failed = await reload_running_agents(app, ["claude sign-in"])
    return json_reply({"reload": {"failed": failed}})


async def reload_cloud(request: web.Request) -> web.Response:
    failed = await reload_running_agents(request.app, ["claude sign-in"])
    return json_reply({"reload": {"failed": failed}})


# -- Gemini -------------------------------------------------------------------------

def _gemini(app: web.Application) -> web.Response:
    return json_reply(accounts.gemini_record(app, accounts.load(app)))


async def get_gemini(request: web.Request) -> web.Response:
    return _gemini(request.app)


async def start_gemini_login(request: web.Request) -> web.Response:
    app = request.app
    record = accounts.gemini_record(app, accounts.load(app))
    if not record["installed"]:
        fail(409, "Install the Antigravity CLI before connecting Google.")
    if record["state"] in ("starting", "waiting", "verifying"):
        return json_reply(record)
    accounts.new_attempt(app, "gemini")
    return _gemini(app)


async def cancel_gemini_login(request: web.Request) -> web.Response:
    attempt = _attempt(request, "gemini")
    if attempt["state"] in ("starting", "waiting", "verifying"):
        accounts.attempts(request.app).pop("gemini", None)
    return _gemini(request.app)


async def logout_gemini(request: web.Request) -> web.Response:
    app = request.app
    accounts.attempts(app).pop("gemini", None)
    doc = accounts.load(app)
    doc["gemini"] = {"connected": False}
    accounts.save(app, doc)
    await reload_running_agents(app, ["gemini sign-in"])
    return _gemini(app)


# -- ChatGPT (Codex) -----------------------------------------------------------------------

def _codex(app: web.Application) -> web.Response:
    return json_reply(accounts.codex_record(app, accounts.load(app)))


async def get_codex(request: web.Request) -> web.Response:
    return _codex(request.app)


async def install_codex(request: web.Request) -> web.Response:
    app = request.app
    doc = accounts.load(app)
    codex = doc["codex"]
    if not accounts.played(app):
        # Nothing is played: the tool is what the PATH holds, and Tamsel installs nothing here.
        tool = accounts.real_tool(app, accounts.CODEX_COMMAND)
        codex["install_message"] = (f"Codex CLI found at {tool}." if tool else
                                    "Tamsel can't install the Codex CLI on this computer. Install it yourself, "
                                    "then check again.")
    # Played: nothing is downloaded, and the message says so rather than claim an installation.
    elif codex.get("installed"):
        codex["install_message"] = f"Simulated: Codex CLI {accounts.CODEX_VERSION} counts as installed and up to date."
    else:
        codex["installed"] = True
        codex["install_message"] = f"Simulated: Codex CLI {accounts.CODEX_VERSION} now counts as installed; nothing was downloaded."
    accounts.save(app, doc)
    return _codex(app)


async def start_codex_login(request: web.Request) -> web.Response:
    app = request.app
    record = accounts.codex_record(app, accounts.load(app))
    if not record["installed"]:
        fail(409, "Install Codex CLI to connect ChatGPT.")
    if record["state"] in ("starting", "waiting", "verifying", "ready"):
        return json_reply(record)
    accounts.new_attempt(app, "codex")
    return _codex(app)


async def cancel_codex_login(request: web.Request) -> web.Response:
    attempt = _attempt(request, "codex")
    accounts.advance(request.app, attempt, auto_complete=True, final_state="ready")
    if attempt["state"] in ("starting", "waiting", "verifying", "ready"):
        accounts.attempts(request.app).pop("codex", None)
    return _codex(request.app)


async def adopt_codex_login(request: web.Request) -> web.Response:
    app = request.app
    attempt = _attempt(request, "codex")
    accounts.advance(app, attempt, auto_complete=True, final_state="ready")
    if attempt["state"] != "ready":
        fail(409, f"This sign-in isn't finished yet (it is {attempt['state']}).")
    doc = accounts.load(app)
    codex = doc["codex"]
    if codex.get("connected"):
        # The earlier connection is removed once the turns that use it are over.
        codex["cleanup_until"] = clock(app).now() + accounts.CLEANUP_SECONDS
    codex["connected"] = True
    accounts.save(app, doc)
    accounts.attempts(app).pop("codex", None)
    await reload_running_agents(app, ["chatgpt sign-in"])
    return _codex(app)


async def logout_codex(request: web.Request) -> web.Response:
    app = request.app
    accounts.attempts(app).pop("codex", None)
    doc = accounts.load(app)
    doc["codex"]["connected"] = False
    accounts.save(app, doc)
    await reload_running_agents(app, ["chatgpt sign-in"])
    return _codex(app)


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    accounts.setup_state(app)
    r = app.router
    r.add_get("/claude/cloud", get_cloud)
    r.add_post("/claude/cloud/login", start_cloud_login)
    r.add_post("/claude/cloud/login/{attempt}/code", submit_cloud_code)
    r.add_delete("/claude/cloud/login/{attempt}", cancel_cloud_login)
    r.add_post("/claude/cloud/select", select_cloud_billing)
    r.add_post("/claude/cloud/logout", logout_cloud)
    r.add_post("/claude/cloud/reload", reload_cloud)
    r.add_get("/system/gemini", get_gemini)
    r.add_post("/system/gemini/login", start_gemini_login)
    r.add_delete("/system/gemini/login/{attempt}", cancel_gemini_login)
    r.add_post("/system/gemini/logout", logout_gemini)
    r.add_get("/system/codex", get_codex)
    r.add_post("/system/codex/install", install_codex)
    r.add_post("/system/codex/login", start_codex_login)
    r.add_delete("/system/codex/login/{attempt}", cancel_codex_login)
    r.add_post("/system/codex/login/{attempt}/adopt", adopt_codex_login)
    r.add_post("/system/codex/logout", logout_codex)
