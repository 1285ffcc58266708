"""Claude Code runs whole inside the sandbox the daemon's own commands run in (tools/sandbox.py).

Claude Code's own tools (Bash, Edit, Write, its MCP servers and hooks) run with
the tool's rights, so the tool itself goes into the sandbox: its PID namespace
(nothing outside can be signalled), a network with nothing but its own loopback
(no UNIX socket, no port and no address of this computer or beyond), the
system's folders read-only, the agent's workspace read-write, and a Claude Code
home of the agent's own (its sessions and settings; never the user's ~/.claude,
whose settings and hooks the user's own Claude Code runs unconfined).

The one way out is the model service, over a Unix socket in the turn's private
folder: inside, claude_relay.py listens on the sandbox's loopback and passes each
connection to ``ApiRelay`` here, which reaches the API address and nothing else.
An https address is reached through a CONNECT tunnel (the tool's HTTPS_PROXY;
TLS runs end to end between the tool and the service) whose target must be that
address; a plain http address (a local gateway) gets the bytes as they are.
"""

from __future__ import annotations

import asyncio
import contextlib
import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Optional
from urllib.parse import urlsplit

from ..tools import sandbox
from ..turn_model import TurnFailure
from . import claude_relay
from .claude_process import KEEPER

RELAY = str(Path(claude_relay.__file__).resolve())
DEFAULT_API = "https://api.anthropic.com"
# Where the tunnel listens inside the sandbox when the service is reached over https.
PROXY_PORT = 3128
CHUNK = 65536
MAX_REQUEST_HEAD = 16 * 1024
# What of the daemon's environment Claude Code keeps in the sandbox, besides sandbox.command_env's own:
# its own settings. Proxy settings name addresses outside and are left behind.
PASSED_PREFIXES = ("ANTHROPIC_", "CLAUDE_", "DISABLE_")
OUTSIDE_ONLY = ("ANTHROPIC_BASE_URL", "CLAUDE_CONFIG_DIR")
# Where Claude Code renews a sign-in of the user's own (beside the model service, the one address the
# tunnel reaches when the tool talks to Anthropic itself).
SIGN_IN_RENEWAL = "platform.claude.com:443"
CREDENTIALS = ".credentials.json"
# Certificates the user trusts beyond the system's (a company's own authority, say): passed on, and
# their files shown in the sandbox.
CERTIFICATE_FILES = ("NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE")


@dataclass(frozen=True)
class Upstream:
    """The model service's address, as the tool would reach it without the sandbox."""

    tls: bool
    host: str
    port: int
    path: str
    given: Optional[str] = None  # the address the tool was given, if any (else its own default)

    @classmethod
    def of(cls, url: Optional[str]) -> "Upstream":
        parts = urlsplit(url or DEFAULT_API)
        try:
            port = parts.port
        except ValueError:
            port = None
            parts = parts._replace(netloc="")
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise TurnFailure(f"Claude Code's API address {url!r} is not an http or https address.")
        tls = parts.scheme == "https"
        return cls(tls, parts.hostname, port or (443 if tls else 80), parts.path.rstrip("/"), url)

    @property
    def inside_port(self) -> int:
        """The port the relay listens on inside (a plain http service keeps its own where it may)."""
        return self.port if not self.tls and self.port >= 1024 else PROXY_PORT

    def environment(self) -> dict[str, str]:
        """How the tool inside finds the relay."""
        relay = f"http://127.0.0.1:{self.inside_port}"
        if self.tls:
            given = {"ANTHROPIC_BASE_URL": self.given} if self.given else {}
            return {"HTTPS_PROXY": relay, "https_proxy": relay, **given}
        return {"ANTHROPIC_BASE_URL": relay + self.path}

    @property
    def target(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{host}:{self.port}"

    @property
    def targets(self) -> tuple[str, ...]:
        """What the tunnel reaches: the service, and for Anthropic's own the sign-in's renewal."""
        return (self.target, SIGN_IN_RENEWAL) if self.given is None else (self.target,)


async def _copy(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
    try:
        while data := await reader.read(CHUNK):
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
    except (ConnectionError, OSError):
        pass


class ApiRelay:
    """The daemon's end of the way out: a Unix socket in the turn's folder that reaches the model service."""

    def __init__(self, upstream: Upstream, folder: str):
        self.upstream = upstream
        self.socket_path = os.path.join(folder, "api")
        self.server: Optional[asyncio.AbstractServer] = None

    async def __aenter__(self) -> "ApiRelay":
        self.server = await asyncio.start_unix_server(self._connection, path=self.socket_path)
        return self

    async def __aexit__(self, *_exc) -> None:
        if self.server is not None:
            self.server.close()
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.socket_path)

    def program(self, claude: str, argv: list[str]) -> list[str]:
        """What the sandbox runs: the relay's inside end (claude_relay.py, passing on to this socket), which
        becomes the keeper, which runs Claude Code."""
        python = os.path.realpath(sys.executable)
        return [python, "-I", "-S", RELAY, str(self.upstream.inside_port), self.socket_path, "--",
                python, "-I", "-S", KEEPER, claude, *argv]

    async def _connection(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            address = (self.upstream.host, self.upstream.port)
            if self.upstream.tls:
                target = await self._tunnel_asked(reader, writer)
                if target is None:
                    return
                host, _, port = target.rpartition(":")
                address = (host.strip("[]"), int(port))
            try:
                up_reader, up_writer = await asyncio.open_connection(*address)
            except OSError:
                if self.upstream.tls:
                    writer.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            if self.upstream.tls:
                writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            try:
                await asyncio.gather(_copy(reader, up_writer), _copy(up_reader, writer))
            finally:
                up_writer.close()
        finally:
            with contextlib.suppress(ConnectionError, OSError):
                writer.close()

    async def _tunnel_asked(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> Optional[str]:
        """The address a connection asks a tunnel to, when it is one the tool may reach (else it is refused)."""
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
            return None
        words = head.split(b"\r\n", 1)[0].split()
        target = words[1].decode("latin-1") if len(words) == 3 and words[0] == b"CONNECT" else None
        if target in self.upstream.targets:
            return target
        writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
        return None


def environment(tool_env: dict[str, str], *, home: str, search_path: str, upstream: Upstream) -> dict[str, str]:
    """The tool's environment in the sandbox: the sandbox's minimal one, Claude Code's own settings and
    sign-in, its home, and the way to the model service."""
    env = {k: v for k, v in tool_env.items() if k.startswith(PASSED_PREFIXES) and k not in OUTSIDE_ONLY}
    env.update({k: v for k, v in tool_env.items() if k in CERTIFICATE_FILES})
    env.update({k: v for k, v in tool_env.items() if k in sandbox.PASSED_ON})
    env.update(PATH=search_path, HOME=home, TMPDIR="/tmp", SHELL="/bin/bash", NO_COLOR="1")
    env.setdefault("LANG", "C.UTF-8")
    env.update(upstream.environment())
    return env


def own_sign_in(tool_env: dict[str, str]) -> Optional[str]:
    """The file of a sign-in the user made with Claude Code themselves (outside Tamsel), if there is one."""
    folder = tool_env.get("CLAUDE_CONFIG_DIR") or os.path.join(tool_env.get("HOME") or os.path.expanduser("~"),
                                                                ".claude")
    path = os.path.join(folder, CREDENTIALS)
    return path if os.path.isfile(path) and not os.path.islink(path) else None


def shown_files(tool_env: dict[str, str]) -> list[str]:
    """The certificate files the tool is told of, where they exist."""
    return [os.path.realpath(tool_env[k]) for k in CERTIFICATE_FILES
            if os.path.isabs(tool_env.get(k) or "") and os.path.isfile(tool_env[k])]


def sandbox_uid() -> Optional[int]:
    """Who the tool is inside its sandbox: the daemon's own user, but never root (Claude Code refuses its
    full-permissions posture to root, and inside the sandbox the uid grants nothing)."""
    return 65534 if os.geteuid() == 0 else None
