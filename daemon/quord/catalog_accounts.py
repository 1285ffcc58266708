"""Provider accounts: who the agents think with, and the sign-in attempts that connect them.

One daemon-wide document ("accounts") keeps what outlives a restart: the
billing mode, the hosted workspace's Claude sign-in, the ChatGPT (Codex) and
Gemini connections. On this computer the Claude sign-in, and whether Claude Code
is installed at all, are what the installed ``claude`` says (``claude_cli``);
nothing is assumed.

The ChatGPT, Gemini and hosted Claude sign-ins are played locally: every record
of theirs says so with ``simulated: true``. They are offered only where a real
tool stands behind them (ChatGPT and Gemini with their command on the PATH) or
while the daemon plays accounts (``play_accounts``, for tests and walk-throughs);
a fresh installation plays nothing. Their attempts live in memory and move by
time, evaluated whenever someone looks (``advance``):

    starting → waiting → verifying → ready (ChatGPT: waits for "use this account")
                  │                    → connected
                  └→ expired / cancelled

"waiting" is the user's part in the browser. The services are played locally,
so that part completes by itself after ``demo_signin_seconds`` (as if the user
had finished in the browser), or through a pasted code where the flow has one.
A played attempt hands out no sign-in address: there is no page behind it, and
a real service's address would send the user to sign in for nothing.
"""

from __future__ import annotations

import secrets
import shutil
from typing import Any, Optional

from aiohttp import web

from . import local_model
from .catalog_common import clock, is_hosted, new_attempt_id, options, read_doc, write_doc
from .claude_cli import ClaudeCode, ClaudeState, stored_token
from .engines import route_for
from .http import get_runtime, get_settings, get_storage
from .storage import StorageError

DOC = "accounts"
ATTEMPTS_KEY = "quord.accounts.attempts"
CLAUDE_KEY = "quord.accounts.claude_code"
AUTH_MODES = ("subscription", "api_key", "openrouter")
CODEX_VERSION = "0.46.0"
# The commands of the real ChatGPT and Gemini tools.
CODEX_COMMAND = "codex"
ANTIGRAVITY_COMMAND = "antigravity"
# How long each machine-side step of a sign-in takes.
STARTING_SECONDS = 0.5
VERIFYING_SECONDS = 1.0
CLEANUP_SECONDS = 3.0


def attempts(app: web.Application) -> dict:
    return app[ATTEMPTS_KEY]


def load(app: web.Application) -> dict:
    doc = read_doc(app, DOC, {})
    if doc.get("auth_mode") not in AUTH_MODES:
        doc["auth_mode"] = "subscription"
    claude = doc.get("claude")
    if not isinstance(claude, dict) or not isinstance(claude.get("logged_in"), bool):
        doc["claude"] = {"logged_in": options(app).claude_signed_in, "email": None, "method": "claude.ai"}
    doc.pop("claude_code", None)  # a played install of earlier versions; the installed tool speaks now
    for engine in ("codex", "gemini"):
        if not isinstance(doc.get(engine), dict):
            doc[engine] = {"connected": False}
    codex = doc["codex"]
    if not isinstance(codex.get("installed"), bool):
        codex["installed"] = options(app).codex_installed
    return doc


def save(app: web.Application, doc: dict) -> None:
    write_doc(app, DOC, doc)


def set_auth_mode(app: web.Application, doc: dict, mode: str) -> None:
    """Switches how the agents are billed; the engines read OpenRouter's switch from its own document."""
    if mode == "openrouter" and doc["auth_mode"] != "openrouter":
        doc["previous_auth_mode"] = doc["auth_mode"]
    doc["auth_mode"] = mode
    save(app, doc)
    openrouter = read_doc(app, "openrouter", {})
    if openrouter.get("active") is not (mode == "openrouter"):
        openrouter["active"] = mode == "openrouter"
        write_doc(app, "openrouter", openrouter)


def played(app: web.Application) -> bool:
    return options(app).play_accounts


def real_tool(app: web.Application, command: str) -> Optional[str]:
    """Where the real tool's command is on the daemon's PATH, if it is."""
    return shutil.which(command, path=get_settings(app).engine.tool_path)


def cloud_login_offered(app: web.Application) -> bool:
    """The hosted workspace's Claude sign-in is played: offered only while accounts are played."""
    return is_hosted(app) and played(app)


def secret_set(app: web.Application, name: str) -> bool:
    try:
        return bool(get_storage(app).get_secret(name))
    except StorageError:
        return False


# -- Claude (subscription, API key, OpenRouter) -----------------------------------

def claude_code(app: web.Application) -> ClaudeCode:
    return app[CLAUDE_KEY]


def cloud_claude_auth(doc: dict) -> dict:
    """The hosted workspace's (played) Claude sign-in."""
    claude = doc["claude"]
    return {"loggedIn": bool(claude.get("logged_in")), "email": claude.get("email"),
            "authMethod": claude.get("method") if claude.get("logged_in") else None, "simulated": True}


async def claude_auth(app: web.Application, doc: dict) -> dict:
    """The Claude sign-in the interface shows: the workspace's when hosted, else the installed tool's."""
    if is_hosted(app):
        return cloud_claude_auth(doc)
    return (await claude_code(app).state()).auth()


def anthropic_key_problem(app: web.Application) -> Optional[str]:
    """None when the stored Anthropic key looks usable, else "api_key_missing" or "api_key_invalid"."""
    try:
        key = get_storage(app).get_secret("ANTHROPIC_API_KEY")
    except StorageError:
        key = None
    if not key:
        return "api_key_missing"
    if not key.startswith("sk-ant-") or len(key) < 24:
        return "api_key_invalid"
    return None


def _claude_sign_in(state: ClaudeState) -> tuple[str, Optional[str]]:
    if not state.installed:
        return "not_installed", state.problem
    if state.logged_in is True:
        return "ok", None
    if state.logged_in is False:
        return "signed_out", "Not signed in to Claude"
    return "unknown", state.problem


async def auth_summary(app: web.Application, doc: Optional[dict] = None) -> dict:
    """The members the interface reads from the daemon's sign-in state."""
    doc = doc or load(app)
    mode = doc["auth_mode"]
    shared = local_model.effective(get_storage(app), get_settings(app).engine)
    installed: Optional[bool] = None
    if not is_hosted(app):
        installed = claude_code(app).program() is not None
    if mode == "openrouter":
        if secret_set(app, "OPENROUTER_API_KEY"):
            state, message = "ok", None
        else:
            state, message = "api_key_missing", "No OpenRouter key is saved. Add one in AI providers."
    elif shared is not None:
        state, message = "ok", None  # every agent runs on the local model server
    elif mode == "api_key":
        problem = anthropic_key_problem(app)
        state = problem or "ok"
        message = {None: None,
                   "api_key_missing": "No Anthropic API key is saved.",
                   "api_key_invalid": "The saved Anthropic API key isn't a valid key."}[problem]
    elif is_hosted(app):
        state, message = ("ok", None) if doc["claude"].get("logged_in") else ("signed_out", "Not signed in to Claude")
    else:
        state, message = _claude_sign_in(await claude_code(app).state())
    return {
        "auth_state": state,
        "message": message,
        "deployment": "hosted" if is_hosted(app) else "local",
        "auth_mode": mode,
        "claude_cloud_login": cloud_login_offered(app),
        "claude_installed": installed,
        "local_model": {"active": shared is not None, "model": shared.model if shared else None},
        # Where a new agent's replies come from now ("demo" while nothing real is set up), so that
        # nothing says "Connected" while every reply would be a demo reply.
        "replies_from": route_for({}, "", get_runtime(app).route_context()).public(),
        "engines": engines(app, doc),
    }


def engines(app: web.Application, doc: dict) -> dict:
    codex = codex_record(app, doc)
    gemini = gemini_record(app, doc)
    return {
        "codex": {"available": codex["available"], "connected": codex["connected"],
                  "auth_state": "ok" if codex["connected"] else "signed_out",
                  "reason": None if codex["available"] else "Install Codex CLI to connect ChatGPT.",
                  "simulated": True},
        "gemini": {"available": gemini["available"], "connected": gemini["connected"],
                   "auth_state": "ok" if gemini["connected"] else "signed_out",
                   "reason": gemini["error"], "simulated": True},
    }


# -- attempts ---------------------------------------------------------------------

def new_attempt(app: web.Application, kind: str) -> dict:
    now = clock(app).now()
    attempt = {"attempt_id": new_attempt_id(), "kind": kind, "state": "starting", "url": None, "error": None,
               "created_at": now, "changed_at": now, "state_token": secrets.token_urlsafe(24)}
    attempts(app)[kind] = attempt
    return attempt


def _move(attempt: dict, state: str, at: float, **changes: Any) -> None:
    attempt.update(changes)
    attempt["state"] = state
    attempt["changed_at"] = at


def advance(app: web.Application, attempt: Optional[dict], *, auto_complete: bool, final_state: str) -> bool:
    """Moves an attempt along by the clock; True when it just succeeded.

    ``final_state`` is "ready" for flows that wait for the user to adopt the
    account, "connected" for those that connect at once.
    """
    if attempt is None:
        return False
    now = clock(app).now()
    opts = options(app)
    succeeded = False
    for _ in range(4):
        state = attempt["state"]
        since = now - attempt["changed_at"]
        if state == "starting" and since >= STARTING_SECONDS:
            _move(attempt, "waiting", attempt["changed_at"] + STARTING_SECONDS)
        elif state in ("starting", "waiting") and now - attempt["created_at"] >= opts.attempt_expiry:
            _move(attempt, "expired", now, error="This sign-in attempt expired. Start again.")
        elif state == "waiting" and auto_complete and opts.demo_signin_seconds > 0 \
                and since >= opts.demo_signin_seconds:
            _move(attempt, "verifying", attempt["changed_at"] + opts.demo_signin_seconds)
        elif state == "verifying" and since >= VERIFYING_SECONDS:
            _move(attempt, final_state, attempt["changed_at"] + VERIFYING_SECONDS)
            succeeded = final_state == "connected"
        else:
            break
    return succeeded


def find_attempt(app: web.Application, kind: str, attempt_id: str) -> Optional[dict]:
    attempt = attempts(app).get(kind)
    if attempt is None or attempt["attempt_id"] != attempt_id:
        return None
    return attempt


def public_attempt(attempt: Optional[dict]) -> Optional[dict]:
    if attempt is None:
        return None
    return {"attempt_id": attempt["attempt_id"], "state": attempt["state"],
            "url": attempt["url"] if attempt["state"] in ("waiting", "verifying") else None,
            "error": attempt["error"], "simulated": True}


# -- Gemini and ChatGPT records ---------------------------------------------------------

def gemini_record(app: web.Application, doc: dict) -> dict:
    attempt = attempts(app).get("gemini")
    if advance(app, attempt, auto_complete=True, final_state="connected"):
        doc["gemini"]["connected"] = True
        save(app, doc)
    gemini = doc["gemini"]
    installed = options(app).antigravity_installed if played(app) else real_tool(app, ANTIGRAVITY_COMMAND) is not None
    available = played(app) or installed
    active = attempt is not None and attempt["state"] in ("starting", "waiting", "verifying")
    error = None
    if not available:
        error = "The Antigravity CLI isn't on this computer, so Gemini can't run agents here."
    elif attempt is not None and attempt["state"] == "expired":
        error = "Google sign-in expired. Connect again."
    return {
        "available": available,
        "installed": installed,
        "connected": available and bool(gemini.get("connected")),
        "state": attempt["state"] if active else "idle",
        "attempt_id": attempt["attempt_id"] if active else None,
        "auth_url": None,
        "error": error,
        "tier": "Google AI subscription" if gemini.get("connected") else None,
        "simulated": True,
    }


def codex_record(app: web.Application, doc: dict) -> dict:
    attempt = attempts(app).get("codex")
    advance(app, attempt, auto_complete=True, final_state="ready")
    codex = doc["codex"]
    now = clock(app).now()
    tool = None if played(app) else real_tool(app, CODEX_COMMAND)
    installed = bool(codex.get("installed")) if played(app) else tool is not None
    active = attempt is not None and attempt["state"] in ("starting", "waiting", "verifying", "ready")
    error = None
    if attempt is not None and attempt["state"] == "expired":
        error = "ChatGPT sign-in expired. Connect again."
    if tool is not None:
        cli = {"state": "compatible", "source": "environment", "version": None, "path": tool, "message": None}
    elif installed:
        cli = {"state": "compatible", "source": "bundled", "version": CODEX_VERSION,
               "path": str(get_storage(app).root / "tools" / "codex" / "bin" / "codex"), "message": None}
    else:
        cli = {"state": "missing", "source": None, "version": None, "path": None, "message": None}
    return {
        "available": installed,
        "installed": installed,
        "connected": installed and bool(codex.get("connected")),
        "state": attempt["state"] if active else "idle",
        "attempt_id": attempt["attempt_id"] if active else None,
        "auth_url": attempt["url"] if active and attempt["state"] == "waiting" else None,
        "error": error,
        "cli": cli,
        "install_message": codex.get("install_message"),
        "tier": "ChatGPT plan" if codex.get("connected") else None,
        "cleanup_pending": float(codex.get("cleanup_until") or 0) > now,
        "simulated": True,
    }


def setup_state(app: web.Application) -> None:
    if ATTEMPTS_KEY not in app:
        app[ATTEMPTS_KEY] = {}
    if CLAUDE_KEY not in app:
        storage = get_storage(app)
        app[CLAUDE_KEY] = ClaudeCode(get_settings(app).engine, token=lambda: stored_token(storage))
