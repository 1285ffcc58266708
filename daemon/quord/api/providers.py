"""Model providers: the Claude subscription's desktop sign-in, the Claude Code tool and OpenRouter.

The desktop Claude sign-in answers POST /claude/login with a stream of JSON
lines: first {"type": "url", "url", "attempt_id"}, then, once the sign-in is
over, {"type": "result", "ok", "auth" | "error"}. While it waits, blank lines
keep the connection alive. The sign-in completes when the user pastes the
one-time code (POST /claude/login/{attempt}/code), or by itself after
``demo_signin_seconds`` as if the browser had come back; it fails after
``claude_login_timeout``, and ends when the caller goes away.
"""

from __future__ import annotations

import asyncio
import logging
import re
import secrets
from typing import Any, Optional

from aiohttp import web

from .. import catalog_accounts as accounts
from .. import local_model
from ..catalog_common import (ensure_catalog, new_attempt_id, options, read_doc, reload_running_agents,
                              validate_secret_value, write_doc)
from ..http import dumps, fail, get_storage, json_reply, path_name, query_bool, read_object
from ..security import cors_headers

log = logging.getLogger("quord.providers")

LOGIN_KEY = "quord.providers.claude_login"
ATTEMPT_RE = re.compile(r"^[0-9a-f]{32}$")
HEARTBEAT_SECONDS = 15.0
# How often a waiting stream looks whether its caller is still there.
CALLER_CHECK_SECONDS = 0.25
CODE_VERIFY_SECONDS = 0.3
MAX_CODE_CHARS = 8192
NDJSON = "application/x-ndjson"

CLAUDE_INSTALL_COMMAND = "npm install -g @anthropic-ai/claude-code"
CLAUDE_INSTALL_DOCS = "https://docs.anthropic.com/en/docs/claude-code/setup"

OPENROUTER_DOC = "openrouter"
OPENROUTER_KEY = "OPENROUTER_API_KEY"
OPENROUTER_MODEL_RE = re.compile(r"^[a-z0-9][a-z0-9._-]{0,63}/[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$")
OPENROUTER_ROLES = ("model", "summary_model", "fast_model", "subagent_model")


def _model(mid: str, name: str, context: int, max_out: Optional[int], prompt: str, completion: str, *,
           tools: bool = True, efforts: Optional[list] = None, vision: bool = False) -> dict:
    parameters = ["max_tokens", "temperature", "stop"]
    if tools:
        parameters += ["tools", "tool_choice"]
    if efforts:
        parameters += ["reasoning", "include_reasoning"]
    return {
        "id": mid,
        "name": name,
        "context_length": context,
        "max_completion_tokens": max_out,
        "architecture": {"input_modalities": ["text", "image"] if vision else ["text"],
                         "output_modalities": ["text"]},
        "supported_parameters": parameters,
        "pricing": {"prompt": prompt, "completion": completion},
        "reasoning": {"supported_efforts": list(efforts)} if efforts else None,
        "top_provider": {"context_length": context, "max_completion_tokens": max_out},
    }


# The catalogue this daemon offers without asking OpenRouter (prices per token, as OpenRouter lists them).
OPENROUTER_MODELS: list[dict] = [
    _model("anthropic/claude-sonnet-4.5", "Anthropic: Claude Sonnet 4.5", 1_000_000, 64_000, "0.000003",
           "0.000015", efforts=["low", "medium", "high"], vision=True),
    _model("anthropic/claude-opus-4.1", "Anthropic: Claude Opus 4.1", 200_000, 32_000, "0.000015", "0.000075",
           efforts=["low", "medium", "high"], vision=True),
    _model("anthropic/claude-haiku-4.5", "Anthropic: Claude Haiku 4.5", 200_000, 64_000, "0.000001", "0.000005",
           efforts=["low", "medium", "high"], vision=True),
    _model("openai/gpt-5", "OpenAI: GPT-5", 400_000, 128_000, "0.00000125", "0.00001",
           efforts=["low", "medium", "high"], vision=True),
    _model("openai/gpt-5-mini", "OpenAI: GPT-5 Mini", 400_000, 128_000, "0.00000025", "0.000002",
           efforts=["low", "medium", "high"]),
    _model("google/gemini-2.5-pro", "Google: Gemini 2.5 Pro", 1_048_576, 65_536, "0.00000125", "0.00001",
           efforts=["low", "medium", "high"], vision=True),
    _model("google/gemini-2.5-flash", "Google: Gemini 2.5 Flash", 1_048_576, 65_535, "0.0000003", "0.0000025",
           efforts=["low", "medium", "high"], vision=True),
    _model("deepseek/deepseek-chat-v3.1", "DeepSeek: DeepSeek V3.1", 163_840, 163_840, "0.0000002", "0.0000008",
           efforts=["high"]),
    _model("qwen/qwen3-coder", "Qwen: Qwen3 Coder 480B A35B", 262_144, 262_144, "0.00000022", "0.00000095"),
    _model("x-ai/grok-4-fast", "xAI: Grok 4 Fast", 2_000_000, 30_000, "0.0000002", "0.0000005",
           efforts=["low", "medium", "high"]),
    _model("meta-llama/llama-3.3-70b-instruct", "Meta: Llama 3.3 70B Instruct", 131_072, 16_384, "0.00000013",
           "0.0000004"),
    _model("mistralai/mistral-7b-instruct", "Mistral: Mistral 7B Instruct", 8_192, None, "0.000000028",
           "0.000000054", tools=False),
]


# -- desktop Claude sign-in ---------------------------------------------------------

class ClaudeLogin:
    """One desktop sign-in: waiting for the browser or a code, then verifying, then over."""

    def __init__(self, app: web.Application):
        self.app = app
        self.attempt_id = new_attempt_id()
        self.state_token = secrets.token_urlsafe(24)
        self.url = accounts.claude_authorize_url({"state_token": self.state_token})
        self.state = "waiting"
        self.code: Optional[str] = None
        self.outcome: Optional[dict] = None
        self.changed = asyncio.Event()

    @property
    def active(self) -> bool:
        return self.outcome is None

    def finish(self, ok: bool, error: Optional[str] = None) -> None:
        if self.outcome is not None:
            return
        if ok:
            doc = accounts.load(self.app)
            doc["claude"] = {"logged_in": True, "email": doc["claude"].get("email"), "method": "claude.ai"}
            accounts.save(self.app, doc)
            self.outcome = {"type": "result", "ok": True, "auth": accounts.claude_auth(doc)}
            self.state = "completed"
        else:
            self.outcome = {"type": "result", "ok": False, "error": error or "Claude sign-in failed. Try again."}
            self.state = "failed"
        self.changed.set()

    def submit(self, code: str) -> None:
        if self.state != "waiting":
            fail(409, "This sign-in is no longer waiting for a code.")
        self.code = code
        self.state = "verifying"
        self.changed.set()

    async def run(self) -> dict:
        """Waits until the sign-in is over and returns its result line."""
        loop = asyncio.get_running_loop()
        opts = options(self.app)
        started = loop.time()
        deadline = started + opts.claude_login_timeout
        auto_at = started + opts.demo_signin_seconds if opts.demo_signin_seconds > 0 else None
        while self.outcome is None:
            now = loop.time()
            if self.state == "verifying":
                await asyncio.sleep(CODE_VERIFY_SECONDS)
                code = self.code
                # A pasted code carries, after a "#", the state of the sign-in it was issued for.
                if code is not None and "#" in code and code.rsplit("#", 1)[1] != self.state_token:
                    self.finish(False, "That code belongs to another sign-in. Start again and use the new link.")
                else:
                    self.finish(True)
                break
            if auto_at is not None and now >= auto_at and self.state == "waiting":
                # The browser came back: the locally played service signs the user in.
                self.state = "verifying"
                continue
            if now >= deadline:
                self.finish(False, "Claude sign-in timed out. Try again and open the sign-in link.")
                break
            wake = deadline if auto_at is None or auto_at <= now else min(deadline, auto_at)
            self.changed.clear()
            try:
                await asyncio.wait_for(self.changed.wait(), timeout=max(0.0, wake - now))
            except asyncio.TimeoutError:
                pass
        assert self.outcome is not None
        return self.outcome


def _login(app: web.Application) -> Optional[ClaudeLogin]:
    return app[LOGIN_KEY].get("current")


async def claude_login(request: web.Request) -> web.StreamResponse:
    app = request.app
    await request.read()  # the request has no body; drain whatever came
    previous = _login(app)
    if previous is not None and previous.active:
        previous.finish(False, "Claude sign-in was started again in another window.")
    login = ClaudeLogin(app)
    app[LOGIN_KEY]["current"] = login
    streaming = NDJSON in request.headers.get("Accept", "")
    if not streaming:
        try:
            outcome = await login.run()
        finally:
            login.finish(False, "Claude sign-in was interrupted.")
        return json_reply({k: v for k, v in outcome.items() if k != "type"})
    response = web.StreamResponse(status=200, headers={
        "Content-Type": NDJSON + "; charset=utf-8", "Cache-Control": "no-store", **cors_headers(request)})
    await response.prepare(request)
    task = asyncio.ensure_future(login.run())
    try:
        await response.write(_line({"type": "url", "url": login.url, "attempt_id": login.attempt_id}))
        quiet = 0.0
        while not task.done():
            done, _ = await asyncio.wait({task}, timeout=CALLER_CHECK_SECONDS)
            if done:
                break
            if request.transport is None or request.transport.is_closing():
                # The caller went away (cancelled in the interface): the sign-in ends with it.
                login.finish(False, "Claude sign-in canceled.")
                break
            quiet += CALLER_CHECK_SECONDS
            if quiet >= HEARTBEAT_SECONDS:
                quiet = 0.0
                await response.write(b"\n")
        outcome = await task
        await response.write(_line(outcome))
        await response.write_eof()
    except (ConnectionResetError, ConnectionError):
        login.finish(False, "Claude sign-in canceled.")
    except asyncio.CancelledError:
        login.finish(False, "Claude sign-in canceled.")
        raise
    finally:
        if login.active:
            login.finish(False, "Claude sign-in was interrupted.")
        if not task.done():
            task.cancel()
    return response


def _line(value: dict) -> bytes:
    return (dumps(value) + "\n").encode("utf-8")


async def claude_login_code(request: web.Request) -> web.Response:
    attempt_id = path_name(request, "attempt", "sign-in attempt id", ATTEMPT_RE)
    body = await read_object(request)
    code = body.str("code", max_len=MAX_CODE_CHARS, strip=True, allow_empty=False)
    if any(c.isspace() or ord(c) < 32 for c in code):
        fail(422, "the code must be one word without spaces")
    login = _login(request.app)
    if login is None or login.attempt_id != attempt_id:
        fail(404, "There is no Claude sign-in with that id. Start sign-in again.")
    if not login.active:
        fail(409, "This sign-in has already ended. Start sign-in again.")
    login.submit(code)
    return json_reply({"ok": True, "attempt_id": attempt_id, "state": "verifying"})


async def claude_logout(request: web.Request) -> web.Response:
    app = request.app
    login = _login(app)
    if login is not None and login.active:
        login.finish(False, "Signed out of Claude.")
    doc = accounts.load(app)
    doc["claude"] = {"logged_in": False, "email": None, "method": None}
    accounts.save(app, doc)
    await reload_running_agents(app, ["claude sign-in"])
    return json_reply({"ok": True, "error": None})


# -- Claude Code tool -----------------------------------------------------------------

def _version_key(version: Any) -> tuple:
    parts = re.findall(r"\d+", version) if isinstance(version, str) else []
    return tuple(int(p) for p in parts)


async def claude_install_info(request: web.Request) -> web.Response:
    tool = accounts.load(request.app)["claude_code"]
    return json_reply({"command": CLAUDE_INSTALL_COMMAND, "docs_url": CLAUDE_INSTALL_DOCS,
                       "installed": bool(tool.get("installed"))})


async def claude_install(request: web.Request) -> web.Response:
    app = request.app
    doc = accounts.load(app)
    latest = options(app).claude_code_latest
    if doc["claude_code"].get("installed"):
        version = doc["claude_code"].get("version")
        return json_reply({"ok": True, "installed": True, "error": None,
                           "output": f"Claude Code {version} is already installed."})
    doc["claude_code"] = {"installed": True, "version": latest}
    accounts.save(app, doc)
    return json_reply({"ok": True, "installed": True, "error": None, "output": f"Installed Claude Code {latest}."})


async def claude_update_check(request: web.Request) -> web.Response:
    tool = accounts.load(request.app)["claude_code"]
    installed = tool.get("version") if tool.get("installed") else None
    latest = options(request.app).claude_code_latest
    available = installed is not None and _version_key(latest) > _version_key(installed)
    return json_reply({"installed": installed, "latest": latest, "updateAvailable": available, "error": None})


async def claude_update(request: web.Request) -> web.Response:
    app = request.app
    doc = accounts.load(app)
    tool = doc["claude_code"]
    if not tool.get("installed"):
        return json_reply({"ok": False, "updated": False, "from": None, "to": None,
                           "error": "Claude Code isn't installed.", "output": ""})
    current = tool.get("version")
    latest = options(app).claude_code_latest
    if _version_key(latest) <= _version_key(current):
        return json_reply({"ok": True, "updated": False, "from": current, "to": current, "error": None,
                           "output": f"Claude Code {current} is already the newest version."})
    doc["claude_code"] = {"installed": True, "version": latest}
    accounts.save(app, doc)
    return json_reply({"ok": True, "updated": True, "from": current, "to": latest, "error": None,
                       "output": f"Updated Claude Code from {current} to {latest}."})


# -- OpenRouter -------------------------------------------------------------------------

def _openrouter_doc(app: web.Application) -> dict:
    return read_doc(app, OPENROUTER_DOC, {})


def _openrouter_state(app: web.Application) -> dict:
    doc = _openrouter_doc(app)
    mode = accounts.load(app)["auth_mode"]
    key_set = accounts.secret_set(app, OPENROUTER_KEY)
    auth_error = None
    if mode == "openrouter" and not key_set:
        auth_error = "No OpenRouter key is saved. Add one to keep your agents working."
    state = {role: doc.get(role) if isinstance(doc.get(role), str) and doc.get(role) else None
             for role in OPENROUTER_ROLES}
    state.update(key_set=key_set, auth_error=auth_error, auth_mode=mode)
    return state


async def get_openrouter(request: web.Request) -> web.Response:
    return json_reply(_openrouter_state(request.app))


async def openrouter_models(request: web.Request) -> web.Response:
    refresh = query_bool(request, "refresh", False)
    # The daemon does not reach OpenRouter: a refresh can only offer the catalogue it has.
    return json_reply({"models": OPENROUTER_MODELS, "stale": refresh})


async def openrouter_key(request: web.Request) -> web.Response:
    body = await read_object(request)
    value = validate_secret_value(body.raw("value"))
    if not value.startswith("sk-or-") or len(value) < 20:
        fail(422, "That doesn't look like an OpenRouter key. OpenRouter keys start with sk-or-.")
    get_storage(request).set_secret(OPENROUTER_KEY, value)
    failed = await reload_running_agents(request.app, ["openrouter key"])
    return json_reply({"key_set": True, "reload": {"failed": failed}})


def _model_choice(body, key: str, required: bool) -> Optional[str]:
    value = body.str(key, required=required, nullable=not required, strip=True, max_len=200)
    if value in (None, ""):
        if required:
            fail(422, f"'{key}' must name a model")
        return None
    if not OPENROUTER_MODEL_RE.match(value):
        fail(422, f"'{key}' must be an OpenRouter model id such as anthropic/claude-sonnet-4.5")
    return value


async def openrouter_select(request: web.Request) -> web.Response:
    app = request.app
    body = await read_object(request)
    choice = {"model": _model_choice(body, "model", True)}
    for role in OPENROUTER_ROLES[1:]:
        choice[role] = _model_choice(body, role, False)
    if not accounts.secret_set(app, OPENROUTER_KEY):
        fail(409, "Save an OpenRouter key first.")
    doc = _openrouter_doc(app)
    for role, value in choice.items():
        if value is None:
            doc.pop(role, None)
        else:
            doc[role] = value
    write_doc(app, OPENROUTER_DOC, doc)
    accounts.set_auth_mode(app, accounts.load(app), "openrouter")
    # One provider serves every agent at a time: the local model server steps back.
    local_model.set_active(get_storage(request), False)
    failed = await reload_running_agents(app, ["provider: openrouter"])
    return json_reply({"auth_mode": "openrouter", "reload": {"failed": failed}})


async def openrouter_restore(request: web.Request) -> web.Response:
    app = request.app
    state = accounts.load(app)
    if state["auth_mode"] == "openrouter":
        previous = state.pop("previous_auth_mode", None)
        accounts.set_auth_mode(app, state, previous if previous in ("subscription", "api_key") else "subscription")
    failed = await reload_running_agents(app, [f"provider: {state['auth_mode']}"])
    return json_reply({"auth_mode": state["auth_mode"], "reload": {"failed": failed}})


async def openrouter_reload(request: web.Request) -> web.Response:
    failed = await reload_running_agents(request.app, ["provider settings"])
    return json_reply({"reload": {"failed": failed}})


async def _on_shutdown(app: web.Application) -> None:
    # Ends the sign-in's streamed reply while its connection is still up (aiohttp drops
    # the connections still open after the shutdown hooks).
    login = _login(app)
    if login is not None and login.active:
        login.finish(False, "Tamsel's background service is stopping.")


def setup(app: web.Application) -> None:
    ensure_catalog(app)
    accounts.setup_state(app)
    app[LOGIN_KEY] = {}
    app.router.add_post("/claude/login", claude_login)
    app.router.add_post("/claude/login/{attempt}/code", claude_login_code)
    app.router.add_post("/claude/logout", claude_logout)
    app.router.add_get("/claude/install-info", claude_install_info)
    app.router.add_post("/claude/install", claude_install)
    app.router.add_get("/claude/update-check", claude_update_check)
    app.router.add_post("/claude/update", claude_update)
    app.router.add_get("/openrouter", get_openrouter)
    app.router.add_get("/openrouter/models", openrouter_models)
    app.router.add_post("/openrouter/key", openrouter_key)
    app.router.add_post("/openrouter/select", openrouter_select)
    app.router.add_post("/openrouter/restore", openrouter_restore)
    app.router.add_post("/openrouter/reload", openrouter_reload)
    app.on_shutdown.append(_on_shutdown)
