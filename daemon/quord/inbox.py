"""An agent's inbox: the files uploaded for it, stored under safe names and never through a link.

Uploads are written to a hidden temporary file in the inbox, then linked to a
free name (a name taken meanwhile by another upload is never overwritten); the
folder is opened without following links, and an entry that is a link is
refused rather than read.
"""

from __future__ import annotations

import os
import re
from pathlib import Path

from .beneath import StorageError, Tree

_UNSAFE_FILE_CHARS = re.compile(r"[^\w. ()+-]+")


def safe_file_name(name: str, fallback: str = "file") -> str:
    """A user's file name made safe to store: no folders, no leading dots, bounded length."""
    base = name.replace("\\", "/").rsplit("/", 1)[-1]
    base = _UNSAFE_FILE_CHARS.sub("_", base).strip(" .")
    if not base:
        base = fallback
    if len(base) > 120:
        stem, dot, ext = base.rpartition(".")
        if dot and 0 < len(ext) <= 16:
            base = stem[: 120 - len(ext) - 1] + "." + ext
        else:
            base = base[:120]
    return base


def inbox_tree(agent_dir: Path) -> Tree:
    return Tree(agent_dir, "inbox", shown="inbox")


def stored_file(agent_dir: Path, name: str) -> Path:
    """The stored inbox file of that name; StorageError when it is not a plain stored file."""
    if not isinstance(name, str) or safe_file_name(name) != name:
        raise StorageError(f"invalid inbox file name {name!r}", 422)
    kind = inbox_tree(agent_dir).kind(name)
    if kind == "link":
        raise StorageError(f"inbox/{name} is a link. Tamsel doesn't follow links in an agent's inbox.", 409)
    if kind != "file":
        raise StorageError(f"inbox/{name} is not a stored file", 404)
    return agent_dir / "inbox" / name


def _candidates(original: str):
    name = safe_file_name(original)
    stem, dot, ext = name.rpartition(".")
    if not dot or not stem:
        stem, ext, dot = name, "", ""
    yield name
    n = 1
    while True:
        n += 1
        yield f"{stem}-{n}{dot}{ext}"


class Upload:
    """One upload on its way into the inbox."""

    def __init__(self, agent_dir: Path, original: str):
        self.original = original
        self.tree = inbox_tree(agent_dir)
        self.folder = self.tree.folder(create=True)
        self.temp = f".upload.tmp-{os.urandom(6).hex()}"
        self.fd = os.open(self.temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644,
                          dir_fd=self.folder)
        self.size = 0

    def write(self, chunk: bytes) -> None:
        view = memoryview(chunk)
        while view:
            view = view[os.write(self.fd, view):]
        self.size += len(chunk)

    def finish(self) -> str:
        """Stores the upload under a free name derived from the user's, and returns that name."""
        os.fsync(self.fd)
        os.close(self.fd)
        self.fd = -1
        names = _candidates(self.original)
        while True:
            name = next(names)
            try:
                os.link(self.temp, name, src_dir_fd=self.folder, dst_dir_fd=self.folder, follow_symlinks=False)
            except FileExistsError:
                continue
            self.discard()
            return name

    def discard(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        if self.folder >= 0:
            try:
                os.unlink(self.temp, dir_fd=self.folder)
            except FileNotFoundError:
                pass
            os.fsync(self.folder)
            os.close(self.folder)
            self.folder = -1
