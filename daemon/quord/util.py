"""Small helpers shared by the runtime modules."""

from __future__ import annotations

import secrets
import time
from datetime import datetime, timezone


def new_id(prefix: str, nbytes: int = 6) -> str:
    return f"{prefix}-{secrets.token_hex(nbytes)}"


def now_iso(ts: float | None = None) -> str:
    """UTC time with an explicit offset, as the interface parses it."""
    moment = datetime.fromtimestamp(time.time() if ts is None else ts, tz=timezone.utc)
    return moment.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def code_points(text: str) -> int:
    # Python strings are sequences of code points already.
    return len(text)


def preview(text: str, limit: int = 120) -> str:
    flat = " ".join(text.split())
    return flat if len(flat) <= limit else flat[: limit - 1] + "…"
