"""The full-text index of everything said: every message of every agent's conversations
(archived chats, sessions on other channels and routine runs included) and every line of the
rooms, in one SQLite FTS5 file in the data directory.

The stored conversations are the truth; the index is only a way to find things in them fast.
It learns of each message as it is stored (``Storage`` tells it), and at start it compares
each conversation's files with what it indexed and reads again, in the background, whatever
is missing, changed or gone. A file that SQLite cannot read, or one of another schema, is
thrown away and built anew. Before it answers, it checks that the conversations of what it
found are still as it indexed them, and reads again those that are not.

All SQLite work runs on one thread of its own, one job after another: the event loop only
hands jobs over, so storing a reply does not wait on the index, and a rebuild goes in small
transactions between which searches are answered.
"""

from __future__ import annotations

import asyncio
import json
import logging
import os
import sqlite3
import threading
import time
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterable, Optional

from .atomic_files import read_json_file
from .history_files import files_signature, history_signature, read_history_folder
from .search_text import Query, camel_parts, searchable, snippet
from .storage import Storage
from .util import parse_time

log = logging.getLogger("quord.search")

INDEX_FILE = "search-index.sqlite3"
SCHEMA_VERSION = 2
CHAT, ROOM = "chat", "room"
# A rebuild commits after about this many messages, so searches get their turn in between.
BATCH_MESSAGES = 2_000
# Relevance first; among matches about as relevant, the newer is better: a match of today
# weighs half as much again as one of long ago, and the extra halves within about a month.
RECENCY_BOOST = 0.5
RECENCY_SECONDS = 30 * 24 * 3600.0
# A rebuild of at least this many messages (by the chunks read) is compacted after it.
COMPACT_AFTER = 20_000
# How many of the newest matches of a search are ranked (see _select).
CANDIDATES = 2_000
# Weights of the columns: the message's words, its tool lines, the parts of its camelCase names.
COLUMN_WEIGHTS = (1.0, 0.6, 0.4)

_SCHEMA = (
    "CREATE TABLE convs (id INTEGER PRIMARY KEY, source TEXT NOT NULL, agent TEXT NOT NULL, conv TEXT NOT NULL,"
    " session TEXT, signature TEXT NOT NULL DEFAULT '', UNIQUE (source, agent, conv))",
    "CREATE TABLE msgs (id INTEGER PRIMARY KEY, conv_row INTEGER NOT NULL, agent TEXT NOT NULL, seq INTEGER NOT NULL,"
    " message_id TEXT, turn TEXT, role TEXT NOT NULL, ts REAL NOT NULL)",
    "CREATE INDEX msgs_by_conv ON msgs (conv_row, seq)",
    "CREATE VIRTUAL TABLE fts USING fts5(body, tools, extra,"
    " tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3')",
)


@dataclass(frozen=True)
class Hit:
    """One message found: where it is, who said it, when, and a marked stretch of it."""

    source: str  # "chat" (an agent's conversation) or "room"
    owner: str  # the agent whose conversation it is; "" for a room
    conversation: str  # the conversation id, or the room id
    session: Optional[str]
    speaker: str  # the agent that said it ("" for the user, and for a room's people)
    seq: int
    message_id: Optional[str]
    role: str
    at: float
    snippet: list


class SearchIndex:
    def __init__(self, storage: Storage, path: Optional[Path] = None):
        self.storage = storage
        self.path = Path(path) if path is not None else storage.docs_dir / INDEX_FILE
        self._pool = ThreadPoolExecutor(max_workers=1, thread_name_prefix="quord-search")
        self._db: Optional[sqlite3.Connection] = None  # touched only on the pool's thread
        self._lock = threading.Lock()
        self._pending: dict[tuple[str, str, str], int] = {}
        self._state = "starting"
        self._done = 0
        self._total = 0
        self._sync_task: Optional[asyncio.Task] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        # Counts the times the file was found damaged and thrown away: a sync that sees it
        # change under it starts over.
        self._generation = 0
        self._closed = False

    # -- life cycle (event loop) ---------------------------------------------------

    async def start(self) -> None:
        """Opens the index and brings it up to date with the stored conversations, in the background."""
        self._loop = asyncio.get_running_loop()
        self.storage.listen(self)
        self._sync_task = self._loop.create_task(self._sync())

    async def close(self) -> None:
        self._closed = True
        self.storage.unlisten(self)
        if self._sync_task is not None:
            self._sync_task.cancel()
            await asyncio.gather(self._sync_task, return_exceptions=True)
        await self._call(self._close_db)
        self._pool.shutdown(wait=True)

    async def wait_ready(self) -> None:
        """Returns once the start-up sync has ended (for tests and benchmarks)."""
        if self._sync_task is not None:
            await asyncio.shield(self._sync_task)
        await self._call(lambda: None)

    def status(self) -> dict[str, Any]:
        """{"state": "starting" | "building" | "ready" | "unavailable", "done", "total"}: while
        the index is being built, how many of the conversations to read are read."""
        return {"state": self._state, "done": self._done, "total": self._total}

    async def _call(self, fn: Callable, *args) -> Any:
        return await asyncio.wrap_future(self._pool.submit(fn, *args))

    def _submit(self, key: Optional[tuple[str, str, str]], fn: Callable, *args) -> None:
        if self._closed:
            return
        if key is not None:
            with self._lock:
                self._pending[key] = self._pending.get(key, 0) + 1

        def job() -> None:
            try:
                fn(*args)
            finally:
                if key is not None:
                    with self._lock:
                        left = self._pending.get(key, 1) - 1
                        if left > 0:
                            self._pending[key] = left
                        else:
                            self._pending.pop(key, None)

        self._pool.submit(job).add_done_callback(_log_failure)

    def _is_pending(self, key: tuple[str, str, str]) -> bool:
        with self._lock:
            return key in self._pending

    # -- what storage tells (event loop) ---------------------------------------------

    def messages_appended(self, slug: str, conversation_id: str, messages: list[dict]) -> None:
        # Taken right after the write: the files as they are with these messages in them.
        signature = history_signature(self.storage.conversation_folder(slug, conversation_id))
        self._submit((CHAT, slug, conversation_id), self._append_chat, slug, conversation_id, list(messages),
                     signature)

    def conversation_removed(self, slug: str, conversation_id: str) -> None:
        self._submit((CHAT, slug, conversation_id), self._drop, CHAT, slug, conversation_id)

    def agent_removed(self, slug: str) -> None:
        self._submit(None, self._drop_agent, slug)

    def room_written(self, room_id: str, lines: list[dict]) -> None:
        signature = files_signature([self.storage.room_transcript_path(room_id)])
        self._submit((ROOM, "", room_id), self._write_room, room_id, list(lines), signature)

    # -- searching (event loop) -------------------------------------------------------

    async def search(self, query: Query, *, agent: Optional[str] = None, rooms: Iterable[str] = (),
                     since: Optional[float] = None, limit: int = 20, offset: int = 0) -> tuple[list[Hit], bool]:
        """The best matches, best first, and whether more follow. With ``agent``: its own
        conversations, its lines in rooms, and the people's lines in ``rooms`` (the rooms it is
        in, which the index does not keep)."""
        if not query:
            return [], False
        return await self._call(self._search, query, agent, tuple(rooms), since, limit, offset)

    async def conversation_matches(self, source: str, owner: str, conversation: str, query: Query) -> list[dict]:
        """Every message of one conversation that matches, oldest first: ``{"seq", "message_id", "role",
        "turn_id"}``."""
        if not query:
            return []
        return await self._call(self._conversation_matches, source, owner, conversation, query)

    # -- the index's own thread ----------------------------------------------------------

    def _connection(self) -> sqlite3.Connection:
        if self._db is None:
            self._db = self._open()
        return self._db

    def _open(self) -> sqlite3.Connection:
        self.path.parent.mkdir(parents=True, exist_ok=True)
        try:
            db = self._connect()
            if db.execute("PRAGMA user_version").fetchone()[0] == SCHEMA_VERSION:
                if db.execute("PRAGMA quick_check").fetchone()[0] == "ok":
                    return db
                log.warning("the search index is damaged; it is built again from the stored conversations")
            else:
                log.info("the search index is missing or of another version; it is built from the stored "
                         "conversations")
            db.close()
        except sqlite3.DatabaseError as e:
            log.warning("the search index cannot be read (%s); it is built again from the stored conversations", e)
        self._remove_files()
        db = self._connect()
        with db:
            for statement in _SCHEMA:
                db.execute(statement)
            db.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")
        return db

    def _connect(self) -> sqlite3.Connection:
        db = sqlite3.connect(self.path, isolation_level=None, check_same_thread=False)
        # The index can always be built again from the conversations: a commit need not wait
        # for the disk, only stay whole (write-ahead log).
        db.execute("PRAGMA journal_mode = WAL")
        db.execute("PRAGMA synchronous = NORMAL")
        return db

    def _remove_files(self) -> None:
        for suffix in ("", "-wal", "-shm", "-journal"):
            try:
                os.unlink(str(self.path) + suffix)
            except FileNotFoundError:
                pass

    def _close_db(self) -> None:
        if self._db is not None:
            try:
                self._db.close()
            finally:
                self._db = None

    def _damaged(self, error: sqlite3.DatabaseError) -> None:
        """A read or write failed inside the file: forget it and build it again."""
        log.warning("the search index failed (%s); it is built again from the stored conversations", error)
        self._close_db()
        self._remove_files()
        self._generation += 1
        if not self._closed and self._loop is not None:
            asyncio.run_coroutine_threadsafe(self._restart_sync(), self._loop)

    async def _restart_sync(self) -> None:
        if self._sync_task is not None and not self._sync_task.done():
            return
        self._sync_task = asyncio.get_running_loop().create_task(self._sync())

    # -- bringing the index up to date --------------------------------------------------------

    async def _sync(self) -> None:
        while True:
            generation = self._generation
            try:
                await self._sync_once()
            except (sqlite3.Error, OSError) as e:
                log.error("the search index cannot be opened: %s", e)
                self._state = "unavailable"
                return
            if self._generation == generation:
                return

    async def _sync_once(self) -> None:
        stale, gone = await self._call(self._plan)
        self._done, self._total = 0, len(stale)
        self._state = "building" if stale or gone else "ready"
        if gone:
            await self._call(self._drop_many, gone)
        batch: list[tuple] = []
        weight = 0
        for item in stale:
            batch.append(item)
            weight += item[-1]
            if weight >= BATCH_MESSAGES:
                await self._call(self._reindex_many, batch)
                self._done += len(batch)
                batch, weight = [], 0
        if batch:
            await self._call(self._reindex_many, batch)
            self._done += len(batch)
        if sum(item[-1] for item in stale) >= COMPACT_AFTER:
            await self._call(self._compact)
        self._state = "ready"
        log.info("the search index is up to date (%d conversations read again, %d dropped)", len(stale), len(gone))

    def _plan(self) -> tuple[list[tuple], list[tuple[str, str, str]]]:
        """(conversations to read again: (source, owner, id, size guess), indexed ones that are gone)."""
        db = self._connection()
        indexed = {(s, a, c): sig for s, a, c, sig in db.execute("SELECT source, agent, conv, signature FROM convs")}
        stale: list[tuple] = []
        present: set[tuple[str, str, str]] = set()
        for slug, conv, folder in self.storage.stored_conversations():
            key = (CHAT, slug, conv)
            present.add(key)
            signature = history_signature(folder)
            if indexed.get(key) != signature:
                stale.append((CHAT, slug, conv, _chunk_count(signature) * 200))
        for room_id, path in self.storage.stored_room_transcripts():
            key = (ROOM, "", room_id)
            present.add(key)
            if indexed.get(key) != files_signature([path]):
                stale.append((ROOM, "", room_id, 200))
        gone = [key for key in indexed if key not in present]
        return stale, gone

    def _compact(self) -> None:
        """After a large rebuild: the index's segments merged into one and the file written
        anew without the pages the build left free (a third of it, built conversation by
        conversation)."""
        db = self._connection()
        try:
            db.execute("INSERT INTO fts (fts) VALUES ('optimize')")
            db.execute("VACUUM")
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        except sqlite3.DatabaseError as e:
            self._damaged(e)

    def _reindex_many(self, items: list[tuple]) -> None:
        sessions: dict[str, dict] = {}
        db = self._connection()
        try:
            db.execute("BEGIN")
            for source, owner, conv, _ in items:
                # Messages whose own jobs are still queued are read here from the files too;
                # those jobs then find them indexed and add nothing.
                self._reindex(source, owner, conv, sessions)
            db.execute("COMMIT")
        except sqlite3.DatabaseError as e:
            _rollback(db)
            self._damaged(e)

    def _reindex(self, source: str, owner: str, conv: str, sessions: dict[str, dict]) -> None:
        """Reads one conversation again from its files (the signature first: a write in between
        only makes it look out of date later)."""
        db = self._connection()
        if source == CHAT:
            folder = self.storage.conversation_folder(owner, conv)
            signature = history_signature(folder)
            rows = read_history_folder(folder) if signature else []
            session = self._session_of(owner, conv, sessions)
        else:
            path = self.storage.room_transcript_path(conv)
            signature = files_signature([path])
            value = read_json_file(path, []) if signature else []
            rows = [m for m in value if isinstance(m, dict)] if isinstance(value, list) else []
            session = None
        self._delete_conv(source, owner, conv)
        if not signature:
            return
        conv_row = db.execute("INSERT INTO convs (source, agent, conv, session, signature) VALUES (?, ?, ?, ?, ?)",
                              (source, owner, conv, session, signature)).lastrowid
        if source == CHAT and _skipped_session(session):
            return
        self._insert(conv_row, source, owner, rows, after=None)

    def _session_of(self, slug: str, conv: str, cache: dict[str, dict]) -> Optional[str]:
        if slug not in cache:
            doc = self.storage.read_agent_doc(slug, "sessions", {})
            chats = doc.get("chats") if isinstance(doc, dict) else None
            cache[slug] = chats if isinstance(chats, dict) else {}
        chat = cache[slug].get(conv)
        session = chat.get("session_slug") if isinstance(chat, dict) else None
        return session if isinstance(session, str) else None

    def _insert(self, conv_row: int, source: str, owner: str, rows: list[dict], after: Optional[int]) -> None:
        db = self._connection()
        for position, message in enumerate(rows, start=1):
            seq = message.get("seq")
            seq = seq if isinstance(seq, int) and not isinstance(seq, bool) else position
            if after is not None and seq <= after:
                continue
            if source == CHAT:
                found = searchable(message)
                speaker = owner if message.get("role") == "assistant" else ""
                role = message.get("role")
                at = parse_time(message.get("created_at")) or 0.0
                message_id = message.get("message_id")
                turn = message.get("turn_id")
            else:
                found = _room_searchable(message)
                sender = message.get("sender")
                speaker = sender[6:] if isinstance(sender, str) and sender.startswith("agent:") else ""
                role = "assistant" if speaker else "user"
                at = parse_time(message.get("at")) or 0.0
                message_id = turn = None
            if found is None:
                continue
            body, tools = found
            values = (conv_row, speaker if source == ROOM else owner, seq,
                      message_id if isinstance(message_id, str) else None, turn if isinstance(turn, str) else None,
                      role, at)
            # Messages of the same millisecond take the next free ids after it.
            rowid = time_rowid(at)
            while True:
                try:
                    db.execute("INSERT INTO msgs (id, conv_row, agent, seq, message_id, turn, role, ts)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?)", (rowid,) + values)
                    break
                except sqlite3.IntegrityError:
                    rowid += 1
            db.execute("INSERT INTO fts (rowid, body, tools, extra) VALUES (?, ?, ?, ?)",
                       (rowid, body, tools, camel_parts(body + "\n" + tools)))

    def _delete_conv(self, source: str, owner: str, conv: str) -> None:
        db = self._connection()
        row = db.execute("SELECT id FROM convs WHERE source = ? AND agent = ? AND conv = ?",
                         (source, owner, conv)).fetchone()
        if row is None:
            return
        db.execute("DELETE FROM fts WHERE rowid IN (SELECT id FROM msgs WHERE conv_row = ?)", (row[0],))
        db.execute("DELETE FROM msgs WHERE conv_row = ?", (row[0],))
        db.execute("DELETE FROM convs WHERE id = ?", (row[0],))

    def _append_chat(self, slug: str, conv: str, messages: list[dict], signature: str) -> None:
        db = self._connection()
        try:
            db.execute("BEGIN")
            row = db.execute("SELECT id, session FROM convs WHERE source = ? AND agent = ? AND conv = ?",
                             (CHAT, slug, conv)).fetchone()
            if row is None:
                session = self._session_of(slug, conv, {})
                conv_row = db.execute("INSERT INTO convs (source, agent, conv, session, signature) VALUES (?, ?, ?, ?, ?)",
                                      (CHAT, slug, conv, session, signature)).lastrowid
                before = 0
            else:
                conv_row, session = row
                db.execute("UPDATE convs SET signature = ? WHERE id = ?", (signature, conv_row))
                before = db.execute("SELECT coalesce(max(seq), 0) FROM msgs WHERE conv_row = ?", (conv_row,)).fetchone()[0]
            if not _skipped_session(session):
                # A message already read with its whole conversation is not added twice.
                self._insert(conv_row, CHAT, slug, messages, after=before if row is not None else None)
            db.execute("COMMIT")
        except sqlite3.DatabaseError as e:
            _rollback(db)
            self._damaged(e)

    def _write_room(self, room_id: str, lines: list[dict], signature: str) -> None:
        db = self._connection()
        try:
            db.execute("BEGIN")
            row = db.execute("SELECT id FROM convs WHERE source = ? AND agent = '' AND conv = ?",
                             (ROOM, room_id)).fetchone()
            last = db.execute("SELECT coalesce(max(seq), 0) FROM msgs WHERE conv_row = ?",
                              (row[0],)).fetchone()[0] if row else 0
            newest = max((m.get("seq") for m in lines if isinstance(m.get("seq"), int)), default=0)
            if row is None or newest < last:
                # New, or written anew shorter (a group's room emptied): read it whole.
                self._delete_conv(ROOM, "", room_id)
                conv_row = db.execute("INSERT INTO convs (source, agent, conv, session, signature) VALUES (?, '', ?, NULL, ?)",
                                      (ROOM, room_id, signature)).lastrowid
                self._insert(conv_row, ROOM, "", lines, after=None)
            else:
                db.execute("UPDATE convs SET signature = ? WHERE id = ?", (signature, row[0]))
                self._insert(row[0], ROOM, "", lines, after=last)
            db.execute("COMMIT")
        except sqlite3.DatabaseError as e:
            _rollback(db)
            self._damaged(e)

    def _drop(self, source: str, owner: str, conv: str) -> None:
        self._drop_many([(source, owner, conv)])

    def _drop_many(self, keys: list[tuple[str, str, str]]) -> None:
        db = self._connection()
        try:
            db.execute("BEGIN")
            for source, owner, conv in keys:
                self._delete_conv(source, owner, conv)
            db.execute("COMMIT")
        except sqlite3.DatabaseError as e:
            _rollback(db)
            self._damaged(e)

    def _drop_agent(self, slug: str) -> None:
        db = self._connection()
        keys = [(CHAT, slug, c) for (c,) in db.execute("SELECT conv FROM convs WHERE source = ? AND agent = ?",
                                                        (CHAT, slug))]
        self._drop_many(keys)

    # -- answering ----------------------------------------------------------------------------

    def _current_signature(self, source: str, owner: str, conv: str) -> str:
        if source == CHAT:
            return history_signature(self.storage.conversation_folder(owner, conv))
        return files_signature([self.storage.room_transcript_path(conv)])

    def _refresh(self, keys: set[tuple[str, str, str]]) -> bool:
        """Reads again those of these conversations whose files changed since they were indexed
        (unless a job for one is already queued). True when one was read again."""
        db = self._connection()
        stale = []
        for key in keys:
            if self._is_pending(key):
                continue
            row = db.execute("SELECT signature FROM convs WHERE source = ? AND agent = ? AND conv = ?", key).fetchone()
            if row is None or row[0] != self._current_signature(*key):
                stale.append(key + (0,))
        if stale:
            self._reindex_many(stale)
        return bool(stale)

    def _search(self, query: Query, agent: Optional[str], rooms: tuple[str, ...], since: Optional[float],
                limit: int, offset: int) -> tuple[list[Hit], bool]:
        try:
            for attempt in range(2):
                rows = self._select(query, agent, rooms, since, limit + 1, offset)
                keys = {(r[0], r[1], r[2]) for r in rows}
                if attempt == 0 and self._refresh(keys):
                    continue
                break
        except sqlite3.OperationalError as e:
            if "fts5" in str(e) or "syntax" in str(e):
                log.warning("a search could not be run: %s", e)
                return [], False
            self._damaged(e)
            return [], False
        except sqlite3.DatabaseError as e:
            self._damaged(e)
            return [], False
        hits = [Hit(source=r[0], owner=r[1], conversation=r[2], session=r[3], speaker=r[4], seq=r[5],
                    message_id=r[6], role=r[7], at=r[8], snippet=snippet((r[9], r[10]), query.words))
                for r in rows[:limit]]
        return hits, len(rows) > limit

    def _select(self, query: Query, agent: Optional[str], rooms: tuple[str, ...], since: Optional[float],
                limit: int, offset: int) -> list:
        db = self._connection()
        where, params = ["fts MATCH ?"], [query.match]
        floor = time_rowid(since) if since is not None else None
        # A word said in tens of thousands of messages (a "the") would have every one of them
        # scored: only the newest matches are, enough for the pages anyone reads.
        cap = max(CANDIDATES, offset + limit + CANDIDATES // 4)
        bounds = [query.match] + ([floor] if floor is not None else [])
        newest = db.execute(
            "SELECT rowid FROM fts WHERE fts MATCH ?" + (" AND rowid >= ?" if floor is not None else "")
            + " ORDER BY rowid DESC LIMIT 1 OFFSET ?", bounds + [cap - 1]).fetchone()
        if newest is not None:
            floor = max(floor or 0, newest[0])
        if floor is not None:
            where.append("fts.rowid >= ?")
            params.append(floor)
        if agent is not None and rooms:
            # A room's people speak to every agent in it: their lines count for each.
            where.append("(m.agent = ? OR (m.agent = '' AND m.conv_row IN (SELECT id FROM convs"
                         " WHERE source = ? AND conv IN (SELECT value FROM json_each(?)))))")
            params += [agent, ROOM, json.dumps(list(rooms))]
        elif agent is not None:
            where.append("m.agent = ?")
            params.append(agent)
        weights = ", ".join(str(w) for w in COLUMN_WEIGHTS)
        # Ranked first, read after: only the page's own messages have their text read, not
        # every candidate's (SQLite would carry each one's text through the sort).
        sql = (
            "WITH page AS (SELECT fts.rowid AS id, m.ts AS ts,"
            f" bm25(fts, {weights}) * (1.0 + ? / (1.0 + max(? - m.ts, 0.0) / ?)) AS score"
            " FROM fts JOIN msgs m ON m.id = fts.rowid"
            f" WHERE {' AND '.join(where)}"
            " ORDER BY score, ts DESC LIMIT ? OFFSET ?)"
            " SELECT c.source, c.agent, c.conv, c.session, CASE WHEN m.role = 'assistant' THEN m.agent ELSE '' END,"
            " m.seq, m.message_id, m.role, m.ts, f.body, f.tools"
            " FROM page JOIN msgs m ON m.id = page.id JOIN convs c ON c.id = m.conv_row JOIN fts f ON f.rowid = page.id"
            " ORDER BY page.score, page.ts DESC"
        )
        return db.execute(sql, [RECENCY_BOOST, time.time(), RECENCY_SECONDS, *params, limit, offset]).fetchall()

    def _conversation_matches(self, source: str, owner: str, conv: str, query: Query) -> list[dict]:
        key = (source, owner, conv)
        try:
            self._refresh({key})
            db = self._connection()
            row = db.execute("SELECT id FROM convs WHERE source = ? AND agent = ? AND conv = ?", key).fetchone()
            if row is None:
                return []
            found = db.execute(
                "SELECT m.seq, m.message_id, m.role, m.turn FROM msgs m WHERE m.conv_row = ? AND m.id IN"
                " (SELECT rowid FROM fts WHERE fts MATCH ?) ORDER BY m.seq", (row[0], query.match)).fetchall()
        except sqlite3.OperationalError as e:
            if "fts5" in str(e) or "syntax" in str(e):
                return []
            self._damaged(e)
            return []
        except sqlite3.DatabaseError as e:
            self._damaged(e)
            return []
        return [{"seq": seq, "message_id": message_id, "role": role, "turn_id": turn}
                for seq, message_id, role, turn in found]


def time_rowid(at: float) -> int:
    """Row ids follow time, so the newest matches and a time filter are ranges of row ids."""
    return max(0, int(at * 1000)) << 6


def _room_searchable(line: dict) -> Optional[tuple[str, str]]:
    if line.get("kind") not in ("text", "report"):
        return None
    body = line.get("body")
    return (body, "") if isinstance(body, str) and body.strip() else None


def _skipped_session(session: Optional[str]) -> bool:
    # An agent's turns in a room are the room's lines, found there; its own copy of them (the
    # room's talk as its prompt, and its reply) would only show each line again.
    return bool(session) and session.startswith("room-")


def _chunk_count(signature: str) -> int:
    return signature.count("|") + 1 if signature else 0


def _rollback(db: sqlite3.Connection) -> None:
    try:
        db.execute("ROLLBACK")
    except sqlite3.Error:
        pass


def _log_failure(future: Future) -> None:
    error = future.exception()
    if error is not None:
        log.error("a search index job failed: %s: %s", type(error).__name__, error)
