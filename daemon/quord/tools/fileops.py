"""The file tools an agent's model may call: read a file, list a folder, write a file, edit a file.

Each takes the workspace and the model's arguments and returns the text the
model gets back, or raises ToolError with a readable reason. Sizes are capped
so a model cannot make the daemon read or hold a huge file.
"""

from __future__ import annotations

import os
import stat

from ..beneath import replace_in
from .workspace import Target, ToolError, Workspace

MAX_READ_BYTES = 256 * 1024
MAX_WRITE_BYTES = 1024 * 1024
DEFAULT_READ_LINES = 2000
MAX_LINE_CHARS = 2000
MAX_LIST_ENTRIES = 1000


def _int_arg(value: object, name: str, default: int, *, low: int) -> int:
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value != value:
        raise ToolError(f"{name} must be a whole number")
    number = int(value)
    if number < low:
        raise ToolError(f"{name} must be at least {low}")
    return number


def _read_bytes(ws: Workspace, target: Target, limit: int) -> tuple[bytes, int]:
    """At most ``limit`` bytes of a regular file, and its whole size."""
    # O_NONBLOCK: a FIFO must not hang the call; anything but a regular file is refused below.
    fd = ws.open(target, os.O_RDONLY | os.O_NONBLOCK)
    try:
        info = os.fstat(fd)
        if stat.S_ISDIR(info.st_mode):
            raise ToolError(f"{target.shown} is a folder; list it instead")
        if not stat.S_ISREG(info.st_mode):
            raise ToolError(f"{target.shown} is not a regular file")
        chunks, got = [], 0
        while got < limit:
            chunk = os.read(fd, min(65536, limit - got))
            if not chunk:
                break
            chunks.append(chunk)
            got += len(chunk)
        return b"".join(chunks), info.st_size
    finally:
        os.close(fd)


def read_whole(ws: Workspace, target: Target, limit: int, too_large: str) -> bytes:
    """The whole of a regular file of at most ``limit`` bytes; ToolError (with ``too_large``) for a larger one."""
    data, size = _read_bytes(ws, target, limit + 1)
    if size > limit or len(data) > limit:
        raise ToolError(f"{target.shown} is {size:,} bytes, {too_large}")
    return data


def _text_of(data: bytes, shown: str) -> str:
    if b"\x00" in data[:8192]:
        raise ToolError(f"{shown} is a binary file ({len(data)} bytes read); it is not shown")
    return data.decode("utf-8", "replace")


def read_file(ws: Workspace, args: dict) -> str:
    target = ws.target(args.get("file_path"))
    offset = _int_arg(args.get("offset"), "offset", 1, low=1)
    limit = _int_arg(args.get("limit"), "limit", DEFAULT_READ_LINES, low=1)
    data, size = _read_bytes(ws, target, MAX_READ_BYTES)
    text = _text_of(data, target.shown)
    if not text:
        return f"({target.shown} is empty)"
    lines = text.splitlines()
    chosen = lines[offset - 1: offset - 1 + limit]
    out = []
    for number, line in enumerate(chosen, start=offset):
        if len(line) > MAX_LINE_CHARS:
            line = line[:MAX_LINE_CHARS] + " […]"
        out.append(f"{number:6}\t{line}")
    notes = []
    if size > len(data):
        notes.append(f"only the first {len(data):,} of {size:,} bytes were read")
    if offset - 1 + limit < len(lines):
        notes.append(f"lines {offset + len(chosen)} to {len(lines)} not shown; ask with offset to read on")
    if not chosen:
        return f"({target.shown} has {len(lines)} lines; none from line {offset})"
    return "\n".join(out) + (f"\n[{'; '.join(notes)}]" if notes else "")


def _entry_line(entry: os.DirEntry) -> str:
    if entry.is_symlink():
        return f"{entry.name}@"
    if entry.is_dir(follow_symlinks=False):
        return f"{entry.name}/"
    try:
        return f"{entry.name}  ({entry.stat(follow_symlinks=False).st_size:,} bytes)"
    except OSError as e:
        return f"{entry.name}  (size unknown: {e.strerror or e})"


def list_dir(ws: Workspace, args: dict) -> str:
    target = ws.target(args.get("path"), default=".")
    fd = ws.open(target, os.O_RDONLY | os.O_DIRECTORY)
    lines = []
    try:
        # Every entry's size is read while the folder is open: an entry of a listing made from a
        # folder's descriptor is looked up through that descriptor.
        with os.scandir(fd) as it:
            for entry in sorted(it, key=lambda e: e.name):
                if not ws.forbidden(os.path.normpath(os.path.join(ws.real_root, target.rel, entry.name))):
                    lines.append(_entry_line(entry))
    finally:
        os.close(fd)
    shown = "the workspace" if target.rel == "." else target.shown
    if not lines:
        return f"({shown} is empty)"
    more = len(lines) - MAX_LIST_ENTRIES
    body = "\n".join(lines[:MAX_LIST_ENTRIES])
    return body + (f"\n[{more} more entries not shown]" if more > 0 else "")


def _content_arg(value: object, name: str) -> str:
    if not isinstance(value, str):
        raise ToolError(f"{name} must be text")
    if len(value.encode("utf-8", "surrogatepass")) > MAX_WRITE_BYTES:
        raise ToolError(f"{name} is larger than {MAX_WRITE_BYTES // 1024} KiB")
    return value


def _replace(ws: Workspace, target: Target, content: str) -> None:
    """Writes the file whole through a temporary file beside it, so a failure leaves the old one."""
    parent = ws.open_parent(target, create=True)
    try:
        mode = 0o644
        try:
            info = os.stat(target.name, dir_fd=parent, follow_symlinks=False)
            if stat.S_ISDIR(info.st_mode):
                raise ToolError(f"{target.shown} is a folder")
            if stat.S_ISREG(info.st_mode):
                mode = stat.S_IMODE(info.st_mode)
        except FileNotFoundError:
            pass
        replace_in(parent, target.name, content.encode("utf-8", "surrogatepass"), mode)
    finally:
        os.close(parent)


def write_file(ws: Workspace, args: dict) -> str:
    target = ws.target(args.get("file_path"))
    if target.rel == ".":
        raise ToolError("name a file to write, not the workspace itself")
    content = _content_arg(args.get("content"), "content")
    try:
        _replace(ws, target, content)
    except OSError as e:
        raise ToolError(f"could not write {target.shown}: {e.strerror or e}") from None
    lines = content.count("\n") + (0 if content.endswith("\n") or not content else 1)
    return f"Wrote {target.shown} ({len(content.encode('utf-8', 'surrogatepass')):,} bytes, {lines} lines)."


def edit_file(ws: Workspace, args: dict) -> str:
    target = ws.target(args.get("file_path"))
    old = _content_arg(args.get("old_string"), "old_string")
    new = _content_arg(args.get("new_string"), "new_string")
    replace_all = args.get("replace_all") is True
    if old == "":
        raise ToolError("old_string must not be empty; use Write to create a file")
    if old == new:
        raise ToolError("old_string and new_string are the same; nothing to change")
    data, size = _read_bytes(ws, target, MAX_WRITE_BYTES + 1)
    if size > MAX_WRITE_BYTES:
        raise ToolError(f"{target.shown} is larger than {MAX_WRITE_BYTES // 1024} KiB; it cannot be edited here")
    text = _text_of(data, target.shown)
    count = text.count(old)
    if count == 0:
        raise ToolError(f"old_string was not found in {target.shown}")
    if count > 1 and not replace_all:
        raise ToolError(f"old_string appears {count} times in {target.shown}; add more context to pick one, "
                        "or set replace_all")
    updated = text.replace(old, new) if replace_all else text.replace(old, new, 1)
    try:
        _replace(ws, target, updated)
    except OSError as e:
        raise ToolError(f"could not write {target.shown}: {e.strerror or e}") from None
    return f"Edited {target.shown}: {count if replace_all else 1} replacement{'s' if replace_all and count != 1 else ''}."

