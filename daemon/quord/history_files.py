"""A conversation's stored history: numbered chunk files of messages in one folder, how they are read
back, and the signature that changes whenever one of them is written."""

from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Any, Iterable

from .atomic_files import read_json_file

_CHUNK_RE = re.compile(r"\d{6}\.json")


def storable(value: Any) -> Any:
    """``value`` with every text that cannot be stored as UTF-8 (a lone surrogate a model sent, say)
    made storable: each such code point becomes U+FFFD."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
            return value
        except UnicodeEncodeError:
            return value.encode("utf-16", "surrogatepass").decode("utf-16", "replace")
    if isinstance(value, dict):
        return {storable(k): storable(v) for k, v in value.items()}
    if isinstance(value, list):
        return [storable(v) for v in value]
    return value


def _chunk_names(folder: Path) -> list[str]:
    """The names of a conversation's chunk files, oldest first (none when the folder cannot be read)."""
    try:
        return sorted(n for n in os.listdir(folder) if _CHUNK_RE.fullmatch(n))
    except OSError:
        return []


def read_history_folder(folder: Path) -> list[dict]:
    """The messages stored in one conversation's folder, oldest first (read from disk)."""
    messages: list[dict] = []
    for name in _chunk_names(folder):
        part = read_json_file(folder / name, [])
        if isinstance(part, list):
            messages.extend(m for m in part if isinstance(m, dict))
    return messages


def files_signature(paths: Iterable[Path]) -> str:
    """What changes whenever one of these files is written: names, sizes and modification times.
    Empty when none of them exists."""
    marks = []
    for path in paths:
        try:
            st = os.stat(path)
        except OSError:
            continue
        marks.append(f"{path.name}:{st.st_size}:{st.st_mtime_ns}")
    return "|".join(marks)


def history_signature(folder: Path) -> str:
    """The signature of a conversation's stored chunks (empty when it has none)."""
    return files_signature(folder / n for n in _chunk_names(folder))
