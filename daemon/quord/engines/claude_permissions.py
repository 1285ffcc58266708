"""Claude Code asks the person through the turn: the permission prompt tool's other end.

For the postures that ask (Ask first, Auto-edit), a turn of Claude Code gets an
MCP server (claude_permit_mcp.py) as its permission prompt tool. Each question
it passes on arrives here on a Unix socket in the turn's private folder, becomes the
turn's PermissionRequest (the posture and "allow in this chat" apply as for any
engine), and the person's answer goes back.
"""

from __future__ import annotations

import asyncio
import json
import os
import sys
from pathlib import Path
from typing import Optional

from ..tools import summary_of
from ..turns import Turn
from . import claude_permit_mcp

SCRIPT = str(Path(claude_permit_mcp.__file__).resolve())
TOOL_NAME = "mcp__tamsel__approve"
MAX_QUESTION = 1024 * 1024


class PermissionBridge:
    def __init__(self, turn: Turn, pending_call, folder: str):
        self.turn = turn
        # (tool name, the id Claude Code gave it) -> the id of its ToolCall frame.
        self.pending_call = pending_call
        # A folder only this user can enter (0700), so only this user reaches the socket.
        self.socket_path = os.path.join(folder, "ask")
        self.server: Optional[asyncio.AbstractServer] = None

    async def __aenter__(self) -> "PermissionBridge":
        self.server = await asyncio.start_unix_server(self._question, path=self.socket_path, limit=MAX_QUESTION)
        return self

    async def __aexit__(self, *_exc) -> None:
        if self.server is not None:
            self.server.close()
        try:
            os.unlink(self.socket_path)
        except FileNotFoundError:
            pass

    def args(self) -> list[str]:
        config = {"mcpServers": {"tamsel": {"command": sys.executable, "args": ["-I", "-S", SCRIPT,
                                                                                self.socket_path]}}}
        return ["--mcp-config", json.dumps(config), "--permission-prompt-tool", TOOL_NAME]

    async def _question(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        allowed = False
        try:
            question = json.loads(await reader.readline())
            name = question.get("tool_name") if isinstance(question.get("tool_name"), str) else "tool"
            tool_input = question.get("input") if isinstance(question.get("input"), dict) else {}
            given = question.get("tool_use_id") if isinstance(question.get("tool_use_id"), str) else None
            tool_use_id = self.pending_call(name, given)
            if tool_use_id is None:
                tool_use_id = await self.turn.tool_call(name, tool_input)
            allowed = await self.turn.ask_permission(tool_use_id, name, tool_input, summary_of(name, tool_input))
        except (ValueError, AttributeError, ConnectionError):
            allowed = False
        finally:
            try:
                writer.write(json.dumps({"allow": allowed}).encode("utf-8") + b"\n")
                await writer.drain()
                writer.close()
            except ConnectionError:
                pass
