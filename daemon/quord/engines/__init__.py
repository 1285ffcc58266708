"""Engines write an agent's replies. ``select_engine`` picks one for a turn.

- A per-agent OpenAI-compatible server (quor.yaml ``openai.base_url``), else
- OpenRouter, for the "openrouter" runtime or while OpenRouter is the selected
  provider, when the key OPENROUTER_API_KEY is stored, else
- the daemon-wide OpenAI-compatible server (QUORD_OPENAI_BASE_URL), else
- the built-in demo engine, which needs no network.

A few slash commands are answered by the daemon itself, whatever the engine.

An engine is an object with a ``name`` and ``async run(turn)``; it speaks only to
the ``Turn`` (and through it to the turn's host), so a new engine is a module
here, a branch in ``select_engine``, and tests that run it on a recording host.
"""

from __future__ import annotations

from typing import Optional, Protocol

import aiohttp

from ..agentconfig import engine_of
from ..settings import EngineSettings
from ..storage import Storage
from ..turns import Turn
from .commands import CommandEngine, is_daemon_command
from .demo import DemoEngine
from .openai_compat import OpenAICompatEngine

DEFAULT_OPENROUTER_MODEL = "anthropic/claude-sonnet-4"


class Engine(Protocol):
    name: str

    async def run(self, turn: Turn) -> None: ...


def _block(config: dict, key: str) -> dict:
    value = config.get(key)
    return value if isinstance(value, dict) else {}


def openrouter_selected(storage: Storage) -> bool:
    doc = storage.read_doc("openrouter", {}) or {}
    return isinstance(doc, dict) and doc.get("active") is True


def select_engine(turn: Turn, *, storage: Storage, settings: EngineSettings,
                  http: Optional[aiohttp.ClientSession], toolless: Optional[set] = None) -> Engine:
    """The engine for ``turn``; ``http`` is the client the network engines share, ``toolless`` the
    (address, model) pairs known to refuse tools."""
    if is_daemon_command(turn.message):
        return CommandEngine()
    config = turn.config
    engine = engine_of(config)
    if engine == "demo":
        return DemoEngine()
    own = _block(config, "openai")
    if isinstance(own.get("base_url"), str) and own["base_url"]:
        key_name = own.get("api_key_secret")
        key = None
        if isinstance(key_name, str) and key_name:
            key = storage.get_secret(key_name, turn.agent_slug) or storage.get_secret(key_name)
        return OpenAICompatEngine(own["base_url"], model=str(own.get("model") or settings.openai_model or "default"),
                                  api_key=key, engine_name="openai", http=http, toolless=toolless)
    if engine == "openrouter" or (engine == "claude" and openrouter_selected(storage)):
        key = storage.get_secret("OPENROUTER_API_KEY")
        if key:
            account = storage.read_doc("openrouter", {}) or {}
            model = (_block(config, "openrouter").get("model")
                     or (account.get("model") if isinstance(account, dict) else None)
                     or DEFAULT_OPENROUTER_MODEL)
            return OpenAICompatEngine(settings.openrouter_base_url, model=str(model), api_key=key,
                                      engine_name="openrouter", http=http, toolless=toolless,
                                      extra_headers={"X-Title": "Tamsel", "HTTP-Referer": "https://tamsel.app"})
    if settings.openai_base_url:
        return OpenAICompatEngine(settings.openai_base_url, model=settings.openai_model or "default",
                                  api_key=settings.openai_api_key, engine_name="openai", http=http,
                                  toolless=toolless)
    return DemoEngine()


__all__ = ["Engine", "select_engine", "DemoEngine", "OpenAICompatEngine", "CommandEngine", "openrouter_selected"]
