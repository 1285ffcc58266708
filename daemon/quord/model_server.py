"""Talking to an OpenAI-compatible model server: its address, its failures in plain words, its model
list and a one-token check. The engines and the local-server settings both use these."""

from __future__ import annotations

import asyncio
import json
import re
import time
from typing import Any, Optional
from urllib.parse import urlsplit, urlunsplit

import aiohttp

from .util import read_up_to

# The usual OpenAI-compatible address of a llama.cpp server (llama-server listens on 8080);
# Ollama's is http://127.0.0.1:11434/v1.
DEFAULT_LOCAL_BASE_URL = "http://127.0.0.1:8080/v1"
CONNECT_SECONDS = 10.0
PROBE_SECONDS = 20.0
MAX_ERROR_BODY = 8192
MAX_MODELS = 500


class ServerError(Exception):
    """A model server that did not give a usable answer; ``message`` is for people.

    ``retry_ms`` is set when trying again later may help (busy, overloaded);
    ``tools_rejected`` when the server refused the request because of its tools.
    """

    def __init__(self, message: str, *, retry_ms: Optional[int] = None, tools_rejected: bool = False):
        super().__init__(message)
        self.message = message
        self.retry_ms = retry_ms
        self.tools_rejected = tools_rejected


def normalize_base_url(text: object) -> str:
    """A server's base address as stored and compared; ValueError with a readable reason."""
    if not isinstance(text, str) or not text.strip():
        raise ValueError("Enter the server's address, such as http://127.0.0.1:8080/v1")
    value = text.strip()
    if "://" not in value:
        value = "http://" + value
    try:
        parts = urlsplit(value)
        port = parts.port
    except ValueError:
        raise ValueError("That address isn't a valid URL") from None
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ValueError("The address must start with http:// or https:// and name a host")
    if parts.username or parts.password:
        raise ValueError("Put the key in the key field, not in the address")
    if parts.query or parts.fragment:
        raise ValueError("The address must not have a query or a fragment")
    if any(c.isspace() for c in value) or len(value) > 2048:
        raise ValueError("That address isn't a valid URL")
    path = parts.path.rstrip("/")
    # A pasted endpoint is taken back to its base.
    for tail in ("/chat/completions", "/models", "/completions"):
        if path.endswith(tail):
            path = path[: -len(tail)]
    host = parts.hostname.lower()
    netloc = f"[{host}]" if ":" in host else host
    if port is not None:
        netloc += f":{port}"
    return urlunsplit((parts.scheme, netloc, path, "", ""))


def error_detail(text: str) -> str:
    """The server's own words from an error body (OpenAI's {"error": {"message"}} and friends)."""
    detail = text.strip()
    try:
        parsed = json.loads(text)
    except ValueError:
        parsed = None
    if isinstance(parsed, dict):
        err = parsed.get("error")
        if isinstance(err, dict) and isinstance(err.get("message"), str):
            detail = err["message"]
        elif isinstance(err, str):
            detail = err
        elif isinstance(parsed.get("detail"), str):
            detail = parsed["detail"]
        elif isinstance(parsed.get("message"), str):
            detail = parsed["message"]
    elif detail.lower().startswith(("<!doctype", "<html")):
        detail = "(an HTML page)"
    return " ".join(detail.split())[:300]


RETRY_STATUSES = {408, 409, 425, 429, 500, 502, 503, 504, 529}
_TOOLS_WORD = re.compile(r"\btool", re.IGNORECASE)


def status_failure(status: int, detail: str, *, retry_after: Optional[str] = None,
                   with_tools: bool = False) -> ServerError:
    """What an answer other than 200 means, in words."""
    if with_tools and status in (400, 404, 422, 500, 501) and _TOOLS_WORD.search(detail):
        return ServerError(f"The model server refused tools: {detail}", tools_rejected=True)
    if status in (401, 403):
        return ServerError(f"The model server refused the API key (HTTP {status}"
                           f"{': ' + detail if detail else ''}). Check the key in Settings.")
    if status == 404:
        return ServerError(f"The model server answered HTTP 404{': ' + detail if detail else ''}. "
                           "Check the address (it usually ends in /v1) and the model name.")
    if status in RETRY_STATUSES:
        delay = 1000
        if retry_after and retry_after.strip().isdigit():
            delay = min(int(retry_after.strip()) * 1000, 30_000)
        return ServerError(f"HTTP {status}{': ' + detail if detail else ''}", retry_ms=delay)
    return ServerError(f"The model server answered HTTP {status}{': ' + detail if detail else ''}")


def connect_failure(base_url: str, error: BaseException) -> ServerError:
    reason = getattr(getattr(error, "os_error", None), "strerror", None) or str(error) or type(error).__name__
    return ServerError(f"Can't reach the model server at {base_url}: {reason}. Is it running?")


def headers_for(api_key: Optional[str], extra: Optional[dict] = None) -> dict:
    headers = {"Content-Type": "application/json", **(extra or {})}
    if api_key:
        headers["Authorization"] = f"Bearer {api_key}"
    return headers


async def _json_request(http: aiohttp.ClientSession, method: str, url: str, base_url: str, api_key: Optional[str],
                        body: Optional[dict] = None) -> Any:
    timeout = aiohttp.ClientTimeout(total=PROBE_SECONDS, sock_connect=CONNECT_SECONDS)
    try:
        async with http.request(method, url, json=body, headers=headers_for(api_key), timeout=timeout,
                                allow_redirects=False) as resp:
            text = (await read_up_to(resp.content, 4 * 1024 * 1024)).decode("utf-8", "replace")
            if 300 <= resp.status < 400:
                raise ServerError(f"The model server redirected to {resp.headers.get('Location', 'another address')}"
                                  "; use that as the address")
            if resp.status != 200:
                raise status_failure(resp.status, error_detail(text), retry_after=resp.headers.get("Retry-After"))
    except aiohttp.ClientConnectorError as e:
        raise connect_failure(base_url, e) from None
    except asyncio.TimeoutError:
        raise ServerError(f"The model server at {base_url} did not answer within {PROBE_SECONDS:.0f} seconds") from None
    except aiohttp.ClientError as e:
        raise ServerError(f"The model server at {base_url} broke off: {e}") from None
    try:
        return json.loads(text)
    except ValueError:
        raise ServerError(f"The model server's answer isn't JSON: {error_detail(text) or '(empty)'}") from None


async def list_models(http: aiohttp.ClientSession, base_url: str, api_key: Optional[str]) -> list[dict]:
    """The models the server offers (GET <base>/models), as {"id", "owned_by"}."""
    return parse_model_list(await _json_request(http, "GET", f"{base_url}/models", base_url, api_key))


def parse_model_list(doc: Any) -> list[dict]:
    """A model list in the OpenAI form (or Ollama's "models"), as {"id", "owned_by"}; ServerError otherwise."""
    entries = doc.get("data") if isinstance(doc, dict) else doc
    if isinstance(doc, dict) and not isinstance(entries, list) and isinstance(doc.get("models"), list):
        entries = doc["models"]
    if not isinstance(entries, list):
        raise ServerError("The model server's model list isn't in the OpenAI format (no \"data\" list)")
    models, seen = [], set()
    for entry in entries[:MAX_MODELS]:
        mid = entry.get("id") or entry.get("name") or entry.get("model") if isinstance(entry, dict) else entry
        if isinstance(mid, str) and mid.strip() and mid not in seen:
            seen.add(mid)
            owner = entry.get("owned_by") if isinstance(entry, dict) else None
            models.append({"id": mid, "owned_by": owner if isinstance(owner, str) else None})
    return models


async def one_token(http: aiohttp.ClientSession, base_url: str, api_key: Optional[str], model: str) -> dict:
    """Asks for a one-token reply: {"model", "reply", "latency_ms"}; ServerError when the server fails."""
    started = time.perf_counter()
    body = {"model": model, "messages": [{"role": "user", "content": "Say OK."}], "max_tokens": 1, "stream": False}
    doc = await _json_request(http, "POST", f"{base_url}/chat/completions", base_url, api_key, body)
    choices = doc.get("choices") if isinstance(doc, dict) else None
    if not isinstance(choices, list) or not choices:
        if isinstance(doc, dict) and doc.get("error"):
            raise ServerError(f"The model failed: {error_detail(json.dumps(doc))}")
        raise ServerError("The model server's answer has no choices; it doesn't look like a chat-completions server")
    message = choices[0].get("message") if isinstance(choices[0], dict) else None
    reply = message.get("content") if isinstance(message, dict) else None
    answered_by = doc.get("model") if isinstance(doc.get("model"), str) else model
    return {"model": answered_by, "reply": reply if isinstance(reply, str) else "",
            "latency_ms": round((time.perf_counter() - started) * 1000)}
