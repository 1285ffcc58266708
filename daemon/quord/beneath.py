"""Opening files beneath a folder without ever leaving it, and folders an agent can write worked in that way.

An agent can make links in the folders it can write (its workspace with its
skills, the copies the daemon keeps of them). Whatever the daemon does there
itself (reading a skill, writing an approved change, keeping a version,
archiving, storing an upload) goes through a ``Tree``: every path is opened
beneath the tree's root with openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS (on a
kernel without openat2, one component at a time with O_NOFOLLOW), so a link on
the way is refused by the kernel, even one swapped in between a check and a
write. Files are made with the tree's mode, an existing file keeps its own, and
a refusal names the link.
"""

from __future__ import annotations

import ctypes
import errno
import os
import shutil
import stat
from pathlib import Path
from typing import Iterator, Optional

_SYS_OPENAT2 = 437  # the same number on every architecture Linux added it for
_RESOLVE_NO_MAGICLINKS = 0x02
_RESOLVE_NO_SYMLINKS = 0x04
_RESOLVE_BENEATH = 0x08
_libc = ctypes.CDLL(None, use_errno=True)
_libc.syscall.restype = ctypes.c_long
_TMP_MARK = ".tmp-"


class StorageError(Exception):
    """A storage operation that cannot be done; ``status`` tells the HTTP layer how to answer."""

    def __init__(self, message: str, status: int = 409):
        super().__init__(message)
        self.status = status


class _OpenHow(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint64), ("mode", ctypes.c_uint64), ("resolve", ctypes.c_uint64)]


def _openat2(dir_fd: int, rel: str, flags: int, mode: int, resolve: int) -> int:
    how = _OpenHow(flags | os.O_CLOEXEC, mode if flags & os.O_CREAT else 0, resolve)
    fd = _libc.syscall(_SYS_OPENAT2, ctypes.c_int(dir_fd), ctypes.c_char_p(os.fsencode(rel)),
                       ctypes.byref(how), ctypes.c_size_t(ctypes.sizeof(how)))
    if fd < 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), rel)
    return int(fd)


def _open_without_links(dir_fd: int, rel: str, flags: int, mode: int) -> int:
    """The fallback: each component opened with O_NOFOLLOW, ".." never above the start."""
    parts = [p for p in rel.split("/") if p not in ("", ".")]
    depth = 0
    fds = [os.dup(dir_fd)]
    try:
        for i, part in enumerate(parts):
            last = i == len(parts) - 1
            if part == "..":
                if depth == 0:
                    raise OSError(errno.EXDEV, "leads out of the folder", rel)
                os.close(fds.pop())
                depth -= 1
                if last:
                    return os.dup(fds[-1])
                continue
            if last:
                return os.open(part, flags | os.O_NOFOLLOW | os.O_CLOEXEC, mode, dir_fd=fds[-1])
            try:
                fds.append(os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                                   dir_fd=fds[-1]))
            except NotADirectoryError:
                if _is_link(part, fds[-1]):
                    raise OSError(errno.ELOOP, "goes through a symbolic link", rel) from None
                raise
            depth += 1
        return os.dup(fds[-1])
    finally:
        for fd in fds:
            os.close(fd)


def _is_link(name: str, dir_fd: int) -> bool:
    try:
        return stat.S_ISLNK(os.stat(name, dir_fd=dir_fd, follow_symlinks=False).st_mode)
    except OSError:
        return False


def _probe_openat2() -> bool:
    root = os.open("/", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.close(_openat2(root, ".", os.O_RDONLY | os.O_DIRECTORY, 0, _RESOLVE_BENEATH))
        return True
    except OSError as e:
        return e.errno not in (errno.ENOSYS, errno.EPERM, errno.EINVAL)
    finally:
        os.close(root)


# Whether this kernel has openat2 (Linux 5.6 and later); fixed for the life of the process.
HAVE_OPENAT2 = _probe_openat2()


def open_beneath(dir_fd: int, rel: str, flags: int, mode: int = 0o644, *, kernel: bool = HAVE_OPENAT2,
                 links: bool = True) -> int:
    """Opens ``rel`` under the folder ``dir_fd`` without ever resolving outside it; with ``links``
    False, not through any link at all (the fallback never follows one)."""
    if kernel:
        resolve = _RESOLVE_BENEATH | _RESOLVE_NO_MAGICLINKS | (0 if links else _RESOLVE_NO_SYMLINKS)
        return _openat2(dir_fd, rel, flags, mode, resolve)
    return _open_without_links(dir_fd, rel, flags, mode)


def replace_in(dir_fd: int, name: str, data: bytes, mode: int) -> None:
    """Replaces the entry ``name`` of the folder ``dir_fd`` whole, through a temporary file beside it,
    so a reader or a crash finds the old file or the new one, never half of one."""
    temp = f".{name}{_TMP_MARK}{os.urandom(4).hex()}"
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                     dir_fd=dir_fd)
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fchmod(fd, mode)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
        os.fsync(dir_fd)
    except BaseException:
        try:
            os.unlink(temp, dir_fd=dir_fd)
        except OSError:
            pass
        raise


def _parts(rel: str) -> list[str]:
    parts = [p for p in rel.split("/") if p not in ("", ".")]
    if any(p == ".." for p in parts):
        raise StorageError(f"invalid path {rel!r}", 422)
    return parts


class Tree:
    """A folder an agent can write, worked in beneath its root and never through a link.

    ``base`` is a folder of the daemon's own (no agent can replace it); ``below`` are the
    components under it that the agent may control, opened without following links too.
    ``shown`` is how a refusal names the tree's root to the user.
    """

    def __init__(self, base: Path, below: str = "", *, shown: str, mode: int = 0o644, folder_mode: int = 0o755,
                 kernel: bool = HAVE_OPENAT2):
        self.base = Path(base)
        self.below = below
        self.shown = shown
        self.mode = mode
        self.folder_mode = folder_mode
        self.kernel = kernel

    # -- opening ------------------------------------------------------------------------

    def _name(self, rel: str) -> str:
        return "/".join([self.shown, *_parts(rel)])

    def _refusal(self, rel: str, error: OSError) -> StorageError:
        if error.errno in (errno.ELOOP, errno.EXDEV):
            return StorageError(f"{self._link_in(rel)} is a link. Tamsel doesn't follow links here; "
                                "replace it with a real folder or file.", 409)
        return StorageError(f"{self._name(rel)} can't be used: {error.strerror or error}", 409)

    def _link_in(self, rel: str) -> str:
        """The first link on the way to ``rel``, as the user would name it."""
        below = _parts(self.below)
        parts = [*below, *_parts(rel)]
        path = self.base
        for i, part in enumerate(parts):
            path = path / part
            if path.is_symlink():
                return "/".join([self.shown, *parts[len(below):i + 1]])
        return self._name(rel)

    def open(self, rel: str, flags: int, mode: Optional[int] = None, *, create_folders: bool = False) -> int:
        """A descriptor for ``rel`` in the tree; StorageError naming the link when one is on the way."""
        parts = [*_parts(self.below), *_parts(rel)]
        base = os.open(self.base, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            if create_folders:
                self._make_folders(base, parts[:-1] if not flags & os.O_DIRECTORY else parts)
            return open_beneath(base, "/".join(parts) or ".", flags, self.mode if mode is None else mode,
                                kernel=self.kernel, links=False)
        except OSError as e:
            if e.errno == errno.ENOENT:
                raise FileNotFoundError(errno.ENOENT, "not found", self._name(rel)) from None
            raise self._refusal(rel, e) from None
        finally:
            os.close(base)

    def _make_folders(self, base: int, parts: list[str]) -> None:
        fd = os.dup(base)
        try:
            for part in parts:
                try:
                    os.mkdir(part, self.folder_mode, dir_fd=fd)
                except FileExistsError:
                    pass
                nxt = open_beneath(fd, part, os.O_RDONLY | os.O_DIRECTORY, kernel=self.kernel, links=False)
                os.close(fd)
                fd = nxt
        finally:
            os.close(fd)

    def folder(self, rel: str = "", *, create: bool = False) -> int:
        return self.open(rel, os.O_RDONLY | os.O_DIRECTORY, create_folders=create)

    def make_folder(self, rel: str) -> None:
        os.close(self.folder(rel, create=True))

    # -- reading ------------------------------------------------------------------------

    def kind(self, rel: str) -> Optional[str]:
        """"file", "folder", "link" or "other" for what ``rel`` is; None when it is not there
        (or a link stands on the way to it)."""
        parent, name = self._split(rel)
        try:
            fd = self.folder(parent)
        except (FileNotFoundError, StorageError):
            return None
        try:
            mode = os.stat(name, dir_fd=fd, follow_symlinks=False).st_mode if name else os.fstat(fd).st_mode
        except OSError:
            return None
        finally:
            os.close(fd)
        if stat.S_ISLNK(mode):
            return "link"
        return "file" if stat.S_ISREG(mode) else "folder" if stat.S_ISDIR(mode) else "other"

    def read_bytes(self, rel: str, limit: int) -> Optional[bytes]:
        """A regular file's bytes when it holds at most ``limit``; None otherwise or when it is not there."""
        try:
            fd = self.open(rel, os.O_RDONLY | os.O_NONBLOCK)
        except (FileNotFoundError, StorageError):
            return None
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode) or info.st_size > limit:
                return None
            with os.fdopen(os.dup(fd), "rb") as f:
                data = f.read(limit + 1)
            return data if len(data) <= limit else None
        finally:
            os.close(fd)

    def entries(self, rel: str = "") -> list[os.DirEntry]:
        """The entries of a folder of the tree, by name; none when it is not there."""
        try:
            fd = self.folder(rel)
        except (FileNotFoundError, StorageError):
            return []
        try:
            with os.scandir(fd) as it:
                return sorted(it, key=lambda e: e.name)
        finally:
            os.close(fd)

    def walk_files(self, rel: str = "", depth: int = 5) -> Iterator[tuple[str, str]]:
        """(path under ``rel``, kind) of every file below it, links listed as "link" and never entered."""
        for entry in self.entries(rel):
            path = f"{rel}/{entry.name}" if rel else entry.name
            if entry.is_symlink():
                yield path, "link"
            elif entry.is_dir(follow_symlinks=False):
                if depth > 1:
                    yield from self.walk_files(path, depth - 1)
            elif entry.is_file(follow_symlinks=False):
                yield path, "file"

    # -- writing ------------------------------------------------------------------------

    @staticmethod
    def _split(rel: str) -> tuple[str, str]:
        parts = _parts(rel)
        return "/".join(parts[:-1]), (parts[-1] if parts else "")

    def write_bytes(self, rel: str, data: bytes) -> None:
        """Replaces ``rel`` whole through a temporary file beside it; a new file gets the tree's mode,
        an existing one keeps its own. A link in its place is refused, never written through."""
        parent, name = self._split(rel)
        if not name:
            raise StorageError(f"invalid path {rel!r}", 422)
        fd_dir = self.folder(parent, create=True)
        try:
            mode = self.mode
            try:
                info = os.stat(name, dir_fd=fd_dir, follow_symlinks=False)
                if stat.S_ISLNK(info.st_mode):
                    raise StorageError(f"{self._name(rel)} is a link. Tamsel doesn't follow links here; "
                                       "replace it with a real file.", 409)
                if stat.S_ISDIR(info.st_mode):
                    raise StorageError(f"{self._name(rel)} is a folder, not a file", 409)
                if stat.S_ISREG(info.st_mode):
                    mode = stat.S_IMODE(info.st_mode)
            except FileNotFoundError:
                pass
            replace_in(fd_dir, name, data, mode)
        finally:
            os.close(fd_dir)

    def write_text(self, rel: str, text: str) -> None:
        self.write_bytes(rel, text.encode("utf-8"))

    def remove_file(self, rel: str) -> None:
        parent, name = self._split(rel)
        fd = self.folder(parent)
        try:
            os.unlink(name, dir_fd=fd)  # unlinking a link removes the link, never what it points to
        except FileNotFoundError:
            pass
        finally:
            os.close(fd)

    def remove_empty_folder(self, rel: str) -> None:
        parent, name = self._split(rel)
        fd = self.folder(parent)
        try:
            os.rmdir(name, dir_fd=fd)
        except OSError:
            pass
        finally:
            os.close(fd)

    def remove_tree(self, rel: str) -> None:
        """Removes ``rel`` with all it holds; links inside are removed, never followed."""
        parent, name = self._split(rel)
        try:
            fd = self.folder(parent)
        except FileNotFoundError:
            return
        try:
            if self.kind(rel) == "folder":
                shutil.rmtree(name, dir_fd=fd)
            else:
                self.remove_file(rel)
        finally:
            os.close(fd)

    def move(self, rel: str, to: "Tree", to_rel: str) -> None:
        """Moves the folder ``rel`` to ``to_rel`` in another tree on the same file system."""
        if self.kind(rel) != "folder":
            raise StorageError(f"{self._link_in(rel)} is a link, not a folder. Tamsel doesn't follow links here; "
                               "replace it with a real folder.", 409)
        src_parent, src_name = self._split(rel)
        dst_parent, dst_name = to._split(to_rel)
        src = self.folder(src_parent)
        try:
            dst = to.folder(dst_parent, create=True)
            try:
                os.rename(src_name, dst_name, src_dir_fd=src, dst_dir_fd=dst)
                os.fsync(dst)
            finally:
                os.close(dst)
        finally:
            os.close(src)
