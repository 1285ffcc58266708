"""Shared pieces of the settings, account and update routes.

Everything here hangs off the application object: the clock that timed state
machines (sign-in attempts, downloads) read, the tunables of the simulated
outside services, and small helpers over the agents, documents and secrets.
Nothing in this module talks to the network: the outside services the
interface expects (ChatGPT, Gemini, the hosted workspace's Claude, Google,
Microsoft, Telegram, the release feed) are played locally, and their records
say so.
"""

from __future__ import annotations

import logging
import os
import secrets
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Mapping, Optional

from aiohttp import web

from . import VERSION
from .http import SECRET_NAME_RE, app_of, fail, get_runtime, get_settings, get_storage, path_slug
from .storage import StorageError
from .util import now_iso

log = logging.getLogger("quord.catalog")

CLOCK_KEY = "quord.catalog.clock"
OPTIONS_KEY = "quord.catalog.options"

MAX_SECRET_BYTES = 16 * 1024
MASK = "••••••••"


class Clock:
    """Wall time for the timed state machines; tests move it forward with ``advance``."""

    def __init__(self) -> None:
        self.offset = 0.0

    def now(self) -> float:
        return time.time() + self.offset

    def advance(self, seconds: float) -> None:
        self.offset += seconds


def _env_float(env: Mapping[str, str], name: str, default: float) -> float:
    raw = env.get(name)
    if raw is None or not raw.strip():
        return default
    try:
        value = float(raw)
    except ValueError:
        log.warning("%s=%r is not a number; using %s", name, raw, default)
        return default
    return value if value >= 0 else default


def _env_bool(env: Mapping[str, str], name: str, default: bool) -> bool:
    raw = env.get(name)
    if raw is None or not raw.strip():
        return default
    return raw.strip().lower() in ("1", "true", "yes", "on")


@dataclass
class CatalogOptions:
    """Tunables of the locally played outside services (environment variables in brackets)."""

    # Seconds after which a sign-in that waits for the user's browser completes by
    # itself, as if the user had finished it there; 0 leaves it to the user
    # (a pasted code, "Finish", or an expiry). [QUORD_DEMO_SIGNIN_SECONDS]
    demo_signin_seconds: float = 5.0
    # Seconds before an engine or cloud sign-in attempt expires.
    attempt_expiry: float = 300.0
    # The hosted workspace's (played) Claude sign-in starts signed in. [QUORD_CLAUDE_SIGNED_IN]
    claude_signed_in: bool = True
    # "local", or "hosted" to play a workspace of the account web service. [QUORD_DEPLOYMENT]
    deployment: str = "local"
    # Plays the accounts that no real service stands behind here (ChatGPT, Gemini, the hosted
    # workspace's Claude) for tests and walk-throughs. Off, as on a fresh installation, ChatGPT and
    # Gemini are offered only when their real tool is on the PATH, and the hosted workspace offers
    # no Claude sign-in. [QUORD_PLAY_ACCOUNTS]
    play_accounts: bool = False
    # While accounts are played: whether the played ChatGPT (Codex) and Gemini (Antigravity) tools
    # count as present. [QUORD_CODEX_INSTALLED, QUORD_ANTIGRAVITY_INSTALLED]
    codex_installed: bool = False
    antigravity_installed: bool = True
    # The application version the update flow compares against. [QUORD_APP_VERSION]
    app_version: str = VERSION
    # A JSON file describing the newest release ({"version", "notes_url"}); none
    # means no releases are published for this computer. [QUORD_UPDATE_FEED]
    update_feed: Optional[Path] = None
    # Seconds the background download of a release takes. [QUORD_UPDATE_DOWNLOAD_SECONDS]
    update_download_seconds: float = 3.0
    # Seconds each preparation step (backup, staging) takes. [QUORD_UPDATE_STEP_SECONDS]
    update_step_seconds: float = 0.5
    # Who installs a staged release: "app" (the desktop shell) or "quord" (a helper
    # program the daemon starts). [QUORD_UPDATE_HANDOVER, QUORD_UPDATE_HELPER]
    update_handover: str = "app"
    update_helper: Optional[str] = None
    # False when this installation cannot replace itself. [QUORD_UPDATE_INSTALLABLE]
    update_installable: bool = True
    # Seconds between automatic update checks.
    update_check_interval: float = 6 * 3600.0
    # Extra environment for tests and demos.
    extra: dict = field(default_factory=dict)

    @classmethod
    def from_env(cls, env: Optional[Mapping[str, str]] = None, data_dir: Optional[Path] = None) -> "CatalogOptions":
        env = os.environ if env is None else env
        feed = env.get("QUORD_UPDATE_FEED") or None
        if feed is None and data_dir is not None:
            candidate = Path(data_dir) / "update" / "feed.json"
            feed = str(candidate)
        handover = (env.get("QUORD_UPDATE_HANDOVER") or "app").strip().lower()
        if handover not in ("app", "quord"):
            log.warning("QUORD_UPDATE_HANDOVER=%r is not app or quord; using app", handover)
            handover = "app"
        deployment = (env.get("QUORD_DEPLOYMENT") or "local").strip().lower()
        if deployment not in ("local", "hosted"):
            deployment = "local"
        return cls(
            demo_signin_seconds=_env_float(env, "QUORD_DEMO_SIGNIN_SECONDS", 5.0),
            claude_signed_in=_env_bool(env, "QUORD_CLAUDE_SIGNED_IN", True),
            deployment=deployment,
            play_accounts=_env_bool(env, "QUORD_PLAY_ACCOUNTS", False),
            codex_installed=_env_bool(env, "QUORD_CODEX_INSTALLED", False),
            antigravity_installed=_env_bool(env, "QUORD_ANTIGRAVITY_INSTALLED", True),
            app_version=(env.get("QUORD_APP_VERSION") or VERSION).strip(),
            update_feed=Path(feed) if feed else None,
            update_download_seconds=_env_float(env, "QUORD_UPDATE_DOWNLOAD_SECONDS", 3.0),
            update_step_seconds=_env_float(env, "QUORD_UPDATE_STEP_SECONDS", 0.5),
            update_handover=handover,
            update_helper=(env.get("QUORD_UPDATE_HELPER") or None),
            update_installable=_env_bool(env, "QUORD_UPDATE_INSTALLABLE", True),
        )


def ensure_catalog(app: web.Application) -> None:
    """Puts the shared clock and options on the application (once, whichever group registers first)."""
    if CLOCK_KEY not in app:
        app[CLOCK_KEY] = Clock()
    if OPTIONS_KEY not in app:
        app[OPTIONS_KEY] = CatalogOptions.from_env(data_dir=get_settings(app).data_dir)


def clock(request_or_app) -> Clock:
    return app_of(request_or_app)[CLOCK_KEY]


def options(request_or_app) -> CatalogOptions:
    return app_of(request_or_app)[OPTIONS_KEY]


def is_hosted(request_or_app) -> bool:
    return options(request_or_app).deployment == "hosted"


# -- storage and agents ------------------------------------------------------

def agent_slug(request: web.Request, key: str = "id") -> str:
    """The agent named in the path: validated, and 404 unless it exists."""
    slug = path_slug(request, key)
    get_runtime(request).require_agent(slug)
    return slug


def read_agent_config(request: web.Request, slug: str) -> dict:
    return get_runtime(request).read_config(slug)


async def save_agent_config(request: web.Request, slug: str, config: dict, changes: list[str]) -> dict:
    """Writes the agent's quor.yaml through the runtime; the reply says how the running agent took it."""
    return await get_runtime(request).save_config(slug, config, changes=changes)


async def reload_agent(request_or_app, slug: str, changes: list[str]) -> bool:
    """Tells a running agent that something it reads changed; True when it took the change."""
    return await get_runtime(request_or_app).reload_agent(slug, changes)


def agent_display_name(request_or_app, slug: str) -> str:
    storage = get_storage(request_or_app)
    try:
        config, _ = storage.read_config(slug)
    except StorageError:
        config = None
    name = (config or {}).get("name") if isinstance(config, dict) else None
    return name.strip() if isinstance(name, str) and name.strip() else slug


def is_agent_running(request_or_app, slug: str) -> bool:
    return get_runtime(request_or_app).is_running(slug)


async def reload_running_agents(request_or_app, changes: list[str]) -> list[str]:
    """Reloads every running agent; returns the display names of those that could not take it."""
    storage = get_storage(request_or_app)
    failed: list[str] = []
    for slug in storage.list_agent_slugs():
        if not is_agent_running(request_or_app, slug):
            continue
        if not await reload_agent(request_or_app, slug, changes):
            failed.append(agent_display_name(request_or_app, slug))
    return failed


# -- documents ---------------------------------------------------------------

def read_doc(request_or_app, name: str, default: Any) -> Any:
    value = get_storage(request_or_app).read_doc(name, None)
    if value is None or not isinstance(value, type(default)):
        return default
    return value


def write_doc(request_or_app, name: str, value: Any) -> None:
    get_storage(request_or_app).write_doc(name, value)


def read_agent_doc(request_or_app, slug: str, name: str, default: Any) -> Any:
    value = get_storage(request_or_app).read_agent_doc(slug, name, None)
    if value is None or not isinstance(value, type(default)):
        return default
    return value


def write_agent_doc(request_or_app, slug: str, name: str, value: Any) -> None:
    get_storage(request_or_app).write_agent_doc(slug, name, value)


# -- secrets -----------------------------------------------------------------

def validate_secret_key(name: Any, what: str = "key name") -> str:
    if not isinstance(name, str) or not SECRET_NAME_RE.match(name):
        fail(422, f"invalid {what}: use 1 to 128 letters, digits, '_' or '-' (not first)")
    return name


def validate_secret_value(value: Any, key: str = "value") -> str:
    if not isinstance(value, str):
        fail(422, f"'{key}' must be a string")
    value = value.strip()
    if not value:
        fail(422, f"'{key}' must not be empty")
    if len(value.encode("utf-8")) > MAX_SECRET_BYTES:
        fail(422, f"'{key}' is longer than {MAX_SECRET_BYTES} bytes")
    if any(ord(c) < 32 or ord(c) == 127 for c in value):
        fail(422, f"'{key}' must be a single line without control characters")
    return value


def masked(value: Optional[str]) -> Optional[str]:
    """What the interface may show of a stored secret: never the value itself."""
    if not value:
        return None
    if len(value) >= 20:
        return MASK + value[-4:]
    return MASK


# -- small helpers -----------------------------------------------------------

def new_attempt_id() -> str:
    """32 lowercase hexadecimal characters, as sign-in attempts are named."""
    return secrets.token_hex(16)


def iso(ts: Optional[float]) -> Optional[str]:
    if ts is None:
        return None
    return now_iso(ts)
