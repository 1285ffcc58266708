"""An agent's tool rules ("Always allowed", "Never allowed"): which calls run without asking, which never run.

A rule names a tool, optionally with a pattern, the way Claude Code writes
them: ``WebFetch``, ``mcp__github__*`` (a ``*`` in the name matches any text),
``Bash(git *)`` (the command, ``*`` matching any text; ``git:*`` is the older
prefix form), ``Read(notes/**)`` or ``Edit(*.md)`` (a path in the workspace,
``**`` across folders, ``*`` within one; a pattern without a slash matches the
file's name in any folder). A ``Read`` rule covers every tool that reads files
(Read, LS, Grep), an ``Edit`` rule every tool that changes them (Edit, Write).

"Never allowed" wins over everything. A command made of several commands
(``a && b``, ``a | b``) is refused when any part is never allowed, and runs
without asking only when every part is always allowed; one that substitutes
commands (``$(...)``) is never allowed through by a rule.
"""

from __future__ import annotations

import os
import posixpath
import re
from dataclasses import dataclass
from functools import lru_cache
from typing import Optional

RULE_RE = re.compile(r"^(?P<name>[A-Za-z0-9_*.-]+)(?:\((?P<spec>.+)\))?$", re.DOTALL)
MAX_RULE = 500
# A rule for one tool stands for the tools of its kind.
TOOL_KINDS = {"Read": ("Read", "LS", "Grep", "Glob"), "Edit": ("Edit", "Write", "MultiEdit", "NotebookEdit")}
PATH_ARGUMENT = {"Read": "file_path", "Write": "file_path", "Edit": "file_path", "MultiEdit": "file_path",
                 "NotebookEdit": "notebook_path", "LS": "path", "Grep": "path", "Glob": "path"}
FOLDER_TOOLS = ("LS", "Grep", "Glob")
CONTENT_SEARCH = ("Grep", "Glob")
_SEPARATORS = ("&&", "||", ";", "|", "&", "\n")


def rule_problem(rule: object) -> Optional[str]:
    """Why ``rule`` is not a rule, or None."""
    if not isinstance(rule, str) or not rule.strip():
        return "a rule must be a tool name, optionally with a pattern in brackets"
    if len(rule) > MAX_RULE:
        return f"a rule may have at most {MAX_RULE} characters"
    if RULE_RE.match(rule.strip()) is None:
        return f"'{rule.strip()[:60]}' is not a tool name with an optional (pattern)"
    return None


@lru_cache(maxsize=512)
def _glob(pattern: str, *, across: bool) -> re.Pattern:
    """A glob as a regular expression: ``**`` any text, ``*`` any text (within one folder unless ``across``)."""
    out = []
    i = 0
    while i < len(pattern):
        if pattern.startswith("**", i):
            out.append(".*")
            i += 2
        elif pattern[i] == "*":
            out.append(".*" if across else "[^/]*")
            i += 1
        elif pattern[i] == "?" and not across:
            out.append("[^/]")
            i += 1
        else:
            out.append(re.escape(pattern[i]))
            i += 1
    return re.compile("".join(out), re.DOTALL)


def split_command(command: str) -> Optional[list[str]]:
    """The simple commands of a command line, split at ``&&``, ``||``, ``;``, ``|``, ``&`` and line ends
    outside quotes; None when it substitutes commands, which no rule can see into."""
    parts, current, quote, i = [], [], None, 0
    while i < len(command):
        c = command[i]
        if quote is None and (command.startswith("$(", i) or c == "`" or command.startswith("<(", i)
                              or command.startswith(">(", i)):
            return None
        if quote == "\"" and (command.startswith("$(", i) or c == "`"):
            return None
        if c == "\\" and quote != "'" and i + 1 < len(command):
            current.append(command[i:i + 2])
            i += 2
            continue
        if quote is None and c in "'\"":
            quote = c
        elif quote == c:
            quote = None
        elif quote is None:
            sep = next((s for s in _SEPARATORS if command.startswith(s, i)), None)
            if sep is not None:
                parts.append("".join(current))
                current = []
                i += len(sep)
                continue
        current.append(c)
        i += 1
    parts.append("".join(current))
    return [" ".join(p.split()) for p in parts if p.strip()]


def _command_matches(spec: str, command: str) -> bool:
    spec = " ".join(spec.split())
    if spec in ("*", ""):
        return True
    if spec.endswith(":*"):
        return command.startswith(spec[:-2])
    if _glob(spec, across=True).fullmatch(command):
        return True
    # "git *" also stands for a bare "git".
    return spec.endswith(" *") and command == spec[:-2]


def _relative(path: str, root: Optional[str]) -> str:
    """A tool's path as the rules see it: relative to the workspace when inside it."""
    path = path.strip() or "."
    if root and os.path.isabs(path):
        rel = posixpath.relpath(posixpath.normpath(path), posixpath.normpath(root))
        return "/" + path.lstrip("/") if rel.startswith("..") else posixpath.normpath(rel)
    return posixpath.normpath(path)


def _path_pattern(spec: str) -> str:
    if spec.startswith("//"):
        return spec[1:]  # an absolute path
    if spec.startswith("./"):
        return spec[2:]
    if spec.startswith("/"):
        return spec[1:]  # from the workspace
    return spec


def _path_matches(spec: str, path: str, *, folder: bool, searches: bool) -> bool:
    pattern = _path_pattern(spec.strip())
    if pattern in ("*", "**", ""):
        return True
    named = "/" not in pattern.rstrip("/")
    candidates = [path, posixpath.basename(path)] if named else [path]
    if any(_glob(pattern, across=False).fullmatch(c) for c in candidates):
        return True
    if folder:
        base = "" if path == "." else path.rstrip("/") + "/"
        if _glob(pattern, across=False).fullmatch(base):
            return True
        if searches:
            # A search reads every file under its folder: it touches the pattern's files when they can lie there.
            if named:
                return True
            fixed = re.split(r"[*?]", pattern, maxsplit=1)[0]
            return fixed.startswith(base) or base.startswith(fixed)
    return False


@dataclass(frozen=True)
class Rule:
    name: str
    spec: Optional[str]

    @classmethod
    def parse(cls, text: str) -> Optional["Rule"]:
        match = RULE_RE.match(text.strip())
        if match is None:
            return None
        spec = match.group("spec")
        return cls(match.group("name"), None if spec is None or spec.strip() == "*" else spec)

    def names(self, tool: str) -> bool:
        if "*" in self.name:
            return _glob(self.name, across=True).fullmatch(tool) is not None
        return tool == self.name or tool in TOOL_KINDS.get(self.name, ())

    def covers(self, tool: str, tool_input: dict, root: Optional[str], *, deny: bool) -> bool:
        """Whether this rule speaks for the call (``deny``: as a "Never allowed" rule)."""
        if not self.names(tool):
            return False
        if self.spec is None:
            return True
        if tool == "Bash":
            command = tool_input.get("command")
            parts = split_command(command) if isinstance(command, str) else None
            if parts is None:
                # Nothing can be said of a substituted command: a never-rule refuses it, an always-rule stays out.
                return deny and isinstance(command, str)
            matched = [_command_matches(self.spec, p) for p in parts]
            return any(matched) if deny else bool(parts) and all(matched)
        key = PATH_ARGUMENT.get(tool)
        if key is None:
            return False
        value = tool_input.get(key)
        path = _relative(value if isinstance(value, str) else ".", root)
        return _path_matches(self.spec, path, folder=tool in FOLDER_TOOLS, searches=deny and tool in CONTENT_SEARCH)


@dataclass(frozen=True)
class ToolRules:
    """``claude.allowed_tools`` ("Always allowed") and ``claude.disallowed_tools`` ("Never allowed")."""

    allowed: tuple[str, ...] = ()
    disallowed: tuple[str, ...] = ()

    def refuses(self, tool: str, tool_input: dict, root: Optional[str] = None) -> Optional[str]:
        """The "Never allowed" rule that refuses this call, if any."""
        for text in self.disallowed:
            rule = Rule.parse(text)
            if rule is not None and rule.covers(tool, tool_input, root, deny=True):
                return text
        return None

    def allows(self, tool: str, tool_input: dict, root: Optional[str] = None) -> bool:
        """Whether an "Always allowed" rule lets this call run without asking (a refusal wins over it)."""
        if self.refuses(tool, tool_input, root) is not None:
            return False
        if tool == "Bash":
            # Each part of a command line may be allowed by a rule of its own.
            command = tool_input.get("command")
            parts = split_command(command) if isinstance(command, str) else None
            if not parts:
                return False
            rules = [r for r in (Rule.parse(t) for t in self.allowed) if r is not None]
            return all(any(r.covers(tool, {"command": p}, root, deny=False) for r in rules) for p in parts)
        return any(rule is not None and rule.covers(tool, tool_input, root, deny=False)
                   for rule in (Rule.parse(t) for t in self.allowed))
