"""The agent's memory file (MEMORY.md in its workspace) as the work it does on its own changes it.

Read and written as the file tools do (never through a link that leads out of the
workspace). Every version a reflection or a review replaces is kept under
<agent>/.quord/memory-versions/, so each change can be put back.
"""

from __future__ import annotations

import difflib
import hashlib
import os
import secrets
from dataclasses import dataclass
from typing import Optional

from .http import get_storage
from .prompt import MEMORY_FILE
from .runtime.prompt_facts import read_workspace_text, workspace_of
from .storage import atomic_write_text
from .tools import ToolError, fileops

VERSIONS_KEPT = 40
# A kept version of a file that did not exist: putting it back removes the file.
ABSENT = "absent"


def read(app, slug: str) -> Optional[str]:
    return read_workspace_text(workspace_of(get_storage(app), slug), MEMORY_FILE)


def write(app, slug: str, text: Optional[str]) -> None:
    """Writes MEMORY.md (``None`` removes it); OSError or ToolError when it cannot be."""
    workspace = workspace_of(get_storage(app), slug)
    if text is not None:
        fileops.write_file(workspace, {"file_path": MEMORY_FILE, "content": text})
        return
    target = workspace.target(MEMORY_FILE)
    folder = workspace.open_parent(target, create=False)
    try:
        os.unlink(os.path.basename(target.rel), dir_fd=folder)
    except FileNotFoundError:
        pass
    finally:
        os.close(folder)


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
        if tag != "delete" and tag != "equal":
            out.extend(new[j1:j2])
    return "\n".join(out) + ("\n" if out else "")


def _versions_dir(app, slug: str):
    return get_storage(app).agent_dir(slug) / ".quord" / "memory-versions"


def keep(app, slug: str, text: Optional[str]) -> str:
    """Keeps a version of MEMORY.md; its id (the oldest kept ones make room)."""
    folder = _versions_dir(app, slug)
    folder.mkdir(parents=True, exist_ok=True)
    version = secrets.token_hex(8)
    atomic_write_text(folder / f"{version}.md", text if text is not None else "")
    if text is None:
        atomic_write_text(folder / f"{version}.{ABSENT}", "")
    kept = sorted((p for p in folder.glob("*.md")), key=lambda p: p.stat().st_mtime)
    for old in kept[:-VERSIONS_KEPT]:
        old.unlink(missing_ok=True)
        old.with_suffix(f".{ABSENT}").unlink(missing_ok=True)
    return version


def kept(app, slug: str, version: str) -> tuple[bool, Optional[str]]:
    """(still kept, its text; None for a file that did not exist)."""
    if not isinstance(version, str) or not version.isalnum():
        return False, None
    folder = _versions_dir(app, slug)
    path = folder / f"{version}.md"
    if not path.is_file() or path.is_symlink():
        return False, None
    if (folder / f"{version}.{ABSENT}").exists():
        return True, None
    return True, path.read_text(encoding="utf-8")


__all__ = ["ABSENT", "LineChanges", "ToolError", "additions_only", "changes", "digest", "keep", "kept", "read",
           "write"]
