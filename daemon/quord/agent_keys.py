"""An agent's keys for outside services, wherever its owner put them: a value in quor.yaml (a plain key,
or ``${VAR}`` from the agent's .env file or the daemon's environment) takes priority, as older set-ups
keep it there; then the agent's own secret, then the application's of the same name."""

from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Any, Mapping, Optional

from .storage import Storage

_REFERENCE = re.compile(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}")


def read_env_file(path: Path) -> dict[str, str]:
    """KEY=VALUE lines of a .env file (comments, "export " and surrounding quotes allowed); {} when unreadable."""
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError):
        return {}
    values: dict[str, str] = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#") or "=" not in line:
            continue
        key, _, value = line.partition("=")
        key = key.strip().removeprefix("export ").strip()
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
            value = value[1:-1]
        if key:
            values[key] = value
    return values


def yaml_value(config: Optional[dict], path: str) -> Any:
    """The value at a dotted path of quor.yaml, or None."""
    node: Any = config
    for part in path.split("."):
        node = node.get(part) if isinstance(node, dict) else None
    return node


def agent_key(storage: Storage, slug: str, config: Optional[dict], yaml_path: str, secret: str, *,
              environ: Optional[Mapping[str, str]] = None, dotenv: Optional[dict[str, str]] = None) -> Optional[str]:
    """The key at ``yaml_path`` in quor.yaml (references resolved), else the secret ``secret`` of the agent,
    else the application's; None when there is none."""
    environ = os.environ if environ is None else environ
    raw = yaml_value(config, yaml_path)
    if isinstance(raw, str) and raw.strip():
        dotenv = read_env_file(storage.agent_dir(slug) / ".env") if dotenv is None else dotenv
        value = _REFERENCE.sub(lambda m: dotenv.get(m.group(1)) or environ.get(m.group(1)) or "", raw).strip()
        if value:
            return value
    for scope in (slug, None):
        value = storage.get_secret(secret, agent=scope)
        if value and value.strip():
            return value.strip()
    return None
