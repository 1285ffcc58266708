"""Skills: the bundles that ship with the app and each agent's own skills with their versions.

A skill is a folder holding SKILL.md (a front matter block with `name`,
`description` and `autoload`, then markdown) and any extra files.

- Bundles: <bundles root>/<bundle>/<skill>/SKILL.md, read-only. An agent turns
  them on and off in quor.yaml (`skills.enabled` / `skills.disabled`, qualified
  names "<bundle>:<skill>"); a skill marked `autoload` is on unless turned off.
- Own skills: <agent>/workspace/skills/<name>/, written by the agent, by the
  user, or by anything else. The daemon keeps a ledger (agent document
  "skills") with who made each version, and snapshots of the versions under
  <agent>/.quord/skill-versions/<name>/<n>/, so that a change made outside
  Tamsel is noticed and any kept version can be restored. Archived skills move
  to <agent>/.quord/skills-archive/<name>/.

The agent's skill tools go through ``agent_writes_skill``: depending on the
agent's `learned_skills.mode` a change is applied ("auto"), proposed for the
user's OK ("ask") or refused ("off"); a locked skill is never changed.
"""

from __future__ import annotations

import hashlib
import logging
import os
import re
import secrets
import shutil
import time
from pathlib import Path
from typing import Any, Optional

import yaml

from .http import NAME_RE, ApiFailure, fail, get_settings, get_storage
from .storage import StorageError, atomic_write_text
from .util import now_iso

SKILL_FILE = "SKILL.md"
CUSTOM_BUNDLE = "custom"
LEDGER_DOC = "skills"
KEPT_VERSIONS = 20
MAX_SKILL_FILES = 64
MAX_FILE_BYTES = 512 * 1024
# Relative paths of a skill's extra files: plain names, at most four folders deep.
FILE_SEGMENT_RE = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9._-]{0,127}$")
LEARNING_MODES = ("ask", "auto", "off")

log = logging.getLogger("quord.skills")


def _iso(ts: Any) -> Optional[str]:
    return now_iso(ts) if isinstance(ts, (int, float)) and not isinstance(ts, bool) else None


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


def _read_text(path: Path) -> Optional[str]:
    try:
        if path.is_symlink() or not path.is_file() or path.stat().st_size > MAX_FILE_BYTES:
            return None
        return path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError):
        return None


def why_not_shown(path: Path) -> Optional[tuple[int, str]]:
    """(status, reason) for a skill file that exists but that no version or page can carry."""
    try:
        if path.is_symlink() or not path.is_file():
            return None
        if path.stat().st_size > MAX_FILE_BYTES:
            return 413, f"{path.name} is too large to show here (over {MAX_FILE_BYTES // 1024} KB). Open it in an editor."
        path.read_text(encoding="utf-8")
    except UnicodeDecodeError:
        return 415, f"{path.name} is not a text file, so it can't be shown here."
    except OSError as e:
        return 409, f"{path.name} can't be read: {e.strerror or e}"
    return None


def _meta(folder: Path) -> dict:
    return _meta_and_problem(folder)[0]


def _meta_and_problem(folder: Path) -> tuple[dict, Optional[str]]:
    meta, _body, problem = parse_front_matter(_read_text(folder / SKILL_FILE) or "")
    return meta, problem


def _meta_str(meta: dict, key: str) -> Optional[str]:
    value = meta.get(key)
    return value.strip() if isinstance(value, str) and value.strip() else None


def _meta_bool(meta: dict, key: str) -> bool:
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
            meta, problem = _meta_and_problem(folder)
            skills.append({
                "name": skill.name,
                "description": _meta_str(meta, "description") or "",
                "autoload": _meta_bool(meta, "autoload"),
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


# -- own skills ----------------------------------------------------------------------

class OwnSkills:
    """One agent's own skills: the folders, the ledger and the kept versions."""

    def __init__(self, app, slug: str):
        self.app = app
        self.slug = slug
        self.storage = get_storage(app)
        self.agent_dir = self.storage.agent_dir(slug)
        self.root = self.agent_dir / "workspace" / "skills"
        self.archive_root = self.agent_dir / ".quord" / "skills-archive"
        self.versions_root = self.agent_dir / ".quord" / "skill-versions"
        ledger = self.storage.read_agent_doc(slug, LEDGER_DOC, {})
        self.ledger: dict[str, dict] = ledger if isinstance(ledger, dict) else {}
        self.dirty = False

    # -- files ------------------------------------------------------------------

    def folder(self, name: str) -> Path:
        return self.storage.child(self.root, name)

    def names(self) -> list[str]:
        try:
            entries = list(os.scandir(self.root))
        except OSError:
            return []
        return sorted(e.name for e in entries
                      if e.is_dir(follow_symlinks=False) and valid_skill_name(e.name)
                      and (Path(e.path) / SKILL_FILE).is_file())

    def archived_names(self) -> list[str]:
        try:
            entries = list(os.scandir(self.archive_root))
        except OSError:
            return []
        return sorted(e.name for e in entries if e.is_dir(follow_symlinks=False) and valid_skill_name(e.name))

    @staticmethod
    def read_files(folder: Path) -> dict[str, str]:
        """Relative path -> text of every readable text file in a skill folder."""
        files: dict[str, str] = {}
        for base, dirs, names in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if FILE_SEGMENT_RE.match(d))
            for name in sorted(names):
                if not FILE_SEGMENT_RE.match(name):
                    continue
                path = Path(base) / name
                rel = path.relative_to(folder).as_posix()
                if rel.count("/") > 4:
                    continue
                text = _read_text(path)
                if text is not None:
                    files[rel] = text
                if len(files) >= MAX_SKILL_FILES:
                    return files
        return files

    @staticmethod
    def digest(files: dict[str, str]) -> str:
        h = hashlib.sha256()
        for rel in sorted(files):
            h.update(rel.encode("utf-8") + b"\0" + files[rel].encode("utf-8") + b"\0")
        return h.hexdigest()

    @staticmethod
    def write_files(folder: Path, files: dict[str, str]) -> None:
        """Makes the folder hold exactly these files among those a version carries; nothing changes if one
        can't be. Files a version cannot hold (too large, not text, oddly named) are the user's and stay."""
        folder.mkdir(parents=True, exist_ok=True)
        carried = set(OwnSkills.read_files(folder))
        root = os.path.realpath(folder)
        for rel in files:
            # A folder swapped for a link since the version was taken must not lead a write elsewhere.
            parent = os.path.realpath((folder / rel).parent)
            if parent != root and not parent.startswith(root + os.sep):
                raise StorageError(f"{rel} points outside the skill's folder", 409)
        for base, _dirs, names in os.walk(folder, topdown=False):
            for name in names:
                rel = (Path(base) / name).relative_to(folder).as_posix()
                if rel in carried and rel not in files:
                    (Path(base) / name).unlink()
            if Path(base) != folder and not os.listdir(base):
                os.rmdir(base)
        for rel, text in files.items():
            target = folder / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            atomic_write_text(target, text)

    # -- ledger ------------------------------------------------------------------

    def entry(self, name: str) -> Optional[dict]:
        entry = self.ledger.get(name)
        return entry if isinstance(entry, dict) else None

    def save(self) -> None:
        if self.dirty:
            self.storage.write_agent_doc(self.slug, LEDGER_DOC, self.ledger)
            self.dirty = False

    def add_version(self, name: str, files: dict[str, str], by: str, reason: str) -> dict:
        entry = self.ledger.setdefault(name, {"provenance": "outside", "locked": False, "versions": []})
        versions = entry.setdefault("versions", [])
        n = (versions[-1]["n"] + 1) if versions else 1
        version = {"n": n, "at": time.time(), "by": by, "reason": reason, "kept": True, "hash": self.digest(files)}
        versions.append(version)
        snapshot = self.storage.child(self.versions_root, name, str(n))
        self.write_files(snapshot, files)
        kept = [v for v in versions if v.get("kept")]
        for old in kept[:-KEPT_VERSIONS]:
            old["kept"] = False
            shutil.rmtree(self.storage.child(self.versions_root, name, str(old["n"])), ignore_errors=True)
        self.dirty = True
        return version

    def version_files(self, name: str, n: int) -> Optional[dict[str, str]]:
        entry = self.entry(name) or {}
        if not any(v.get("n") == n and v.get("kept") for v in entry.get("versions", [])):
            return None
        return self.read_files(self.storage.child(self.versions_root, name, str(n)))

    def sync(self, name: str) -> Optional[dict]:
        """Notices skills added or changed outside Tamsel; returns the ledger entry."""
        folder = self.folder(name)
        if not (folder / SKILL_FILE).is_file():
            return self.entry(name)
        files = self.read_files(folder)
        digest = self.digest(files)
        entry = self.entry(name)
        if entry is None or not entry.get("versions"):
            self.ledger[name] = {"provenance": "outside", "locked": False, "versions": [], "uses": 0,
                                 "sessions": [], "last_used_at": None}
            self.add_version(name, files, "outside", "Added outside Tamsel")
            return self.ledger[name]
        if entry["versions"][-1].get("hash") != digest:
            self.add_version(name, files, "outside", "Changed outside Tamsel")
            if entry.get("locked"):
                entry["changed_while_locked"] = True
            else:
                entry["changed_outside"] = True
            self.dirty = True
        return entry

    # -- records for the interface --------------------------------------------

    def names_with_proposals(self) -> list[str]:
        """Skills the agent proposed that do not exist yet."""
        return sorted(n for n, e in self.ledger.items()
                      if valid_skill_name(n) and isinstance(e, dict) and isinstance(e.get("pending"), dict)
                      and not e.get("archived") and not (self.folder(n) / SKILL_FILE).is_file())

    def record(self, name: str, config: dict, bundle_names: dict[str, str]) -> dict:
        entry = self.sync(name) or {}
        folder = self.folder(name)
        files = self.read_files(folder) if folder.is_dir() else {}
        pending = entry.get("pending") if isinstance(entry.get("pending"), dict) else None
        if not files and pending is not None:
            files = {k: v for k, v in pending.get("files", {}).items() if isinstance(v, str)}
        meta, _body, problem = parse_front_matter(files.get(SKILL_FILE, ""))
        in_file = _meta_str(meta, "name")
        active = is_active(config, f"{CUSTOM_BUNDLE}:{name}", True)
        paused = bool(entry.get("changed_outside") or entry.get("changed_while_locked"))
        legacy = self.agent_dir / "skills" / name
        versions = entry.get("versions", [])
        return {
            "name": name,
            "description": _meta_str(meta, "description") or "",
            "status": "off" if not active else ("paused" if paused else "active"),
            "active": active,
            "provenance": entry.get("provenance", "outside"),
            "locked": bool(entry.get("locked")),
            "pending": self.public_pending(name, pending),
            "overrides": bundle_names.get(name),
            "n": versions[-1]["n"] if versions else None,
            "uses": int(entry.get("uses") or 0),
            "sessions": len(entry.get("sessions") or []),
            "last_used_at": _iso(entry.get("last_used_at")),
            "files": sorted(f for f in files if f != SKILL_FILE),
            "name_mismatch": in_file if in_file is not None and in_file != name else None,
            "shadowed_legacy": [name] if (legacy / SKILL_FILE).is_file() else [],
            "changed_while_locked": bool(entry.get("changed_while_locked")),
            "changed_outside": bool(entry.get("changed_outside")),
            "source_path": str(folder / SKILL_FILE),
            "front_matter_error": problem,
        }

    def public_pending(self, name: str, pending: Optional[dict]) -> Optional[dict]:
        if pending is None:
            return None
        entry = self.entry(name) or {}
        versions = entry.get("versions", [])
        current = versions[-1].get("hash") if versions else None
        return {
            "id": pending.get("id"),
            "kind": pending.get("kind"),
            "files_changed": list(pending.get("files", {}).keys()),
            "stale": pending.get("base_hash") != current,
            "reason": pending.get("reason"),
            "created_at": _iso(pending.get("created_at")),
        }

    def history(self, name: str) -> dict:
        entry = self.sync(name) or {}
        versions = entry.get("versions", [])
        return {
            "name": name,
            "current": versions[-1]["n"] if versions else None,
            "history": [{"n": v["n"], "at": _iso(v.get("at")), "by": v.get("by"), "reason": v.get("reason"),
                         "kept": bool(v.get("kept"))} for v in reversed(versions)],
        }

    # -- changes -------------------------------------------------------------------

    def apply(self, name: str, files: dict[str, str], by: str, reason: str) -> dict:
        folder = self.folder(name)
        current = self.read_files(folder) if folder.exists() else {}
        merged = {**current, **files}
        self.write_files(folder, merged)
        return self.add_version(name, merged, by, reason)

    def restore(self, name: str, n: int) -> dict:
        files = self.version_files(name, n)
        if files is None:
            fail(404, f"version {n} of {name} is not kept any more")
        self.write_files(self.folder(name), files)
        version = self.add_version(name, files, "owner", f"Restored version {n}")
        entry = self.ledger[name]
        entry.pop("changed_outside", None)
        entry.pop("changed_while_locked", None)
        return version


def agent_writes_skill(app, slug: str, name: str, files: dict[str, str], reason: str,
                       mode: Optional[str] = None) -> dict:
    """What happens when the agent's skill tools write a skill: applied, proposed or refused.

    Returns {"outcome": "applied" | "proposed" | "refused", "detail", "proposal_id"?}.
    """
    if not valid_skill_name(name):
        return {"outcome": "refused", "detail": "invalid skill name"}
    if not files or SKILL_FILE not in files and not (get_storage(app).agent_dir(slug) / "workspace" / "skills"
                                                      / name / SKILL_FILE).is_file():
        return {"outcome": "refused", "detail": "a new skill needs a SKILL.md"}
    for rel, text in files.items():
        try:
            check_relative_file(rel)
        except ApiFailure as e:
            return {"outcome": "refused", "detail": f"{rel!r}: {e.detail}"}
        if not isinstance(text, str) or len(text.encode("utf-8")) > MAX_FILE_BYTES:
            return {"outcome": "refused", "detail": f"{rel} is too large"}
    if mode is None:
        config, _ = get_storage(app).read_config(slug)
        mode = learning_mode(config or {})
    if mode == "off":
        return {"outcome": "refused", "detail": "the owner doesn't let this agent write skills"}
    own = OwnSkills(app, slug)
    entry = own.sync(name) if (own.folder(name) / SKILL_FILE).is_file() else None
    if entry is not None and entry.get("locked"):
        return {"outcome": "refused", "detail": f"{name} is locked"}
    if mode == "auto":
        own.apply(name, files, "agent", reason)
        own.ledger[name].setdefault("provenance", "agent")
        if entry is None:
            own.ledger[name]["provenance"] = "agent"
        own.save()
        return {"outcome": "applied", "detail": None}
    versions = (entry or {}).get("versions", [])
    proposal = {"id": secrets.token_hex(8), "kind": "patch" if entry is not None else "new",
                "files": dict(files), "reason": reason, "created_at": time.time(),
                "base_hash": versions[-1].get("hash") if versions else None}
    if entry is None:
        # A new skill waits in the ledger alone until the owner approves it.
        own.ledger[name] = {"provenance": "agent", "locked": False, "versions": [], "pending": proposal,
                            "uses": 0, "sessions": [], "last_used_at": None}
    else:
        entry["pending"] = proposal
    own.dirty = True
    own.save()
    return {"outcome": "proposed", "detail": None, "proposal_id": proposal["id"]}


