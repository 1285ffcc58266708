"""The data directory: the only code that touches files.

Layout (under the data directory):

    auth/quord_token.json            {"token": ...}, 0600, folder 0700
    auth/secrets.json                daemon-wide secrets, 0600
    quord/<doc>.json                 daemon-wide documents (agent order, groups, rooms, ...)
    agents/<slug>/quor.yaml          the agent's configuration
    agents/<slug>/SOUL.md            the agent's soul file
    agents/<slug>/workspace/         the agent's working folder
    agents/<slug>/inbox/             files uploaded for the agent
    agents/<slug>/secrets.json       the agent's own secrets, 0600
    agents/<slug>/.quord/<doc>.json  daemon-owned state of the agent (sessions, decisions, ...)
    agents/<slug>/.quord/conversations/<conv>/<chunk>.json   message history
    archive/<slug>-<stamp>/          agents removed with their files kept

Every write is atomic (atomic_files.py: temp file, fsync, rename, fsync of the folder), so a
crash or a kill leaves either the old or the new file, never half of one.
Every path built from a request goes through ``child`` and cannot leave the
data directory.
"""

from __future__ import annotations

import copy
import os
import secrets as _secrets
import shutil
import time
from pathlib import Path
from typing import Any, Awaitable, Callable, Iterable, Iterator, Optional, Protocol

import yaml

from .atomic_files import (TMP_MARK, atomic_write_json, atomic_write_text, fsync_dir, read_json_file,
                           unlink_quietly)
from .beneath import StorageError, Tree
from .history_files import read_history_folder, storable
from .inbox import Upload, stored_file
from .http import NAME_RE, SLUG_RE

TOKEN_FILE = ("auth", "quord_token.json")
CONFIG_FILE = "quor.yaml"
SOUL_FILE = "SOUL.md"
HISTORY_CHUNK = 200
TURNED_AWAY_KEPT = 100
_YAML_LOADER = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
_YAML_DUMPER = getattr(yaml, "CSafeDumper", yaml.SafeDumper)
ROOM_DOC_PREFIX = "room-"


class HistoryListener(Protocol):
    """Told of every change to the stored conversations, right after it is on disk."""

    def messages_appended(self, slug: str, conversation_id: str, messages: list[dict]) -> None: ...

    def conversation_removed(self, slug: str, conversation_id: str) -> None: ...

    def agent_removed(self, slug: str) -> None: ...

    def room_written(self, room_id: str, lines: list[dict]) -> None: ...


class Storage:
    def __init__(self, data_dir: Path):
        self.root = Path(os.path.abspath(data_dir))
        self._root_real: Optional[str] = None
        self._history_cache: dict[tuple[str, str], list[dict]] = {}
        self._config_cache: dict[str, tuple[tuple, Optional[dict], Optional[str]]] = {}
        self._listeners: list[HistoryListener] = []

    def listen(self, listener: HistoryListener) -> None:
        """Tells ``listener`` of every change to the stored conversations and room transcripts."""
        self._listeners.append(listener)

    def unlisten(self, listener: HistoryListener) -> None:
        if listener in self._listeners:
            self._listeners.remove(listener)

    # -- paths ---------------------------------------------------------------

    def child(self, base: Path, *names: str) -> Path:
        """``base`` joined with plain names; anything that could climb out is refused."""
        path = base
        for name in names:
            if (not isinstance(name, str) or name in ("", ".", "..") or "/" in name or "\\" in name
                    or "\x00" in name):
                raise StorageError(f"invalid name {name!r}", 422)
            path = path / name
        root = self._real_root()
        real = os.path.realpath(path)
        if real != root and not real.startswith(root + os.sep):
            raise StorageError("path leaves the data directory", 422)
        return path

    def _real_root(self) -> str:
        if self._root_real is None:
            self._root_real = os.path.realpath(self.root)
        return self._root_real

    @property
    def agents_dir(self) -> Path:
        return self.root / "agents"

    @property
    def auth_dir(self) -> Path:
        return self.root / "auth"

    @property
    def docs_dir(self) -> Path:
        return self.root / "quord"

    def agent_dir(self, slug: str) -> Path:
        if not SLUG_RE.match(slug or ""):
            raise StorageError(f"invalid agent slug {slug!r}", 422)
        return self.child(self.agents_dir, slug)

    def _state_dir(self, slug: str) -> Path:
        return self.agent_dir(slug) / ".quord"

    # -- start-up ------------------------------------------------------------

    def prepare(self) -> None:
        """Creates the folders the daemon needs and clears temp files a crash left behind."""
        self.root.mkdir(parents=True, exist_ok=True)
        self.auth_dir.mkdir(mode=0o700, exist_ok=True)
        os.chmod(self.auth_dir, 0o700)
        self.agents_dir.mkdir(exist_ok=True)
        self.docs_dir.mkdir(exist_ok=True)
        for folder in (self.auth_dir, self.docs_dir, self.agents_dir):
            self._sweep_temp(folder, depth=4)

    def _sweep_temp(self, folder: Path, depth: int) -> None:
        try:
            entries = list(os.scandir(folder))
        except OSError:
            return
        for entry in entries:
            if entry.is_file(follow_symlinks=False) and entry.name.startswith(".") and TMP_MARK in entry.name:
                unlink_quietly(Path(entry.path))
            elif depth > 0 and entry.is_dir(follow_symlinks=False):
                self._sweep_temp(Path(entry.path), depth - 1)

    # -- token ---------------------------------------------------------------

    def write_token(self, token: Optional[str] = None) -> str:
        """Writes a fresh access token (0600 in a 0700 folder) and returns it."""
        token = token or _secrets.token_urlsafe(32)
        self.auth_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        os.chmod(self.auth_dir, 0o700)
        atomic_write_json(self.child(self.auth_dir, TOKEN_FILE[1]), {"token": token}, mode=0o600)
        return token

    def token_path(self) -> Path:
        return self.root.joinpath(*TOKEN_FILE)

    # -- daemon-wide documents ----------------------------------------------

    def read_doc(self, name: str, default: Any = None) -> Any:
        if not NAME_RE.match(name):
            raise StorageError(f"invalid document name {name!r}", 422)
        return read_json_file(self.child(self.docs_dir, name + ".json"), default)

    def write_doc(self, name: str, value: Any) -> None:
        if not NAME_RE.match(name):
            raise StorageError(f"invalid document name {name!r}", 422)
        atomic_write_json(self.child(self.docs_dir, name + ".json"), value)

    # -- agents --------------------------------------------------------------

    def list_agent_slugs(self) -> list[str]:
        try:
            names = [e.name for e in os.scandir(self.agents_dir) if e.is_dir(follow_symlinks=False)]
        except OSError:
            return []
        return sorted(n for n in names if SLUG_RE.match(n) and (self.agents_dir / n / CONFIG_FILE).exists())

    def agent_exists(self, slug: str) -> bool:
        return (self.agent_dir(slug) / CONFIG_FILE).is_file()

    def create_agent(self, slug: str, config: dict, soul: str) -> Path:
        folder = self.agent_dir(slug)
        if (folder / CONFIG_FILE).exists():
            raise StorageError(f"agent '{slug}' already exists", 409)
        folder.mkdir(parents=True, exist_ok=True)
        for sub in ("workspace", "inbox", ".quord"):
            (folder / sub).mkdir(exist_ok=True)
        atomic_write_text(folder / SOUL_FILE, soul)
        # The configuration is written last: its presence is what makes the agent exist.
        self.write_config(slug, config)
        return folder

    def delete_agent(self, slug: str, *, delete_workspace: bool, copy_to: Optional[str]) -> dict:
        """Removes an agent. Keeps its files in the archive unless told to delete them;
        copies them first to ``copy_to``/<slug> when given. Returns what happened."""
        folder = self.agent_dir(slug)
        if not folder.exists():
            raise StorageError(f"agent '{slug}' not found", 404)
        result: dict[str, Any] = {"deleted": True, "slug": slug}
        self._forget_history(slug)
        for listener in self._listeners:
            listener.agent_removed(slug)
        self._config_cache.pop(slug, None)
        if copy_to:
            target_parent = Path(os.path.expanduser(copy_to))
            if not target_parent.is_absolute():
                raise StorageError("copy_to must be an absolute path", 422)
            if not target_parent.is_dir():
                raise StorageError(f"folder not found: {copy_to}", 422)
            target = target_parent / slug
            n = 1
            while target.exists():
                n += 1
                target = target_parent / f"{slug}-{n}"
            shutil.copytree(folder, target, symlinks=True)
            result["copied_to"] = str(target)
        if delete_workspace:
            shutil.rmtree(folder, ignore_errors=True)
            if folder.exists():
                result["left_behind"] = str(folder)
        else:
            result["archived_to"] = str(self._archive(slug))
        fsync_dir(self.agents_dir)
        return result

    def _archive(self, slug: str) -> Path:
        """Moves the agent's folder into archive/ under a free name; the archive folder is opened
        without following a link, so the files cannot be moved anywhere else."""
        archive = Tree(self.root, "archive", shown="archive")
        stamp = time.strftime('%Y%m%d-%H%M%S')
        name, n = f"{slug}-{stamp}", 1
        while archive.kind(name) is not None:
            n += 1
            name = f"{slug}-{stamp}-{n}"
        Tree(self.root, "agents", shown="agents").move(slug, archive, name)
        return self.root / "archive" / name

    def read_config_text(self, slug: str) -> Optional[str]:
        try:
            return (self.agent_dir(slug) / CONFIG_FILE).read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError):
            return None

    def read_config(self, slug: str) -> tuple[Optional[dict], Optional[str]]:
        """(configuration, None), or (None, why it cannot be read).

        Parsed documents are cached by the file's size and modification time, so a hand
        edit is seen at once while the agent list does not parse every file on every poll.
        """
        path = self.agent_dir(slug) / CONFIG_FILE
        try:
            st = path.stat()
            key = (st.st_mtime_ns, st.st_size, st.st_ino)
        except OSError:
            return None, "quor.yaml cannot be read"
        cached = self._config_cache.get(slug)
        if cached is not None and cached[0] == key:
            value, error = cached[1], cached[2]
            return (copy.deepcopy(value) if value is not None else None), error
        value, error = self._parse_config(slug)
        self._config_cache[slug] = (key, value, error)
        return (copy.deepcopy(value) if value is not None else None), error

    def _parse_config(self, slug: str) -> tuple[Optional[dict], Optional[str]]:
        text = self.read_config_text(slug)
        if text is None:
            return None, "quor.yaml cannot be read"
        try:
            value = yaml.load(text, Loader=_YAML_LOADER)
        except yaml.YAMLError as e:
            mark = getattr(e, "problem_mark", None)
            where = f" (line {mark.line + 1})" if mark is not None else ""
            return None, f"quor.yaml is not valid YAML{where}"
        if value is None:
            value = {}
        if not isinstance(value, dict):
            return None, "quor.yaml must hold a mapping of settings"
        return value, None

    def write_config(self, slug: str, config: dict) -> None:
        text = yaml.dump(config, Dumper=_YAML_DUMPER, sort_keys=False, allow_unicode=True,
                         default_flow_style=False)
        atomic_write_text(self.agent_dir(slug) / CONFIG_FILE, text)
        self._config_cache.pop(slug, None)

    def read_soul(self, slug: str) -> Optional[str]:
        try:
            return (self.agent_dir(slug) / SOUL_FILE).read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError):
            return None

    def write_soul(self, slug: str, content: str) -> None:
        atomic_write_text(self.agent_dir(slug) / SOUL_FILE, content)

    def claude_home(self, slug: str) -> Path:
        """The agent's own home for Claude Code (its sessions and settings), private to this user."""
        path = self.child(self._state_dir(slug), "claude-code")
        path.mkdir(mode=0o700, parents=True, exist_ok=True)
        if path.is_symlink():
            raise StorageError(f"{path} is a link; Tamsel doesn't follow links here", 409)
        return path

    def workspace_dir(self, slug: str) -> Path:
        path = self.agent_dir(slug) / "workspace"
        path.mkdir(parents=True, exist_ok=True)
        return path

    # -- agent state documents ---------------------------------------------

    def read_agent_doc(self, slug: str, name: str, default: Any = None) -> Any:
        if not NAME_RE.match(name):
            raise StorageError(f"invalid document name {name!r}", 422)
        return read_json_file(self.child(self._state_dir(slug), name + ".json"), default)

    def write_agent_doc(self, slug: str, name: str, value: Any) -> None:
        if not NAME_RE.match(name):
            raise StorageError(f"invalid document name {name!r}", 422)
        atomic_write_json(self.child(self._state_dir(slug), name + ".json"), value)

    def turned_away(self, slug: str) -> list[dict]:
        """Senders the agent's channels turned away (newest kept by the channel), each with a text ``key``."""
        doc = self.read_agent_doc(slug, "turned_away", {})
        entries = doc.get("entries") if isinstance(doc, dict) else None
        if not isinstance(entries, list):
            return []
        return [e for e in entries if isinstance(e, dict) and isinstance(e.get("key"), str)]

    def remember_turned_away(self, slug: str, entry: dict) -> None:
        """Puts a turned-away sender first in the list (replacing its earlier entry); the newest are kept."""
        entries = [e for e in self.turned_away(slug) if e["key"] != entry["key"]]
        self.write_agent_doc(slug, "turned_away", {"entries": [entry, *entries][:TURNED_AWAY_KEPT]})

    # -- secrets -------------------------------------------------------------

    def _secrets_path(self, agent: Optional[str]) -> Path:
        if agent is None:
            return self.auth_dir / "secrets.json"
        return self.agent_dir(agent) / "secrets.json"

    def read_secrets(self, agent: Optional[str] = None) -> dict[str, dict]:
        """name -> {"value", "provider", "updated_at"} for the daemon (agent None) or one agent."""
        value = read_json_file(self._secrets_path(agent), {})
        if not isinstance(value, dict):
            return {}
        return {k: v for k, v in value.items() if isinstance(v, dict) and isinstance(v.get("value"), str)}

    def get_secret(self, name: str, agent: Optional[str] = None) -> Optional[str]:
        entry = self.read_secrets(agent).get(name)
        return entry["value"] if entry else None

    def set_secret(self, name: str, value: str, agent: Optional[str] = None,
                   provider: Optional[str] = None) -> None:
        entries = self.read_secrets(agent)
        entry = {"value": value, "updated_at": time.time()}
        if provider is not None:
            entry["provider"] = provider
        entries[name] = entry
        path = self._secrets_path(agent)
        if agent is None:
            self.auth_dir.mkdir(mode=0o700, exist_ok=True)
        atomic_write_json(path, entries, mode=0o600)

    def delete_secret(self, name: str, agent: Optional[str] = None) -> bool:
        entries = self.read_secrets(agent)
        if name not in entries:
            return False
        del entries[name]
        atomic_write_json(self._secrets_path(agent), entries, mode=0o600)
        return True

    # -- message history -----------------------------------------------------

    def _conv_dir(self, slug: str, conversation_id: str) -> Path:
        if not NAME_RE.match(conversation_id or ""):
            raise StorageError(f"invalid conversation id {conversation_id!r}", 422)
        return self.child(self._state_dir(slug), "conversations", conversation_id)

    def load_messages(self, slug: str, conversation_id: str) -> list[dict]:
        """All stored messages of one conversation, oldest first (cached after the first read)."""
        key = (slug, conversation_id)
        cached = self._history_cache.get(key)
        if cached is not None:
            return cached
        messages = read_history_folder(self._conv_dir(slug, conversation_id))
        self._history_cache[key] = messages
        return messages

    def append_messages(self, slug: str, conversation_id: str, new: Iterable[dict]) -> None:
        messages = self.load_messages(slug, conversation_id)
        new = list(new)
        if not new:
            return
        folder = self._conv_dir(slug, conversation_id)
        first_touched = len(messages) // HISTORY_CHUNK
        combined = messages + [storable(m) for m in new]
        last = (len(combined) - 1) // HISTORY_CHUNK
        try:
            for index in range(first_touched, last + 1):
                part = combined[index * HISTORY_CHUNK:(index + 1) * HISTORY_CHUNK]
                atomic_write_json(folder / f"{index:06d}.json", part)
        except BaseException:
            # What is on disk now is read again next time: the cache never holds a message that
            # was not stored, so one failed write cannot break every later turn of the conversation.
            self._history_cache.pop((slug, conversation_id), None)
            raise
        messages[:] = combined
        for listener in self._listeners:
            listener.messages_appended(slug, conversation_id, combined[len(combined) - len(new):])

    def delete_conversation(self, slug: str, conversation_id: str) -> None:
        folder = self._conv_dir(slug, conversation_id)
        self._history_cache.pop((slug, conversation_id), None)
        shutil.rmtree(folder, ignore_errors=True)
        for listener in self._listeners:
            listener.conversation_removed(slug, conversation_id)

    def conversation_folder(self, slug: str, conversation_id: str) -> Path:
        return self._conv_dir(slug, conversation_id)

    def stored_conversations(self) -> Iterator[tuple[str, str, Path]]:
        """(agent slug, conversation id, folder) of every stored conversation of every agent."""
        for slug in self.list_agent_slugs():
            base = self._state_dir(slug) / "conversations"
            try:
                entries = list(os.scandir(base))
            except OSError:
                continue
            for entry in entries:
                if entry.is_dir(follow_symlinks=False) and NAME_RE.match(entry.name):
                    yield slug, entry.name, Path(entry.path)

    # -- room transcripts ----------------------------------------------------

    def read_room_transcript(self, room_id: str) -> list[dict]:
        value = read_json_file(self.room_transcript_path(room_id), [])
        return [m for m in value if isinstance(m, dict)] if isinstance(value, list) else []

    def write_room_transcript(self, room_id: str, lines: list[dict]) -> None:
        self.write_doc(ROOM_DOC_PREFIX + room_id, lines)
        for listener in self._listeners:
            listener.room_written(room_id, lines)

    def room_transcript_path(self, room_id: str) -> Path:
        return self.child(self.docs_dir, ROOM_DOC_PREFIX + room_id + ".json")

    def stored_room_transcripts(self) -> Iterator[tuple[str, Path]]:
        """(room id, file) of every stored room transcript."""
        try:
            entries = list(os.scandir(self.docs_dir))
        except OSError:
            return
        for entry in entries:
            name = entry.name
            if (entry.is_file(follow_symlinks=False) and name.startswith(ROOM_DOC_PREFIX) and name.endswith(".json")
                    and NAME_RE.match(name[len(ROOM_DOC_PREFIX):-5])):
                yield name[len(ROOM_DOC_PREFIX):-5], Path(entry.path)

    def _forget_history(self, slug: str) -> None:
        for key in [k for k in self._history_cache if k[0] == slug]:
            del self._history_cache[key]

    # -- inbox ---------------------------------------------------------------

    def inbox_dir(self, slug: str) -> Path:
        return self.agent_dir(slug) / "inbox"

    def inbox_file(self, slug: str, name: str) -> Path:
        """The stored inbox file of that name; StorageError when it is not a plain stored file."""
        return stored_file(self.agent_dir(slug), name)

    def inbox_upload(self, slug: str, original: str) -> Upload:
        return Upload(self.agent_dir(slug), original)

    async def save_to_inbox(self, slug: str, original: str, read_chunk: Callable[[], Awaitable[bytes]],
                            limit: int) -> tuple[str, int]:
        """Stores an upload read piece by piece (``read_chunk`` until it gives b"") under a free name derived
        from ``original``: (that name, its size). StorageError (413) past ``limit`` bytes, leaving nothing."""
        upload = self.inbox_upload(slug, original)
        try:
            while True:
                chunk = await read_chunk()
                if not chunk:
                    break
                if upload.size + len(chunk) > limit:
                    raise StorageError(f"the file is larger than {limit} bytes", 413)
                upload.write(chunk)
            return upload.finish(), upload.size
        finally:
            upload.discard()
