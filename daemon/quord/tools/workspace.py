"""An agent's workspace folder as the one place its file tools may touch.

A path a model names is refused before anything is opened when it leads out of
the workspace (after symbolic links are followed) or reaches Tamsel's own
secrets. The open itself then goes through openat2 with RESOLVE_BENEATH, so
the kernel refuses any resolution that leaves the folder, even when a link is
swapped between the check and the open; on a kernel without openat2 every
component is opened one by one without following links at all.
"""

from __future__ import annotations

import errno
import os
from dataclasses import dataclass
from typing import Iterable, Optional

from ..beneath import HAVE_OPENAT2, open_beneath

MAX_PATH_CHARS = 4096
# Files the tools never open, wherever they lie: Tamsel's token and secret stores.
FORBIDDEN_NAMES = frozenset({"secrets.json", "quord_token.json"})


class ToolError(Exception):
    """A tool call that cannot be done; its text goes back to the model and into the chat."""


def _inside(path: str, root: str) -> bool:
    return path == root or path.startswith(root.rstrip("/") + "/")


@dataclass(frozen=True)
class Target:
    """A checked path: ``rel`` under the workspace (links resolved), and what the model called it."""

    rel: str
    shown: str

    @property
    def name(self) -> str:
        return os.path.basename(self.rel) if self.rel != "." else "."


class Workspace:
    """The folder an agent works in. ``forbidden_dirs`` are never entered, even if they lie inside it;
    nothing of ``data_root`` (Tamsel's data folder, which holds the workspace) but the workspace itself
    is ever shown to a command."""

    def __init__(self, root: os.PathLike | str, *, forbidden_dirs: Iterable[os.PathLike | str] = (),
                 data_root: Optional[os.PathLike | str] = None, kernel_beneath: bool = HAVE_OPENAT2):
        self.root = os.fspath(root)
        self.kernel_beneath = kernel_beneath
        self.real_root = os.path.realpath(self.root)
        self.forbidden_dirs = tuple(os.path.realpath(os.fspath(d)) for d in forbidden_dirs)
        self.data_root = os.path.realpath(os.fspath(data_root)) if data_root is not None else None

    # -- checks -------------------------------------------------------------------------

    def forbidden(self, real_path: str) -> bool:
        return os.path.basename(real_path) in FORBIDDEN_NAMES or any(_inside(real_path, d)
                                                                     for d in self.forbidden_dirs)

    def holds_secrets(self) -> bool:
        """True when a forbidden folder lies inside the workspace (commands could not be kept out of it)."""
        return any(_inside(d, self.real_root) for d in self.forbidden_dirs)

    def target(self, requested: object, *, default: Optional[str] = None) -> Target:
        """The checked path for what the model asked; ToolError when it is malformed, outside or forbidden."""
        if requested is None or requested == "":
            if default is None:
                raise ToolError("a path is required")
            requested = default
        if not isinstance(requested, str):
            raise ToolError("the path must be text")
        if "\x00" in requested or len(requested) > MAX_PATH_CHARS:
            raise ToolError("that is not a usable path")
        shown = requested
        if requested.startswith("~"):
            raise ToolError(f"{shown} is outside the workspace; paths are relative to the workspace folder")
        if os.path.isabs(requested):
            for root in (self.root, self.real_root):
                if _inside(requested, root):
                    requested = requested[len(root.rstrip("/")):].lstrip("/") or "."
                    break
            else:
                raise ToolError(f"{shown} is outside the workspace")
        real = os.path.realpath(os.path.join(self.real_root, requested))
        if not _inside(real, self.real_root):
            raise ToolError(f"{shown} is outside the workspace")
        if self.forbidden(real):
            raise ToolError(f"{shown} is off limits: it holds Tamsel's own secrets")
        return Target(rel=os.path.relpath(real, self.real_root), shown=shown)

    # -- opening -------------------------------------------------------------------------

    def _root_fd(self) -> int:
        return os.open(self.real_root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)

    def open(self, target: Target, flags: int, mode: int = 0o644) -> int:
        """Opens a checked path beneath the workspace; ToolError when the kernel finds it leads out."""
        root = self._root_fd()
        try:
            fd = open_beneath(root, target.rel, flags, mode, kernel=self.kernel_beneath)
        except OSError as e:
            raise self._refusal(target, e) from None
        finally:
            os.close(root)
        try:
            opened = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            opened = None
        if opened is not None and (not _inside(opened, self.real_root) or self.forbidden(opened)):
            os.close(fd)
            raise ToolError(f"{target.shown} is outside the workspace")
        return fd

    def open_parent(self, target: Target, *, create: bool) -> int:
        """The folder that holds ``target``, made (with the folders above it) when ``create``."""
        parent = os.path.dirname(target.rel)
        parts = [p for p in parent.split("/") if p not in ("", ".")]
        root = self._root_fd()
        try:
            fd = os.dup(root)
            try:
                for part in parts:
                    try:
                        nxt = open_beneath(fd, part, os.O_RDONLY | os.O_DIRECTORY, kernel=self.kernel_beneath)
                    except FileNotFoundError:
                        if not create:
                            raise
                        os.mkdir(part, 0o755, dir_fd=fd)
                        nxt = open_beneath(fd, part, os.O_RDONLY | os.O_DIRECTORY, kernel=self.kernel_beneath)
                    os.close(fd)
                    fd = nxt
            except OSError as e:
                os.close(fd)
                raise self._refusal(target, e) from None
            return fd
        finally:
            os.close(root)

    @staticmethod
    def _refusal(target: Target, error: OSError) -> ToolError:
        if error.errno in (errno.EXDEV, errno.ELOOP):
            return ToolError(f"{target.shown} is outside the workspace")
        if error.errno == errno.ENOENT:
            return ToolError(f"{target.shown} does not exist")
        if error.errno == errno.ENOTDIR:
            return ToolError(f"{target.shown}: a part of the path is not a folder")
        if error.errno == errno.EISDIR:
            return ToolError(f"{target.shown} is a folder")
        if error.errno in (errno.EACCES, errno.EPERM):
            return ToolError(f"{target.shown}: permission denied")
        return ToolError(f"{target.shown}: {error.strerror or error}")

