"""One tool call a model asked for, from its ToolCall frame to its ToolResult frame.

The call is shown first, then the agent's tool rules and posture decide
(through the turn's host, which asks the person when they say so), then the
tool runs in the workspace. Whatever happens, the model gets a text back, and the chat a
ToolResult.
"""

from __future__ import annotations

import json
from typing import Optional

from ..agentconfig import permission_mode_of, tool_rules_of, tool_verdict
from ..tools import NEVER_ASKS, ToolBox, ToolError, clip_text, summary_of
from ..turns import Turn

MAX_RESULT_CHARS = 30_000


def parse_arguments(raw: str) -> tuple[Optional[dict], Optional[str]]:
    """The call's arguments as an object, or the reason they cannot be used."""
    if not raw.strip():
        return {}, None
    try:
        value = json.loads(raw)
    except ValueError:
        return None, "the arguments were not valid JSON"
    if not isinstance(value, dict):
        return None, "the arguments must be a JSON object"
    return value, None


def _root(turn: Turn) -> Optional[str]:
    return turn.workspace.real_root if turn.workspace is not None else None


def denial_text(turn: Turn, name: str, args: dict) -> str:
    rule = tool_rules_of(turn.config).refuses(name, args, _root(turn))
    if rule is not None:
        return (f"Not allowed: this agent's tool rules never allow this call ({rule}). "
                "Don't try it again; carry on without it, or tell the person what you needed.")
    if turn.options.may_write and tool_verdict(permission_mode_of(turn.config), name) != "deny":
        return (f"Not allowed: in this work you may change only {', '.join(turn.options.may_write)}, so {name} "
                "is refused.")
    if tool_verdict(permission_mode_of(turn.config), name) == "deny":
        return (f"Not allowed: this agent is in Plan mode (read only), so {name} is refused. "
                "Propose the change instead.")
    return f"The user denied this {name} call. Don't try it again unless they ask; carry on without it."


async def run_tool_call(turn: Turn, box: ToolBox, name: str, raw_arguments: str) -> str:
    """Runs one call the model made; the text the model gets back."""
    args, problem = parse_arguments(raw_arguments)
    shown = args if args is not None else {"arguments": raw_arguments[:2000]}
    tool_use_id = await turn.tool_call(name, shown)
    if problem is None and name not in box.names:
        problem = f"there is no tool named {name!r}; the tools are {', '.join(sorted(box.names))}"
    if problem is not None:
        await turn.tool_result(tool_use_id, is_error=True, output=problem)
        return f"Error: {problem}"
    assert args is not None
    # Reading (and sending a file to the chat) never asks, unless a "Never allowed" rule speaks for the call:
    # the host refuses it then.
    if name not in NEVER_ASKS or tool_rules_of(turn.config).refuses(name, args, _root(turn)) is not None:
        allowed = await turn.ask_permission(tool_use_id, name, args, summary_of(name, args))
        if not allowed:
            text = denial_text(turn, name, args)
            await turn.tool_result(tool_use_id, is_error=True, output=text)
            return text
    try:
        output = await box.run(name, args)
    except ToolError as e:
        text = str(e)
        await turn.tool_result(tool_use_id, is_error=True, output=text)
        return clip_text(f"Error: {text}", MAX_RESULT_CHARS)
    await turn.tool_result(tool_use_id, output=output)
    return clip_text(output, MAX_RESULT_CHARS)
