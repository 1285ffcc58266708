"""Engines write an agent's replies. ``select_engine`` picks one for a turn.

A few slash commands are answered by the daemon itself, whatever the engine;
every other turn goes where ``routes.route_for`` sends it (the engine choice
order is written there and in daemon/README.md).

An engine is an object with a ``name`` and ``async run(turn)``; it speaks only to
the ``Turn`` (and through it to the turn's host), so a new engine is a module
here, a branch in ``select_engine``, and tests that run it on a recording host.
"""

from __future__ import annotations

from typing import Optional, Protocol

import aiohttp

from ..claude_cli import find as find_claude
from ..openrouter import CATALOGUE_DOC, price_of
from ..settings import EngineSettings
from ..storage import Storage
from ..turns import Turn
from .claude_code import ClaudeCodeEngine
from .commands import CommandEngine, is_daemon_command
from .demo import DemoEngine
from .openai_compat import OpenAICompatEngine
from .routes import Context, Route, openrouter_selected, route_for


class Engine(Protocol):
    name: str

    async def run(self, turn: Turn) -> None: ...


# The name each provider's calls are recorded under (usage, ModelRetrying).
ENGINE_NAMES = {"openai": "openai", "openrouter": "openrouter", "local_server": "local"}


def engine_for(route: Route, *, storage: Storage, settings: EngineSettings, http: Optional[aiohttp.ClientSession],
               toolless: Optional[set] = None) -> Engine:
    if route.provider == "claude_code" and route.program is not None:
        return ClaudeCodeEngine(route.program, storage=storage, search_path=settings.search_path)
    if route.provider in ENGINE_NAMES:
        assert route.base_url is not None and http is not None
        price = route.price
        if route.provider == "openrouter":
            catalogue = storage.read_doc(CATALOGUE_DOC, {})
            price = price_of(catalogue.get("models") if isinstance(catalogue, dict) else None, route.model)
        return OpenAICompatEngine(route.base_url, model=route.model or "default", api_key=route.api_key,
                                  engine_name=ENGINE_NAMES[route.provider], http=http, toolless=toolless,
                                  extra_headers=route.extra_headers, price=price)
    return DemoEngine()


def offers_workspace_tools(route: Route, toolless: set) -> bool:
    """Whether turns on this route get the daemon's workspace tools (Claude Code brings tools of its own)."""
    return route.provider in ENGINE_NAMES and (str(route.base_url).rstrip("/"), route.model or "default") \
        not in toolless


def select_engine(turn: Turn, *, storage: Storage, settings: EngineSettings,
                  http: Optional[aiohttp.ClientSession], toolless: Optional[set] = None) -> Engine:
    """The engine for ``turn``; ``http`` is the client the network engines share, ``toolless`` the
    (address, model) pairs known to refuse tools."""
    context = Context.load(storage, settings, claude_program=find_claude(settings.tool_path))
    route = route_for(turn.config, turn.agent_slug, context, background=turn.options.background)
    if is_daemon_command(turn.message):
        return CommandEngine(route.public())
    return engine_for(route, storage=storage, settings=settings, http=http, toolless=toolless)


__all__ = ["Engine", "Context", "Route", "select_engine", "engine_for", "route_for", "offers_workspace_tools", "DemoEngine", "OpenAICompatEngine",
           "ClaudeCodeEngine", "CommandEngine", "openrouter_selected", "find_claude"]
