"""The tools an agent's model may call through function calling, all inside the agent's workspace.

Names and argument shapes follow the tools the interface already draws
(Read, LS, Grep, Write, Edit, Bash with file_path, path, pattern and command),
so a call renders with its usual brief. ``ToolBox.run`` returns the text the
model gets back or raises ``ToolError``.
"""

from __future__ import annotations

import asyncio
from . import commands, fileops
from .sandbox import DEFAULT_BOUNDS, Bounds
from .workspace import ToolError, Workspace

READ_ONLY = frozenset({"Read", "LS", "Grep"})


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
    def __init__(self, workspace: Workspace, *, search_path: str, bounds: Bounds = DEFAULT_BOUNDS):
        self.workspace = workspace
        self.search_path = search_path
        self.bounds = bounds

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
        raise ToolError(f"there is no tool named {name!r}")


__all__ = ["SPECS", "NAMES", "READ_ONLY", "Bounds", "ToolBox", "ToolError", "Workspace", "clip_text", "summary_of"]
