"""Which model an agent's turns go to: the engine choice order, as one function.

1. the demo engine for agents whose ``engine`` is "demo";
2. the agent's own OpenAI-compatible server (``openai.base_url`` in quor.yaml);
3. OpenRouter, for the "openrouter" runtime or for Claude agents while OpenRouter is the
   selected provider, when the key OPENROUTER_API_KEY is stored;
4. the local model server, when it is set for all agents (AI providers, or QUORD_OPENAI_BASE_URL);
5. Claude Code, for Claude agents, when the ``claude`` command is on the PATH;
6. otherwise the demo engine, so the app works offline out of the box.

The agent list reports the outcome (``runs_on``), so the interface can name the model
an agent really runs on; keys never leave this module except into the engine.
"""

from __future__ import annotations

import urllib.parse
from dataclasses import dataclass, field
from typing import Optional

from .. import local_model
from ..agentconfig import engine_of
from ..claude_cli import OAUTH_TOKEN_SECRET
from ..model_server import normalize_base_url
from ..settings import EngineSettings
from ..storage import Storage

DEFAULT_OPENROUTER_MODEL = "anthropic/claude-sonnet-4"
OPENROUTER_HEADERS = {"X-Title": "Tamsel", "HTTP-Referer": "https://tamsel.app"}


@dataclass
class Route:
    provider: str  # "demo", "openai", "openrouter", "local_server", "claude_code"
    model: Optional[str] = None
    base_url: Optional[str] = None
    api_key: Optional[str] = field(default=None, repr=False)
    extra_headers: dict = field(default_factory=dict)
    program: Optional[str] = None  # the claude command, for Claude Code
    # US dollars per (prompt, completion) token where known here: a server on this computer costs
    # nothing (OpenRouter's models are priced by its catalogue when a turn is run).
    price: Optional[tuple[float, float]] = None

    def public(self) -> dict:
        """What the interface may know: the provider and the model (never an address's key)."""
        return {"provider": self.provider, "model": self.model}


def _block(config: dict, key: str) -> dict:
    value = config.get(key)
    return value if isinstance(value, dict) else {}


def _text(value: object) -> Optional[str]:
    return value.strip() if isinstance(value, str) and value.strip() else None


def openrouter_selected(storage: Storage) -> bool:
    doc = storage.read_doc("openrouter", {}) or {}
    return isinstance(doc, dict) and doc.get("active") is True


@dataclass
class Context:
    """The daemon-wide half of the choice, read once for any number of agents."""

    storage: Storage
    settings: EngineSettings
    openrouter_active: bool
    openrouter_key: Optional[str] = field(repr=False)
    openrouter_model: Optional[str]
    # The account's background model: heartbeat check-ins and other work the agent does on its own.
    openrouter_fast_model: Optional[str]
    shared: Optional[local_model.LocalServer] = field(repr=False)
    claude_program: Optional[str] = None

    @classmethod
    def load(cls, storage: Storage, settings: EngineSettings, claude_program: Optional[str] = None) -> "Context":
        account = storage.read_doc("openrouter", {}) or {}
        account = account if isinstance(account, dict) else {}
        return cls(storage, settings, account.get("active") is True, storage.get_secret("OPENROUTER_API_KEY"),
                   _text(account.get("model")), _text(account.get("fast_model")),
                   local_model.effective(storage, settings), claude_program)


def _same_server(a: Optional[str], b: Optional[str]) -> bool:
    try:
        return bool(a and b) and normalize_base_url(a) == normalize_base_url(b)
    except ValueError:
        return False


def _bound_address(key_name: str, ctx: Context) -> Optional[str]:
    """The address a daemon-wide key was given for, when it was given for one ("" when that address
    is gone, so the key goes nowhere)."""
    if key_name == local_model.KEY_SECRET:
        return local_model.stored(ctx.storage)["base_url"] or ""
    if key_name == "OPENROUTER_API_KEY":
        return ctx.settings.openrouter_base_url
    return None


def _own_server(config: dict, slug: str, ctx: Context) -> Optional[Route]:
    own = _block(config, "openai")
    base = _text(own.get("base_url"))
    if base is None:
        return None
    storage, settings = ctx.storage, ctx.settings
    key_name = _text(own.get("api_key_secret"))
    key = None
    saved_base = local_model.stored(storage)["base_url"]
    bound_to = _bound_address(key_name, ctx) if key_name else None
    if key_name == OAUTH_TOKEN_SECRET:
        key = None  # Claude's sign-in goes to Claude Code only, never to a server named in quor.yaml
    elif bound_to is not None:
        # A key given for one address goes to that address only, whichever agent names it.
        key = storage.get_secret(key_name) if _same_server(base, bound_to) else None
    elif key_name:
        key = storage.get_secret(key_name, slug) or storage.get_secret(key_name)
    elif _same_server(base, settings.openai_base_url):
        key = settings.openai_api_key  # the environment's key, for the server it was given for
    elif _same_server(base, saved_base):
        key = local_model.key_for(storage, saved_base)
    model = _text(own.get("model")) or settings.openai_model or "default"
    return Route("openai", model=model, base_url=base.rstrip("/"), api_key=key,
                 price=FREE if _on_this_computer(base) else None)


FREE = (0.0, 0.0)


def _on_this_computer(base_url: str) -> bool:
    host = urllib.parse.urlsplit(base_url).hostname or ""
    return host in ("localhost", "::1") or host.startswith("127.")


def route_for(config: dict, slug: str, ctx: Context, *, background: bool = False) -> Route:
    """Where this agent's next turn goes; ``background``: work it does on its own, which goes to the
    background model where one is set (the agent's own, else the account's)."""
    engine = engine_of(config)
    if engine == "demo":
        return Route("demo", model="demo")
    own = _own_server(config, slug, ctx)
    if own is not None:
        return own
    if (engine == "openrouter" or (engine == "claude" and ctx.openrouter_active)) and ctx.openrouter_key:
        own = _block(config, "openrouter")
        model = ((background and (_text(own.get("fast_model")) or ctx.openrouter_fast_model))
                 or _text(own.get("model")) or ctx.openrouter_model or DEFAULT_OPENROUTER_MODEL)
        return Route("openrouter", model=model, base_url=ctx.settings.openrouter_base_url.rstrip("/"),
                     api_key=ctx.openrouter_key, extra_headers=dict(OPENROUTER_HEADERS))
    if ctx.shared is not None:
        return Route("local_server", model=ctx.shared.model or "default", base_url=ctx.shared.base_url,
                     api_key=ctx.shared.api_key, price=FREE)
    if engine == "claude" and ctx.claude_program is not None:
        return Route("claude_code", model=_text(_block(config, "claude").get("model")), program=ctx.claude_program)
    return Route("demo", model="demo")
