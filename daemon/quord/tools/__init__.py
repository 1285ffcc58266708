"""The tools an agent's model may call through function calling, all inside the agent's workspace.

Names and argument shapes follow the tools the interface already draws
(Read, LS, Grep, Write, Edit, Bash with file_path, path, pattern and command),
so a call renders with its usual brief. ``ToolBox.run`` returns the text the
model gets back or raises ``ToolError``.
"""

from __future__ import annotations

import asyncio
import mimetypes
from typing import Awaitable, Callable, Optional

from ..turn_model import DeliveryFailed, OutgoingFile
from . import commands, fileops
from .sandbox import DEFAULT_BOUNDS, Bounds
from .workspace import ToolError, Workspace

READ_ONLY = frozenset({"Read", "LS", "Grep"})
# Calls no posture asks about: reading the workspace, and handing one of its files (or a spoken reply) to the
# person in the chat the turn answers, which tells them no more than a reply could (the owner's switches
# decide whether it may).
NEVER_ASKS = READ_ONLY | {"SendFile", "Speak"}


def _spec(name: str, description: str, properties: dict, required: list[str]) -> dict:
    return {"type": "function", "function": {"name": name, "description": description, "parameters": {
        "type": "object", "properties": properties, "required": required, "additionalProperties": False}}}


_TEXT = {"type": "string"}
SPECS = [
    _spec("Read", "Read a text file in your workspace. Lines come numbered; long files are read in parts "
                  "with offset and limit.",
          {"file_path": {**_TEXT, "description": "path relative to the workspace"},
           "offset": {"type": "integer", "description": "first line to read (1 is the first)"},
           "limit": {"type": "integer", "description": "how many lines to read"}}, ["file_path"]),
    _spec("LS", "List a folder of your workspace.",
          {"path": {**_TEXT, "description": "folder relative to the workspace; the workspace itself by default"}},
          []),
    _spec("Grep", "Search text in the files of your workspace with an extended regular expression (grep -E). "
                  "Answers file:line:text for each match.",
          {"pattern": {**_TEXT, "description": "extended regular expression"},
           "path": {**_TEXT, "description": "file or folder to search; the whole workspace by default"},
           "glob": {**_TEXT, "description": "only files whose name matches, e.g. *.py"},
           "ignore_case": {"type": "boolean"}}, ["pattern"]),
    _spec("Write", "Write a whole file in your workspace (created, or replaced if it exists), with the folders "
                   "above it.",
          {"file_path": {**_TEXT, "description": "path relative to the workspace"},
           "content": {**_TEXT, "description": "the file's complete new content"}}, ["file_path", "content"]),
    _spec("Edit", "Replace text in a file of your workspace. old_string must appear exactly once unless "
                  "replace_all is set.",
          {"file_path": _TEXT, "old_string": _TEXT, "new_string": _TEXT, "replace_all": {"type": "boolean"}},
          ["file_path", "old_string", "new_string"]),
    _spec("Bash", "Run a shell command (bash) with your workspace as the working folder. Only the workspace can "
                  "be written; the rest of the computer's files are out of reach, there is no network, and /tmp "
                  "is the command's own. Commands are stopped after their time limit.",
          {"command": _TEXT,
           "description": {**_TEXT, "description": "a few words on what the command does"},
           "timeout": {"type": "integer", "description": "time limit in milliseconds (at most 600000)"}},
          ["command"]),
]
NAMES = frozenset(spec["function"]["name"] for spec in SPECS)
# Offered only on a turn whose chat can take a file, when the agent may send files.
SEND_FILE = _spec("SendFile", "Send a file of your workspace (a chart, a spreadsheet, a document) to the person "
                              "in this chat, with a few words if you like. Pictures show as photos.",
                  {"file_path": {**_TEXT, "description": "path relative to the workspace"},
                   "caption": {**_TEXT, "description": "a short line shown with the file (optional)"}},
                  ["file_path"])
# Offered only in a chat that takes a voice note, when the agent's owner turned voice replies on and saved a key.
SPEAK = _spec("Speak", "Say something aloud: the person gets it as a voice note in this chat. Use it when they ask "
                       "to hear you or speak to you first; keep it short and write your reply as text as well.",
              {"text": {**_TEXT, "description": "what to say, as plain sentences"}}, ["text"])
# The most a bot may send: 50 MB, and pictures to show as photos up to 10 MB.
MAX_SEND_BYTES = 50 * 1024 * 1024
MAX_CAPTION = 1024


def clip_text(text: str, cap: int) -> str:
    """``text`` within ``cap`` characters, keeping its head and its tail (where a command's exit code
    and a tool's closing notes are) and saying how much of the middle was left out."""
    if len(text) <= cap:
        return text
    half = (cap - 80) // 2
    return f"{text[:half]}\n[… {len(text) - 2 * half:,} characters not shown …]\n{text[len(text) - half:]}"


def summary_of(name: str, args: dict) -> str:
    """One line saying what a call would do, for the permission question."""
    if name == "Bash":
        command = args.get("command")
        return command if isinstance(command, str) else ""
    value = args.get({"Grep": "pattern", "LS": "path"}.get(name, "file_path"))
    return f"{name} {value}" if isinstance(value, str) and value else name


class ToolBox:
    def __init__(self, workspace: Workspace, *, search_path: str, bounds: Bounds = DEFAULT_BOUNDS,
                 send_file: Optional[Callable[[OutgoingFile], Awaitable[str]]] = None,
                 speak: Optional[Callable[[str], Awaitable[str]]] = None):
        self.workspace = workspace
        self.search_path = search_path
        self.bounds = bounds
        # Where SendFile sends to and Speak speaks through; None when the turn may do neither.
        self.send_file = send_file
        self.speak = speak
        self.specs = SPECS + [s for s, given in ((SEND_FILE, send_file), (SPEAK, speak)) if given is not None]
        self.names = frozenset(spec["function"]["name"] for spec in self.specs)

    async def run(self, name: str, args: dict) -> str:
        ws = self.workspace
        if name == "Read":
            return await asyncio.to_thread(fileops.read_file, ws, args)
        if name == "LS":
            return await asyncio.to_thread(fileops.list_dir, ws, args)
        if name == "Write":
            return await asyncio.to_thread(fileops.write_file, ws, args)
        if name == "Edit":
            return await asyncio.to_thread(fileops.edit_file, ws, args)
        if name == "Grep":
            return await commands.search_text(ws, args, search_path=self.search_path, bounds=self.bounds)
        if name == "Bash":
            timeout = commands.timeout_of(args.get("timeout"))
            result = await commands.run_command(ws, args.get("command"), timeout=timeout, search_path=self.search_path,
                                                bounds=self.bounds)
            if result.timed_out or result.exit_code != 0:
                raise ToolError(result.text())
            return result.text()
        if name == "SendFile" and self.send_file is not None:
            return await self._send(args)
        if name == "Speak" and self.speak is not None:
            text = args.get("text")
            if not isinstance(text, str) or not text.strip():
                raise ToolError("say what to speak in text")
            try:
                return await self.speak(text.strip())
            except DeliveryFailed as e:
                raise ToolError(e.reason) from None
        raise ToolError(f"there is no tool named {name!r}")

    async def _send(self, args: dict) -> str:
        target = self.workspace.target(args.get("file_path"))
        caption = args.get("caption")
        if caption is not None and not isinstance(caption, str):
            raise ToolError("the caption must be text")
        data = await asyncio.to_thread(fileops.read_whole, self.workspace, target, MAX_SEND_BYTES,
                                       "more than the 50 MB a file sent to a chat may have")
        mime = mimetypes.guess_type(target.name)[0] or "application/octet-stream"
        try:
            return await self.send_file(OutgoingFile(target.name, data, mime, (caption or "").strip()[:MAX_CAPTION]))
        except DeliveryFailed as e:
            raise ToolError(e.reason) from None


__all__ = ["SPECS", "NAMES", "SEND_FILE", "SPEAK", "READ_ONLY", "NEVER_ASKS", "Bounds", "ToolBox", "ToolError", "Workspace", "clip_text", "summary_of"]
