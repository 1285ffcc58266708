"""Each agent's own skills: <agent>/workspace/skills/<name>/, written by the
agent, by the user, or by anything else.

The daemon keeps a ledger (agent document "skills") with who made each version,
and snapshots of the versions under <agent>/.quord/skill-versions/<name>/<n>/,
so that a change made outside Tamsel is noticed and any kept version can be
restored. Archived skills move to <agent>/.quord/skills-archive/<name>/.

The agent's skill tools go through ``agent_writes_skill``: depending on the
agent's `learned_skills.mode` a change is applied ("auto"), proposed for the
user's OK ("ask") or refused ("off"); a locked skill is never changed.

The skills folder lies in the agent's workspace, and the kept versions are
copies of what the agent wrote: every file operation here goes through a
``Tree``, which never follows a link (one in the way is refused by name).
"""

from __future__ import annotations

import hashlib
import secrets
import time
from typing import Any, Optional

from .beneath import StorageError, Tree
from .catalog_skills import (CUSTOM_BUNDLE, FILE_SEGMENT_RE, MAX_FILE_BYTES, SKILL_FILE, check_relative_file,
                             is_active, learning_mode, meta_str, not_text, parse_front_matter, too_large,
                             valid_skill_name)
from .http import ApiFailure, fail, get_storage
from .util import now_iso

LEDGER_DOC = "skills"
KEPT_VERSIONS = 20
MAX_SKILL_FILES = 64


def stamp_iso(ts: Any) -> Optional[str]:
    return now_iso(ts) if isinstance(ts, (int, float)) and not isinstance(ts, bool) else None


def read_files(tree: Tree, folder: str) -> dict[str, str]:
    """Relative path -> text of every readable text file in a skill folder (links are never read)."""
    files: dict[str, str] = {}
    for path, kind in tree.walk_files(folder):
        rel = path[len(folder) + 1:]
        if kind != "file" or not all(FILE_SEGMENT_RE.match(p) for p in rel.split("/")):
            continue
        data = tree.read_bytes(path, MAX_FILE_BYTES)
        try:
            text = data.decode("utf-8") if data is not None else None
        except UnicodeDecodeError:
            text = None
        if text is not None:
            files[rel] = text
        if len(files) >= MAX_SKILL_FILES:
            break
    return files


def write_files(tree: Tree, folder: str, files: dict[str, str]) -> None:
    """Makes the folder hold exactly these files among those a version carries; nothing changes if one
    can't be written (a link on its way is refused by name). Files a version cannot hold (too large, not
    text, oddly named) are the user's and stay."""
    for rel in files:
        parts = rel.split("/")
        for i in range(len(parts)):
            kind = tree.kind("/".join([folder, *parts[:i + 1]]))
            expected = "file" if i == len(parts) - 1 else "folder"
            if kind == "link" or kind not in (None, expected):
                raise StorageError(f"{tree.shown}/{folder}/{'/'.join(parts[:i + 1])} is "
                                   f"{'a link' if kind == 'link' else 'in the way'}: Tamsel doesn't follow links "
                                   "here, and nothing was changed. Remove it and try again.", 409)
    tree.make_folder(folder)
    carried = read_files(tree, folder)
    for rel in sorted(carried, key=lambda r: -r.count("/")):
        if rel not in files:
            tree.remove_file(f"{folder}/{rel}")
            parent = rel.rpartition("/")[0]
            while parent:
                tree.remove_empty_folder(f"{folder}/{parent}")
                parent = parent.rpartition("/")[0]
    for rel, text in files.items():
        tree.write_text(f"{folder}/{rel}", text)


class OwnSkills:
    """One agent's own skills: the folders, the ledger and the kept versions."""

    def __init__(self, app, slug: str):
        self.app = app
        self.slug = slug
        self.storage = get_storage(app)
        self.agent_dir = self.storage.agent_dir(slug)
        self.root = self.agent_dir / "workspace" / "skills"
        self.skills = Tree(self.agent_dir, "workspace/skills", shown="skills")
        self.archive = Tree(self.agent_dir / ".quord", "skills-archive", shown="archived skills")
        self.versions = Tree(self.agent_dir / ".quord", "skill-versions", shown="kept skill versions")
        ledger = self.storage.read_agent_doc(slug, LEDGER_DOC, {})
        self.ledger: dict[str, dict] = ledger if isinstance(ledger, dict) else {}
        self.dirty = False

    # -- files ------------------------------------------------------------------

    def exists(self, name: str) -> bool:
        return valid_skill_name(name) and self.skills.kind(f"{name}/{SKILL_FILE}") == "file"

    def names(self) -> list[str]:
        return [e.name for e in self.skills.entries()
                if e.is_dir(follow_symlinks=False) and valid_skill_name(e.name) and self.exists(e.name)]

    def archived_names(self) -> list[str]:
        return [e.name for e in self.archive.entries() if e.is_dir(follow_symlinks=False) and valid_skill_name(e.name)]

    def current_files(self, name: str) -> dict[str, str]:
        return read_files(self.skills, name) if self.skills.kind(name) == "folder" else {}

    def archived_files(self, name: str) -> dict[str, str]:
        return read_files(self.archive, name)

    def why_not_shown(self, name: str, rel: str) -> Optional[tuple[int, str]]:
        """(status, reason) for a file of the skill that exists but that no version or page can carry."""
        path = f"{name}/{rel}"
        kind = self.skills.kind(path)
        if kind == "link":
            return 409, f"skills/{path} is a link. Tamsel doesn't follow links in an agent's skills."
        if kind != "file":
            return None
        data = self.skills.read_bytes(path, MAX_FILE_BYTES)
        if data is None:
            return too_large(rel)
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            return not_text(rel)
        return None

    @staticmethod
    def digest(files: dict[str, str]) -> str:
        h = hashlib.sha256()
        for rel in sorted(files):
            h.update(rel.encode("utf-8") + b"\0" + files[rel].encode("utf-8") + b"\0")
        return h.hexdigest()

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
        write_files(self.versions, f"{name}/{n}", files)
        kept = [v for v in versions if v.get("kept")]
        for old in kept[:-KEPT_VERSIONS]:
            old["kept"] = False
            self.versions.remove_tree(f"{name}/{old['n']}")
        self.dirty = True
        return version

    def version_files(self, name: str, n: int) -> Optional[dict[str, str]]:
        entry = self.entry(name) or {}
        if not any(v.get("n") == n and v.get("kept") for v in entry.get("versions", [])):
            return None
        return read_files(self.versions, f"{name}/{n}")

    def sync(self, name: str) -> Optional[dict]:
        """Notices skills added or changed outside Tamsel; returns the ledger entry."""
        if not self.exists(name):
            return self.entry(name)
        files = self.current_files(name)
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
                      and not e.get("archived") and not self.exists(n))

    def record(self, name: str, config: dict, bundle_names: dict[str, str]) -> dict:
        entry = self.sync(name) or {}
        files = self.current_files(name)
        pending = entry.get("pending") if isinstance(entry.get("pending"), dict) else None
        if not files and pending is not None:
            files = {k: v for k, v in pending.get("files", {}).items() if isinstance(v, str)}
        meta, _body, problem = parse_front_matter(files.get(SKILL_FILE, ""))
        in_file = meta_str(meta, "name")
        active = is_active(config, f"{CUSTOM_BUNDLE}:{name}", True)
        paused = bool(entry.get("changed_outside") or entry.get("changed_while_locked"))
        legacy = self.agent_dir / "skills" / name
        versions = entry.get("versions", [])
        return {
            "name": name,
            "description": meta_str(meta, "description") or "",
            "status": "off" if not active else ("paused" if paused else "active"),
            "active": active,
            "provenance": entry.get("provenance", "outside"),
            "locked": bool(entry.get("locked")),
            "pending": self.public_pending(name, pending),
            "overrides": bundle_names.get(name),
            "n": versions[-1]["n"] if versions else None,
            "uses": int(entry.get("uses") or 0),
            "sessions": len(entry.get("sessions") or []),
            "last_used_at": stamp_iso(entry.get("last_used_at")),
            "files": sorted(f for f in files if f != SKILL_FILE),
            "name_mismatch": in_file if in_file is not None and in_file != name else None,
            "shadowed_legacy": [name] if (legacy / SKILL_FILE).is_file() else [],
            "changed_while_locked": bool(entry.get("changed_while_locked")),
            "changed_outside": bool(entry.get("changed_outside")),
            "source_path": str(self.root / name / SKILL_FILE),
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
            "created_at": stamp_iso(pending.get("created_at")),
        }

    def history(self, name: str) -> dict:
        entry = self.sync(name) or {}
        versions = entry.get("versions", [])
        return {
            "name": name,
            "current": versions[-1]["n"] if versions else None,
            "history": [{"n": v["n"], "at": stamp_iso(v.get("at")), "by": v.get("by"), "reason": v.get("reason"),
                         "kept": bool(v.get("kept"))} for v in reversed(versions)],
        }

    # -- changes -------------------------------------------------------------------

    def apply(self, name: str, files: dict[str, str], by: str, reason: str) -> dict:
        merged = {**self.current_files(name), **files}
        write_files(self.skills, name, merged)
        return self.add_version(name, merged, by, reason)

    def restore(self, name: str, n: int) -> dict:
        files = self.version_files(name, n)
        if files is None:
            fail(404, f"version {n} of {name} is not kept any more")
        write_files(self.skills, name, files)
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
    own = OwnSkills(app, slug)
    if not files or SKILL_FILE not in files and not own.exists(name):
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
    entry = own.sync(name) if own.exists(name) else None
    if entry is not None and entry.get("locked"):
        return {"outcome": "refused", "detail": f"{name} is locked"}
    if mode == "auto":
        try:
            own.apply(name, files, "agent", reason)
        except StorageError as e:
            return {"outcome": "refused", "detail": str(e)}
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


