"""An agent's configuration document (quor.yaml): defaults, reading helpers and checks."""

from __future__ import annotations

import copy
import math
from typing import Any, Optional

from .telegram_config import RESTART_KEYS as TELEGRAM_RESTART_KEYS
from .tool_rules import ToolRules, rule_problem

ENGINES = ("claude", "codex", "gemini", "openrouter", "demo")
PERMISSION_MODES = ("plan", "default", "acceptEdits", "bypassPermissions", "auto", "dontAsk")
BUSY_MODES = ("steer", "interrupt", "queue")
EFFORTS = ("low", "medium", "high", "xhigh", "max")
LIMIT_FALLBACK_MODES = ("off", "ask", "auto")
PERSONA_AXES = ("warmth", "edge", "register", "verbosity", "deference", "drive")

# Tools that change files or run code: the "default" posture asks before them,
# "acceptEdits" lets the editing ones through, "plan" refuses all of them.
EDIT_TOOLS = {"Edit", "MultiEdit", "Write", "NotebookEdit"}
MUTATING_TOOLS = EDIT_TOOLS | {"Bash"}

# Top-level members whose values the daemon itself relies on, and the type each must have.
_TYPED_FIELDS: dict[str, tuple[type, ...]] = {
    "name": (str,),
    "emoji": (str,),
    "enabled": (bool,),
    "hidden": (bool,),
    "engine": (str,),
    "permission_mode": (str,),
    "identity": (str,),
    "busy_mode": (dict,),
    "main_human": (dict,),
    "claude": (dict,),
    "codex": (dict,),
    "gemini": (dict,),
    "openrouter": (dict,),
    "openai": (dict,),
    "prompt_sections": (dict,),
    "persona_axes": (dict,),
}


def humanise_slug(slug: str) -> str:
    return " ".join(w[:1].upper() + w[1:] for w in slug.replace("-", " ").replace("_", " ").split())


def new_config(slug: str, *, name: Optional[str], emoji: Optional[str], identity: Optional[str],
               persona_axes: Optional[dict], voice_samples: Optional[str], register_anchor: Optional[str],
               engine: Optional[str]) -> dict:
    config: dict[str, Any] = {
        "name": name or humanise_slug(slug),
        "emoji": emoji or "🤖",
        "enabled": True,
        "hidden": False,
        "engine": engine or "claude",
        "permission_mode": "default",
        "busy_mode": {"desktop": "steer"},
    }
    if identity:
        config["identity"] = identity
    if persona_axes:
        config["persona_axes"] = dict(persona_axes)
    if voice_samples:
        config["voice_samples"] = voice_samples
    if register_anchor:
        config["register_anchor"] = register_anchor
    return config


def new_soul(name: str, identity: Optional[str]) -> str:
    seed = identity.strip() if identity else "A helpful assistant who keeps things clear and kind."
    return (
        f"# {name}\n\n"
        f"<identity>\n{seed}\n</identity>\n\n"
        "<hatching>\n"
        "This is a new agent. In the first conversations, learn what the user cares about and how they like\n"
        "to work, then rewrite this file in your own words. When you know who you are, delete this section.\n"
        "</hatching>\n"
    )


def config_errors(config: Optional[dict], read_error: Optional[str] = None) -> list[dict]:
    """Problems in a configuration: [{field, reason, effect, blocks_start}]."""
    if config is None:
        return [{
            "field": "quor.yaml",
            "reason": read_error or "the file cannot be read",
            "effect": "the agent cannot start until the file is fixed",
            "blocks_start": True,
        }]
    errors: list[dict] = []
    for key, types in _TYPED_FIELDS.items():
        if key in config and config[key] is not None and not isinstance(config[key], types):
            kind = {"str": "text", "bool": "true or false", "dict": "a block of settings"}[types[0].__name__]
            errors.append({
                "field": key,
                "reason": f"must be {kind}",
                "effect": "the agent cannot start with this value",
                "blocks_start": key in ("engine", "permission_mode", "claude", "openrouter", "codex", "gemini",
                                        "openai", "busy_mode"),
            })
    engine = config.get("engine")
    if isinstance(engine, str) and engine not in ENGINES:
        errors.append({"field": "engine", "reason": f"'{engine}' is not a known runtime",
                       "effect": "the agent cannot start", "blocks_start": True})
    mode = config.get("permission_mode")
    if isinstance(mode, str) and mode not in PERMISSION_MODES:
        errors.append({"field": "permission_mode", "reason": f"'{mode}' is not a permission mode",
                       "effect": "the agent cannot start", "blocks_start": True})
    busy = config.get("busy_mode")
    if isinstance(busy, dict) and "desktop" in busy and busy["desktop"] not in BUSY_MODES:
        errors.append({"field": "busy_mode.desktop", "reason": "must be steer, interrupt or queue",
                       "effect": "messages sent during a turn are steered", "blocks_start": False})
    claude = config.get("claude")
    if isinstance(claude, dict):
        effort = claude.get("effort")
        if effort is not None and effort not in EFFORTS:
            errors.append({"field": "claude.effort", "reason": "must be low, medium, high, xhigh or max",
                           "effect": "the agent cannot start", "blocks_start": True})
        cap = claude.get("max_budget_usd")
        if cap is not None and (isinstance(cap, bool) or not isinstance(cap, (int, float)) or cap <= 0):
            errors.append({"field": "claude.max_budget_usd", "reason": "must be an amount above 0",
                           "effect": "the agent cannot start", "blocks_start": True})
        for key, blocks in (("allowed_tools", False), ("disallowed_tools", True)):
            problem = _rules_problem(claude.get(key))
            if problem is not None:
                # A "Never allowed" rule that cannot be read would let through what the person refused.
                errors.append({"field": f"claude.{key}", "reason": problem,
                               "effect": "the agent cannot start" if blocks else "these rules are ignored",
                               "blocks_start": blocks})
        fallback = claude.get("limit_fallback_mode")
        if fallback is not None and fallback not in LIMIT_FALLBACK_MODES:
            errors.append({"field": "claude.limit_fallback_mode", "reason": "must be off, ask or auto",
                           "effect": "the plan-limit fallback stays off", "blocks_start": False})
    openai = config.get("openai")
    if isinstance(openai, dict):
        base = openai.get("base_url")
        if base is not None and (not isinstance(base, str) or not base.startswith(("http://", "https://"))):
            errors.append({"field": "openai.base_url", "reason": "must be an http or https address",
                           "effect": "the agent cannot start", "blocks_start": True})
    return errors


def _rules_problem(rules: object) -> Optional[str]:
    if rules is None:
        return None
    if not isinstance(rules, list):
        return "must be a list of rules"
    return next((p for p in map(rule_problem, rules) if p is not None), None)


def _amount(value: object) -> Optional[float]:
    """A spending cap in US dollars: a number above 0, or a text that reads as one; None otherwise."""
    if isinstance(value, str):
        try:
            value = float(value.strip().lstrip("$").strip())
        except ValueError:
            return None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value <= 0:
        return None
    return float(value)


def blocking_fields(errors: list[dict]) -> list[str]:
    return [e["field"] for e in errors if e.get("blocks_start")]


def deep_merge(base: dict, patch: dict) -> dict:
    """``base`` with ``patch`` merged in: objects merge key by key, a null removes the key."""
    result = copy.deepcopy(base)
    for key, value in patch.items():
        if value is None:
            result.pop(key, None)
        elif isinstance(value, dict) and isinstance(result.get(key), dict):
            result[key] = deep_merge(result[key], value)
        else:
            result[key] = copy.deepcopy(value)
    return result


def remove_path(config: dict, dotted: str) -> None:
    parts = dotted.split(".")
    node: Any = config
    for part in parts[:-1]:
        if not isinstance(node, dict) or not isinstance(node.get(part), dict):
            return
        node = node[part]
    if isinstance(node, dict):
        node.pop(parts[-1], None)


def changed_keys(before: dict, after: dict, prefix: str = "") -> list[str]:
    """Dotted paths whose values differ (descending into objects on both sides)."""
    changes: list[str] = []
    for key in sorted(set(before) | set(after), key=str):
        path = f"{prefix}{key}"
        a, b = before.get(key), after.get(key)
        if key not in before and isinstance(b, dict) and b:
            a = {}
        if key not in after and isinstance(a, dict) and a:
            b = {}
        if isinstance(a, dict) and isinstance(b, dict):
            changes.extend(changed_keys(a, b, path + "."))
        elif a != b or (key in before) != (key in after):
            changes.append(path)
    return changes


def needs_restart(change: str) -> bool:
    """Whether a changed setting (a dotted path) is read only when the agent starts."""
    return change.split(".")[0] == "engine" or change in TELEGRAM_RESTART_KEYS


def display_name(config: Optional[dict], slug: str) -> str:
    if config and isinstance(config.get("name"), str) and config["name"].strip():
        return config["name"].strip()
    return humanise_slug(slug)


def engine_of(config: Optional[dict]) -> str:
    engine = (config or {}).get("engine")
    return engine if isinstance(engine, str) and engine else "claude"


def permission_mode_of(config: Optional[dict]) -> str:
    mode = (config or {}).get("permission_mode")
    return mode if isinstance(mode, str) and mode else "default"


def tool_verdict(mode: str, tool_name: str) -> str:
    """What a permission posture decides for a tool call before anyone is asked: "allow", "deny" or "ask".

    Full permissions ("bypassPermissions", and "auto" / "dontAsk" as the daemon may
    call it) never ask; "acceptEdits" lets file edits through; "plan" refuses edits
    and commands. Everything else is asked.
    """
    if mode in ("bypassPermissions", "auto", "dontAsk"):
        return "allow"
    if mode == "acceptEdits" and tool_name in EDIT_TOOLS:
        return "allow"
    if mode == "plan" and tool_name in MUTATING_TOOLS:
        return "deny"
    return "ask"


def tool_rules_of(config: Optional[dict]) -> ToolRules:
    """``claude.allowed_tools`` and ``claude.disallowed_tools``: what always runs and what never does."""
    claude = (config or {}).get("claude")
    claude = claude if isinstance(claude, dict) else {}

    def rules(key: str) -> tuple[str, ...]:
        value = claude.get(key)
        if not isinstance(value, list):
            return ()
        return tuple(dict.fromkeys(r.strip() for r in value if rule_problem(r) is None))

    return ToolRules(allowed=rules("allowed_tools"), disallowed=rules("disallowed_tools"))


def call_verdict(config: Optional[dict], tool_name: str, tool_input: dict, root: Optional[str] = None) -> str:
    """What the agent's tool rules and posture decide for one call before anyone is asked:
    "allow", "deny" or "ask". A "Never allowed" rule wins over everything, Plan mode's refusals
    over "Always allowed"."""
    rules = tool_rules_of(config)
    if rules.refuses(tool_name, tool_input, root) is not None:
        return "deny"
    posture = tool_verdict(permission_mode_of(config), tool_name)
    if posture == "deny":
        return "deny"
    if rules.allows(tool_name, tool_input, root):
        return "allow"
    return posture


def spending_cap_of(config: Optional[dict]) -> Optional[float]:
    """``claude.max_budget_usd``: the most one reply may cost, in US dollars; None for no cap. (A turn the
    daemon starts on the agent's behalf may carry a cap of its own: ``TurnOptions.budget_usd``.)"""
    block = (config or {}).get("claude")
    value = block.get("max_budget_usd") if isinstance(block, dict) else None
    return None if value is None else _amount(value)


def model_of(config: Optional[dict]) -> Optional[str]:
    """The model the agent's own runtime block names, if any."""
    config = config or {}
    block = config.get(engine_of(config))
    if isinstance(block, dict) and isinstance(block.get("model"), str) and block["model"]:
        return block["model"]
    return None


def sends_files(config: Optional[dict]) -> bool:
    """``outbound_files.enabled`` (on unless turned off): the agent may send files of its workspace to a chat."""
    block = (config or {}).get("outbound_files")
    return truthy(block.get("enabled") if isinstance(block, dict) else None, True)


def truthy(value: Any, default: bool) -> bool:
    """A switch of quor.yaml: a boolean, or a text where "true", "1", "yes" and "on" (any case) are true."""
    if value is None:
        return default
    if isinstance(value, str):
        return value.strip().lower() in ("true", "1", "yes", "on")
    if isinstance(value, (int, float)):
        return value != 0
    return value is True


def number(value: Any) -> Optional[float]:
    """A number of quor.yaml: a finite number, also written as text; None otherwise (a yes or no included)."""
    if isinstance(value, bool):
        return None
    if isinstance(value, str):
        try:
            value = float(value.strip())
        except ValueError:
            return None
    if isinstance(value, (int, float)) and math.isfinite(value):
        return float(value)
    return None
