"""Engines write an agent's replies. ``select_engine`` picks one for a turn.

- A per-agent OpenAI-compatible server (quor.yaml ``openai.base_url``), else
- OpenRouter, for the "openrouter" runtime or while OpenRouter is the selected
  provider, when the key OPENROUTER_API_KEY is stored, else
- the daemon-wide OpenAI-compatible server (QUORD_OPENAI_BASE_URL), else
- the built-in demo engine, which needs no network.

A few slash commands are answered by the daemon itself, whatever the engine.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Protocol

from ..agentconfig import engine_of
from .commands import CommandEngine, is_daemon_command
from .demo import DemoEngine
from .openai_compat import OpenAICompatEngine

if TYPE_CHECKING:  # pragma: no cover
    from ..runtime import Runtime
    from ..turns import Turn

DEFAULT_OPENROUTER_MODEL = "anthropic/claude-sonnet-4"


class Engine(Protocol):
    name: str

    async def run(self, turn: "Turn") -> None: ...


def _block(config: dict, key: str) -> dict:
    value = config.get(key)
    return value if isinstance(value, dict) else {}


def openrouter_selected(runtime: "Runtime") -> bool:
    doc = runtime.storage.read_doc("openrouter", {}) or {}
    return isinstance(doc, dict) and doc.get("active") is True


def select_engine(runtime: "Runtime", turn: "Turn") -> Engine:
    if is_daemon_command(turn.message):
        return CommandEngine()
    config = turn.config
    settings = runtime.settings.engine
    engine = engine_of(config)
    if engine == "demo":
        return DemoEngine()
    own = _block(config, "openai")
    if isinstance(own.get("base_url"), str) and own["base_url"]:
        key_name = own.get("api_key_secret")
        key = None
        if isinstance(key_name, str) and key_name:
            key = (runtime.storage.get_secret(key_name, runtime_agent(turn))
                   or runtime.storage.get_secret(key_name))
        return OpenAICompatEngine(own["base_url"], model=str(own.get("model") or settings.openai_model or "default"),
                                  api_key=key or settings.openai_api_key, engine_name="openai")
    if engine == "openrouter" or (engine == "claude" and openrouter_selected(runtime)):
        key = runtime.storage.get_secret("OPENROUTER_API_KEY")
        if key:
            account = runtime.storage.read_doc("openrouter", {}) or {}
            model = (_block(config, "openrouter").get("model")
                     or (account.get("model") if isinstance(account, dict) else None)
                     or DEFAULT_OPENROUTER_MODEL)
            return OpenAICompatEngine(settings.openrouter_base_url, model=str(model), api_key=key,
                                      engine_name="openrouter",
                                      extra_headers={"X-Title": "Tamsel", "HTTP-Referer": "https://tamsel.app"})
    if settings.openai_base_url:
        return OpenAICompatEngine(settings.openai_base_url, model=settings.openai_model or "default",
                                  api_key=settings.openai_api_key, engine_name="openai")
    return DemoEngine()


def runtime_agent(turn: "Turn") -> str:
    return turn.agent.slug


__all__ = ["select_engine", "DemoEngine", "OpenAICompatEngine", "CommandEngine", "openrouter_selected"]
