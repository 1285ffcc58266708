"""Small helpers shared by the runtime modules."""

from __future__ import annotations

import asyncio
import secrets
import time
from datetime import datetime, timezone
from typing import Any, Iterable, Optional


def new_id(prefix: str, nbytes: int = 6) -> str:
    return f"{prefix}-{secrets.token_hex(nbytes)}"


def now_iso(ts: float | None = None) -> str:
    """UTC time with an explicit offset, as the interface parses it."""
    moment = datetime.fromtimestamp(time.time() if ts is None else ts, tz=timezone.utc)
    return moment.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def parse_time(value: Any) -> Optional[float]:
    """Seconds since the epoch from a stored time (ISO text or a number); None when unreadable.

    A time without an offset is taken as UTC.
    """
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return float(value)
    if not isinstance(value, str) or not value:
        return None
    try:
        moment = datetime.fromisoformat(value.replace("Z", "+00:00"))
    except ValueError:
        return None
    return (moment if moment.tzinfo else moment.replace(tzinfo=timezone.utc)).timestamp()


async def cancel_tasks(tasks: Iterable[Optional[asyncio.Task]]) -> None:
    """Cancels the background tasks still running and waits until they have ended."""
    running = [t for t in tasks if t is not None and not t.done()]
    for task in running:
        task.cancel()
    if running:
        await asyncio.gather(*running, return_exceptions=True)


def preview(text: str, limit: int = 120) -> str:
    flat = " ".join(text.split())
    return flat if len(flat) <= limit else flat[: limit - 1] + "…"


async def read_up_to(stream: Any, limit: int) -> bytes:
    """At most ``limit`` bytes of a body, read until its end or the limit.

    One ``read(n)`` hands back only what has arrived so far, so a body that comes in
    several pieces would otherwise be cut short.
    """
    chunks: list[bytes] = []
    size = 0
    while size < limit:
        chunk = await stream.read(limit - size)
        if not chunk:
            break
        chunks.append(chunk)
        size += len(chunk)
    return b"".join(chunks)
