"""Looking for model servers on this computer: the usual addresses of OpenAI-compatible servers
(Ollama, llama.cpp's server, LM Studio, vLLM) asked at once, each with a short limit.

Only 127.0.0.1 is asked, never with a key, and a redirect is never followed, so nothing leaves
this computer and no credential travels. A port where nothing listens costs a refused connection;
one that holds something else (a web server, a program that never answers) is told apart and
described, never offered as a model server.
"""

from __future__ import annotations

import asyncio
import json
import logging
import time
from typing import Iterable, Optional

import aiohttp

from .model_server import ServerError, parse_model_list
from .util import read_up_to

log = logging.getLogger("quord.local_servers")

LOOPBACK = "127.0.0.1"
# How long one address may take to answer; they are asked together, so this is the whole look too.
LOOK_SECONDS = 1.0
MAX_BODY = 1024 * 1024
# What a server's model list says of its owner, and so which server it is.
KINDS = {"library": "Ollama", "llamacpp": "llama.cpp", "organization_owner": "LM Studio", "vllm": "vLLM"}


def base_url_of(port: int) -> str:
    return f"http://{LOOPBACK}:{port}/v1"


def kind_of(models: list[dict]) -> Optional[str]:
    """The server's name by its models' owner, when every model says the same known one."""
    owners = {m.get("owned_by") for m in models}
    if len(owners) == 1:
        return KINDS.get(next(iter(owners)) or "")
    return None


def _other(port: int, problem: str) -> dict:
    return {"address": f"{LOOPBACK}:{port}", "port": port, "problem": problem}


def _server(port: int, state: str, models: list[dict]) -> dict:
    return {"base_url": base_url_of(port), "port": port, "kind": kind_of(models), "state": state,
            "models": [m["id"] for m in models]}


async def _answer(http: aiohttp.ClientSession, port: int) -> tuple[int, bytes]:
    async with http.get(f"{base_url_of(port)}/models", allow_redirects=False,
                        headers={"Accept": "application/json"}) as resp:
        return resp.status, await read_up_to(resp.content, MAX_BODY)


async def ask(http: aiohttp.ClientSession, port: int, limit: float = LOOK_SECONDS) -> Optional[dict]:
    """What answers on ``port``: a server ({"base_url", "kind", "state", "models"}), something else
    ({"address", "problem"}), or None when nothing listens there."""
    try:
        status, body = await asyncio.wait_for(_answer(http, port), limit)
    except asyncio.TimeoutError:
        return _other(port, f"{LOOPBACK}:{port} did not answer within {limit:g} s, so it isn't used.")
    except aiohttp.ClientConnectorError:
        return None
    except (aiohttp.ClientError, OSError):
        return _other(port, f"{LOOPBACK}:{port} answers, but not as a model server.")
    if status in (401, 403):
        return _server(port, "needs_key", [])
    if 300 <= status < 400:
        return _other(port, f"{LOOPBACK}:{port} answers with a redirect, so it isn't used.")
    if status != 200:
        return _other(port, f"{LOOPBACK}:{port} answers HTTP {status} for a model list; it isn't a model server.")
    try:
        doc = json.loads(body.decode("utf-8"))
        # A model server answers with an object ({"data": [...]}, or Ollama's {"models": [...]}).
        if not isinstance(doc, dict):
            raise ValueError("not an object")
        models = parse_model_list(doc)
    except (ValueError, ServerError):
        return _other(port, f"{LOOPBACK}:{port} answers, but not as a model server.")
    return _server(port, "ready" if models else "empty", models)


async def look(http: aiohttp.ClientSession, ports: Iterable[int], limit: float = LOOK_SECONDS) -> dict:
    """Every port asked at once: {"servers", "others", "ports"}, in the order of ``ports``."""
    ports = list(dict.fromkeys(ports))
    started = time.perf_counter()
    answers = await asyncio.gather(*(ask(http, port, limit) for port in ports))
    servers = [a for a in answers if a is not None and "base_url" in a]
    others = [a for a in answers if a is not None and "problem" in a]
    log.info("looked for local model servers on ports %s: %d found in %d ms", ",".join(map(str, ports)),
             len(servers), round((time.perf_counter() - started) * 1000))
    return {"servers": servers, "others": others, "ports": ports}
