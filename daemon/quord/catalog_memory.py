"""The agent's memory file (MEMORY.md in its workspace) as the work it does on its own changes it.

Read and written beneath the workspace, never through a link (``beneath.Tree``). Every
version a reflection or a review replaces is kept under <agent>/.quord/memory-versions/,
so each change can be put back.
"""

from __future__ import annotations

import difflib
import hashlib
import secrets
import time
from dataclasses import dataclass
from typing import Optional

from .beneath import StorageError, Tree
from .http import get_storage
from .prompt import MEMORY_FILE
from .runtime.prompt_facts import read_workspace_text, workspace_tree

VERSIONS_KEPT = 40
# A kept version of a file that did not exist: putting it back removes the file.
ABSENT = "absent"


def read(app, slug: str) -> Optional[str]:
    return read_workspace_text(get_storage(app), slug, MEMORY_FILE)


def write(app, slug: str, text: Optional[str]) -> None:
    """Writes MEMORY.md whole (``None`` removes it); StorageError when a link stands in the way."""
    tree = workspace_tree(get_storage(app), slug)
    if text is None:
        tree.remove_file(MEMORY_FILE)
    else:
        tree.write_text(MEMORY_FILE, text)


def digest(text: Optional[str]) -> str:
    return ABSENT if text is None else hashlib.sha256(text.encode("utf-8")).hexdigest()


def _lines(text: Optional[str]) -> list[str]:
    return (text or "").splitlines()


@dataclass
class LineChanges:
    added: list[str]
    removed: list[str]

    @property
    def notes(self) -> int:
        """Lines with something on them that were added."""
        return sum(1 for line in self.added if line.strip())


def changes(before: Optional[str], after: Optional[str]) -> LineChanges:
    added: list[str] = []
    removed: list[str] = []
    old, new = _lines(before), _lines(after)
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, old, new, autojunk=False).get_opcodes():
        if tag in ("replace", "delete"):
            removed.extend(old[i1:i2])
        if tag in ("replace", "insert"):
            added.extend(new[j1:j2])
    return LineChanges(added, removed)


def additions_only(before: Optional[str], after: Optional[str]) -> str:
    """``after`` with every line of ``before`` kept where it was: only what was added stays of the change."""
    old, new = _lines(before), _lines(after)
    out: list[str] = []
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, old, new, autojunk=False).get_opcodes():
        if tag != "insert":
            out.extend(old[i1:i2])
        if tag in ("replace", "insert"):
            out.extend(new[j1:j2])
    return "\n".join(out) + ("\n" if out else "")


def _versions(app, slug: str) -> Tree:
    return Tree(get_storage(app).agent_dir(slug) / ".quord", "memory-versions", shown="kept versions of MEMORY.md")


def keep(app, slug: str, text: Optional[str]) -> str:
    """Keeps a version of MEMORY.md; its id (the oldest kept ones make room)."""
    versions = _versions(app, slug)
    # Ids begin with the time, so their order is the order they were kept in.
    version = f"{time.time_ns():016x}{secrets.token_hex(4)}"
    versions.write_text(f"{version}.md", text if text is not None else "")
    if text is None:
        versions.write_text(f"{version}.{ABSENT}", "")
    names = sorted(e.name[:-len(".md")] for e in versions.entries() if e.name.endswith(".md"))
    for old in names[:-VERSIONS_KEPT]:
        versions.remove_file(f"{old}.md")
        versions.remove_file(f"{old}.{ABSENT}")
    return version


def kept(app, slug: str, version: object) -> tuple[bool, Optional[str]]:
    """(still kept, its text; None for a file that did not exist)."""
    if not isinstance(version, str) or not version.isalnum():
        return False, None
    versions = _versions(app, slug)
    data = versions.read_bytes(f"{version}.md", 16 * 1024 * 1024)
    if data is None:
        return False, None
    if versions.kind(f"{version}.{ABSENT}") == "file":
        return True, None
    return True, data.decode("utf-8", "replace")


__all__ = ["ABSENT", "LineChanges", "StorageError", "additions_only", "changes", "digest", "keep", "kept",
           "read", "write"]
