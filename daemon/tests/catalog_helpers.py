"""Helpers shared by the tests of the settings, account, update and skill routes."""

from __future__ import annotations

import asyncio
import hashlib
import os
from pathlib import Path


def options(daemon):
    return daemon.app["quord.catalog.options"]


def clock(daemon):
    return daemon.app["quord.catalog.clock"]


async def make_agent(daemon, slug: str, *, start: bool = False, **fields) -> None:
    await daemon.post("/agents", {"slug": slug, **fields}, expect=200)
    if start:
        await daemon.post(f"/agents/{slug}/start", expect=200)


async def wait_for(predicate, *, timeout: float = 10.0, step: float = 0.02):
    """Polls an async predicate until it returns something truthy; that value is returned."""
    deadline = asyncio.get_running_loop().time() + timeout
    while True:
        value = await predicate()
        if value:
            return value
        if asyncio.get_running_loop().time() > deadline:
            raise AssertionError("condition not reached in time")
        await asyncio.sleep(step)


def tree(root: Path) -> dict:
    """Every file under ``root`` with its mode and a digest of its content."""
    out = {}
    for base, _dirs, files in os.walk(root):
        for name in files:
            path = Path(base) / name
            data = path.read_bytes()
            out[str(path.relative_to(root))] = (path.stat().st_mode & 0o777, hashlib.sha256(data).hexdigest())
    return out
