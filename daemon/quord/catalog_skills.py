"""Skills: the bundles that ship with the app, and what every skill is made of.

A skill is a folder holding SKILL.md (a front matter block with `name`,
`description` and `autoload`, then markdown) and any extra files.

- Bundles: <bundles root>/<bundle>/<skill>/SKILL.md, read-only. An agent turns
  them on and off in quor.yaml (`skills.enabled` / `skills.disabled`, qualified
  names "<bundle>:<skill>"); a skill marked `autoload` is on unless turned off.

Each agent's own skills, with their versions, are in catalog_own_skills.
"""

from __future__ import annotations

import logging
import os
import re
from pathlib import Path
from typing import Any, Optional

import yaml

from .http import NAME_RE, fail, get_settings

SKILL_FILE = "SKILL.md"
CUSTOM_BUNDLE = "custom"
MAX_FILE_BYTES = 512 * 1024
# Relative paths of a skill's extra files: plain names, at most four folders deep.
FILE_SEGMENT_RE = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9._-]{0,127}$")
LEARNING_MODES = ("ask", "auto", "off")

log = logging.getLogger("quord.skills")


def valid_skill_name(name: Any) -> bool:
    return isinstance(name, str) and bool(NAME_RE.match(name))


def check_relative_file(path: Any) -> str:
    if not isinstance(path, str) or not path or len(path) > 512:
        fail(422, "invalid file name")
    parts = path.split("/")
    if len(parts) > 5 or any(not FILE_SEGMENT_RE.match(p) or p in (".", "..") for p in parts):
        fail(422, "invalid file name: use a path inside the skill's folder")
    return path


def parse_front_matter(text: str) -> tuple[dict, str, Optional[str]]:
    """(front matter, body, problem) of a SKILL.md. A file that does not open with a "---" line has no
    front matter and no problem. A block that cannot be read counts as none, and the problem says why in
    words for the user: the skill is still listed and its file left exactly as it is."""
    if not text.startswith("---"):
        return {}, text, None
    lines = text.splitlines(keepends=True)
    if lines[0].strip() != "---":
        return {}, text, None
    for i in range(1, len(lines)):
        if lines[i].strip() != "---":
            continue
        body = "".join(lines[i + 1:])
        try:
            meta = yaml.safe_load("".join(lines[1:i]))
        except yaml.YAMLError as e:
            mark = getattr(e, "problem_mark", None)
            # The block starts on the file's second line.
            where = f" (line {mark.line + 2})" if mark is not None else ""
            return {}, body, (f"The front matter of SKILL.md isn't valid YAML{where}, "
                              "so its name and description can't be read.")
        if meta is None:
            return {}, body, None
        if not isinstance(meta, dict):
            return {}, body, ("The front matter of SKILL.md isn't a list of \"key: value\" lines, "
                              "so its name and description can't be read.")
        return meta, body, _wrong_types(meta)
    return {}, text, ("The front matter at the top of SKILL.md has no closing \"---\" line, "
                      "so its name and description can't be read.")


def _wrong_types(meta: dict) -> Optional[str]:
    """What in a readable front matter is of a kind that is ignored; a key left empty is simply absent."""
    wrong = [f"{key} is not text" for key in ("name", "description")
             if meta.get(key) is not None and not isinstance(meta[key], str)]
    if meta.get("autoload") is not None and not isinstance(meta["autoload"], (bool, str)):
        wrong.append("autoload is not true or false")
    if not wrong:
        return None
    return f"In the front matter of SKILL.md, {' and '.join(wrong)}, so {'it is' if len(wrong) == 1 else 'they are'} ignored."


def read_skill_text(path: Path) -> Optional[str]:
    try:
        if path.is_symlink() or not path.is_file() or path.stat().st_size > MAX_FILE_BYTES:
            return None
        return path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError):
        return None


def too_large(name: str) -> tuple[int, str]:
    return 413, f"{os.path.basename(name)} is too large to show here (over {MAX_FILE_BYTES // 1024} KB). Open it in an editor."


def not_text(name: str) -> tuple[int, str]:
    return 415, f"{os.path.basename(name)} is not a text file, so it can't be shown here."


def why_not_shown(path: Path) -> Optional[tuple[int, str]]:
    """(status, reason) for a skill file that exists but that no version or page can carry."""
    try:
        if path.is_symlink() or not path.is_file():
            return None
        if path.stat().st_size > MAX_FILE_BYTES:
            return too_large(path.name)
        path.read_text(encoding="utf-8")
    except UnicodeDecodeError:
        return not_text(path.name)
    except OSError as e:
        return 409, f"{path.name} can't be read: {e.strerror or e}"
    return None


def skill_meta(folder: Path) -> dict:
    return skill_meta_and_problem(folder)[0]


def skill_meta_and_problem(folder: Path) -> tuple[dict, Optional[str]]:
    meta, _body, problem = parse_front_matter(read_skill_text(folder / SKILL_FILE) or "")
    return meta, problem


def meta_str(meta: dict, key: str) -> Optional[str]:
    value = meta.get(key)
    return value.strip() if isinstance(value, str) and value.strip() else None


def meta_bool(meta: dict, key: str) -> bool:
    value = meta.get(key)
    if isinstance(value, str):
        return value.strip().lower() in ("true", "1", "yes", "on")
    return value is True


# -- bundles -----------------------------------------------------------------------

def _entries(folder: Path) -> list:
    """A folder's entries by name; an unreadable folder has none, and says so in the log: the
    skills it holds would otherwise vanish from the list without a word."""
    try:
        return sorted(os.scandir(folder), key=lambda e: e.name)
    except OSError as e:
        log.warning("skipped the skill bundles in %s: %s", folder, e.strerror or e)
        return []


def unreadable_bundles(root: Optional[Path]) -> Optional[str]:
    """Why the bundles root cannot be listed, or None when it can or when there is none. A root
    that is missing means no bundles ship; one that is there but cannot be listed (a file, no
    permission) is a broken install, refused at start rather than shown as an app without skills."""
    if root is None or not os.path.lexists(root):
        return None
    try:
        with os.scandir(root):
            return None
    except OSError as e:
        return f"Tamsel's skill bundles cannot be read: {root} ({e.strerror or e}). Reinstall Tamsel."


def bundles_root(app) -> Optional[Path]:
    root = get_settings(app).bundles_root
    return Path(root) if root else None


def list_bundles(app) -> list[dict]:
    """[{name, skills: [{name, description, autoload, source_path}]}] sorted by name."""
    root = bundles_root(app)
    if root is None or not os.path.lexists(root):
        return []
    bundles = []
    for bundle in _entries(root):
        if not bundle.is_dir() or not valid_skill_name(bundle.name) or bundle.name == CUSTOM_BUNDLE:
            continue
        skills = []
        for skill in _entries(Path(bundle.path)):
            folder = Path(skill.path)
            if not skill.is_dir() or not valid_skill_name(skill.name) or not (folder / SKILL_FILE).is_file():
                continue
            meta, problem = skill_meta_and_problem(folder)
            skills.append({
                "name": skill.name,
                "description": meta_str(meta, "description") or "",
                "autoload": meta_bool(meta, "autoload"),
                "source_path": str(folder / SKILL_FILE),
                "front_matter_error": problem,
            })
        if skills:
            bundles.append({"name": bundle.name, "skills": skills})
    return bundles


def bundle_skill_file(app, bundle: str, name: str) -> Optional[Path]:
    root = bundles_root(app)
    if root is None or not valid_skill_name(bundle) or not valid_skill_name(name):
        return None
    path = root / bundle / name / SKILL_FILE
    return path if path.is_file() and not path.is_symlink() else None


def skill_switches(config: dict) -> tuple[list[str], list[str]]:
    block = config.get("skills") if isinstance(config.get("skills"), dict) else {}
    enabled = [s for s in block.get("enabled", []) if isinstance(s, str)] if isinstance(block.get("enabled"), list) \
        else []
    disabled = [s for s in block.get("disabled", []) if isinstance(s, str)] \
        if isinstance(block.get("disabled"), list) else []
    return enabled, disabled


def is_active(config: dict, qualified: str, default: bool) -> bool:
    enabled, disabled = skill_switches(config)
    if qualified in disabled:
        return False
    if qualified in enabled:
        return True
    return default


def with_switch(config: dict, qualified: str, active: bool, default: bool) -> dict:
    """The configuration with one skill turned on or off; a choice equal to the default is not written."""
    enabled, disabled = skill_switches(config)
    enabled = [s for s in enabled if s != qualified]
    disabled = [s for s in disabled if s != qualified]
    if active and not default:
        enabled.append(qualified)
    elif not active and default:
        disabled.append(qualified)
    block = dict(config.get("skills")) if isinstance(config.get("skills"), dict) else {}
    block["enabled"], block["disabled"] = enabled, disabled
    for key in ("enabled", "disabled"):
        if not block[key]:
            del block[key]
    result = dict(config)
    if block:
        result["skills"] = block
    else:
        result.pop("skills", None)
    return result


def learning_mode(config: dict) -> str:
    block = config.get("learned_skills") if isinstance(config.get("learned_skills"), dict) else {}
    mode = block.get("mode")
    if mode == "manual":
        return "ask"
    return mode if mode in LEARNING_MODES else "ask"
