"""OpenRouter's own answers: whether it takes a key (GET <base>/key) and its model catalogue (GET <base>/models),
and what a call costs by that catalogue's prices.

The key goes only to OpenRouter's address (``QUORD_OPENROUTER_BASE_URL``, by
default https://openrouter.ai/api/v1), never in a URL, never into a log or a
failure text; redirects are not followed, so it cannot travel on to another host.
"""

from __future__ import annotations

import asyncio
import json
from dataclasses import dataclass
from typing import Any, Optional

import aiohttp

# The daemon document that keeps the catalogue last fetched.
CATALOGUE_DOC = "openrouter_models"
# Suffixes that pick how OpenRouter routes a model; the model and its catalogue price stay the same.
ROUTING_SUFFIXES = (":floor", ":nitro", ":exacto")
REQUEST_SECONDS = 20.0
MAX_CATALOGUE_BYTES = 32 * 1024 * 1024
MAX_KEY_REPLY_BYTES = 64 * 1024
# What the interface reads of a model; the rest of OpenRouter's record is not kept.
MODEL_FIELDS = ("id", "name", "context_length", "max_completion_tokens", "architecture", "supported_parameters",
                "pricing", "reasoning", "top_provider")


@dataclass
class KeyCheck:
    """"ok", "refused" (OpenRouter said no) or "unchecked" (it could not be asked); ``message`` says why."""

    outcome: str
    message: Optional[str] = None
    label: Optional[str] = None


class CatalogueError(Exception):
    pass


def _timeout() -> aiohttp.ClientTimeout:
    return aiohttp.ClientTimeout(total=REQUEST_SECONDS)


def _error_text(body: Any) -> Optional[str]:
    error = body.get("error") if isinstance(body, dict) else None
    message = error.get("message") if isinstance(error, dict) else error
    return message.strip()[:300] if isinstance(message, str) and message.strip() else None


async def check_key(base_url: str, key: str) -> KeyCheck:
    """Asks OpenRouter whether ``key`` is one of its keys."""
    try:
        async with aiohttp.ClientSession(timeout=_timeout()) as http:
            async with http.get(f"{base_url.rstrip('/')}/key", headers={"Authorization": f"Bearer {key}"},
                                allow_redirects=False) as resp:
                raw = await resp.content.read(MAX_KEY_REPLY_BYTES)
                status = resp.status
    except (aiohttp.ClientError, asyncio.TimeoutError, OSError):
        return KeyCheck("unchecked", "OpenRouter could not be reached to check the key.")
    try:
        body = json.loads(raw.decode("utf-8", "replace")) if raw else None
    except ValueError:
        body = None
    if status in (401, 403):
        said = _error_text(body)
        return KeyCheck("refused", "OpenRouter refused this key" + (f": {said}" if said else "."))
    data = body.get("data") if isinstance(body, dict) else None
    if status == 200 and isinstance(data, dict):
        label = data.get("label") if isinstance(data.get("label"), str) else None
        return KeyCheck("ok", None, label)
    return KeyCheck("unchecked", f"OpenRouter could not check the key right now (HTTP {status}).")


def _model(raw: Any) -> Optional[dict]:
    if not isinstance(raw, dict) or not isinstance(raw.get("id"), str) or not raw["id"]:
        return None
    model = {k: raw[k] for k in MODEL_FIELDS if k in raw}
    if not isinstance(model.get("name"), str):
        model["name"] = raw["id"]
    top = raw.get("top_provider") if isinstance(raw.get("top_provider"), dict) else {}
    if "max_completion_tokens" not in model and isinstance(top.get("max_completion_tokens"), int):
        model["max_completion_tokens"] = top["max_completion_tokens"]
    return model


async def fetch_models(base_url: str) -> list[dict]:
    """OpenRouter's model catalogue, as the interface reads it; CatalogueError when it cannot be had."""
    try:
        async with aiohttp.ClientSession(timeout=_timeout()) as http:
            async with http.get(f"{base_url.rstrip('/')}/models", allow_redirects=False) as resp:
                if resp.status != 200:
                    raise CatalogueError(f"OpenRouter answered HTTP {resp.status}")
                raw = await resp.content.read(MAX_CATALOGUE_BYTES + 1)
    except (aiohttp.ClientError, asyncio.TimeoutError, OSError) as e:
        raise CatalogueError(f"OpenRouter could not be reached ({type(e).__name__})") from None
    if len(raw) > MAX_CATALOGUE_BYTES:
        raise CatalogueError("OpenRouter's catalogue is larger than this daemon takes")
    try:
        body = json.loads(raw.decode("utf-8", "replace"))
    except ValueError:
        raise CatalogueError("OpenRouter's catalogue is not JSON") from None
    data = body.get("data") if isinstance(body, dict) else None
    if not isinstance(data, list):
        raise CatalogueError("OpenRouter's catalogue has no list of models")
    models = [m for m in (_model(raw) for raw in data) if m is not None]
    if not models:
        raise CatalogueError("OpenRouter's catalogue lists no models")
    return models


def price_of(models: object, model_id: Optional[str]) -> Optional[tuple[float, float]]:
    """(prompt, completion) in US dollars per token of a model of the catalogue ``models``; None when unknown."""
    if not model_id or not isinstance(models, list):
        return None
    base = next((model_id[: -len(s)] for s in ROUTING_SUFFIXES if model_id.endswith(s)), model_id)
    for model in models:
        if isinstance(model, dict) and model.get("id") == base:
            pricing = model.get("pricing") if isinstance(model.get("pricing"), dict) else {}
            try:
                prompt, completion = float(pricing["prompt"]), float(pricing["completion"])
            except (KeyError, TypeError, ValueError):
                return None
            return (prompt, completion) if prompt >= 0 and completion >= 0 else None
    return None
