"""Helpers for tests that talk to the chat socket and the room stream."""

from __future__ import annotations

import asyncio
import json
import os
import shutil
import socket
import subprocess
import threading
from pathlib import Path
from typing import Callable, Optional

from aiohttp import WSMsgType, web
from aiohttp.test_utils import TestServer

from fake_serving import serve_until_stopped

TURN_ENDS = {"TurnCompleted", "TurnFailed", "TurnCancelled"}


class LoopbackService:
    """An aiohttp application on an ephemeral loopback port: the base of the tests' fake services."""

    def __init__(self, app: web.Application):
        self.server = TestServer(app, host="127.0.0.1", port=0)

    async def start(self):
        await self.server.start_server()
        return self

    async def close(self) -> None:
        await self.server.close()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.server.port}"

    @property
    def base_url(self) -> str:
        return self.origin

    async def serve(self, port: int) -> None:
        """For the browser suite: listens on ``port`` (0: any), prints its address, and answers until
        SIGTERM or SIGINT."""
        self.server = TestServer(self.server.app, host="127.0.0.1", port=port)
        await self.start()
        await serve_until_stopped(self)


def reachable_by(uid: int, path: Path) -> bool:
    """Whether user ``uid`` can read ``path``: every folder above it must let them through too."""
    return subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "test", "-r",
                           str(path)]).returncode == 0


def staged_for(uid: int, source: Path, into: Path) -> Path:
    """``source`` (a file or a folder) where user ``uid`` can read it: itself when it already can,
    else a copy inside ``into`` (a folder that user may enter). A checkout below a private folder,
    such as root's home, is out of another user's reach; a file is hard-linked where it can be,
    since Claude Code is one large program."""
    if reachable_by(uid, source):
        return source
    into.mkdir(parents=True, exist_ok=True)
    into.chmod(0o755)
    target = into / source.name
    if target.exists() and not source.is_dir():
        return target  # staged by an earlier test of the run
    if source.is_dir():
        shutil.copytree(source, target, ignore=shutil.ignore_patterns("__pycache__"), dirs_exist_ok=True)
    else:
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
    for path in (target, *(target.rglob("*") if target.is_dir() else ())):
        path.chmod(path.stat().st_mode | 0o444 | (0o111 if path.is_dir() else 0))
    return target


def processes_with(marker: str) -> list[str]:
    """The processes whose command line contains ``marker``."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def kind(frame: dict) -> str:
    return frame.get("event_type") or frame.get("type") or "?"


async def next_frame(ws, timeout: float = 10.0) -> dict:
    msg = await ws.receive(timeout=timeout)
    if msg.type != WSMsgType.TEXT:
        raise AssertionError(f"socket ended: {msg.type} {msg.data!r} {msg.extra!r}")
    return json.loads(msg.data)


async def frames_until(ws, stop: Callable[[dict], bool], timeout: float = 15.0) -> list[dict]:
    """Frames up to and including the first one for which ``stop`` is true."""
    frames: list[dict] = []

    async def collect():
        while True:
            frame = await next_frame(ws, timeout)
            frames.append(frame)
            if stop(frame):
                return

    await asyncio.wait_for(collect(), timeout)
    return frames


def turn_end(frame: dict) -> bool:
    return kind(frame) in TURN_ENDS or frame.get("type") == "error"


async def send(ws, message: str, session_slug: Optional[str] = None, attachments: Optional[list] = None) -> None:
    frame: dict = {"message": message}
    if session_slug:
        frame["session_slug"] = session_slug
    if attachments:
        frame["attachments"] = attachments
    await ws.send_str(json.dumps(frame))


async def run_turn(ws, message: str, **kw) -> list[dict]:
    await send(ws, message, **kw)
    return await frames_until(ws, turn_end)


async def make_agent(daemon, slug: str = "ana", *, start: bool = True, **fields) -> dict:
    _, body = await daemon.post("/agents", {"slug": slug, **fields}, expect=200)
    if start:
        await daemon.post(f"/agents/{slug}/start", expect=200)
    return body


async def make_group(daemon, members=("ana", "bo"), name: str = "Standup") -> dict:
    """A group of freshly made agents, as ``GET /groups`` lists it (with its room's id)."""
    for slug in members:
        await make_agent(daemon, slug)
    await daemon.post("/groups", {"name": name, "members": [f"agent:{m}" for m in members]}, expect=200)
    _, (group,) = await daemon.get("/groups", expect=200)
    return group


class Listener:
    """A socket that counts who connects to it."""

    def __init__(self, family: int, address) -> None:
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.bind(address)
        self.sock.listen(16)
        self.accepted = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self) -> None:
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            conn.close()

    def close(self) -> None:
        self.sock.close()


def reachable(family: int, address) -> None:
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.connect(address)
