"""The full-text index of everything said: every message of every agent's conversations
(archived chats, sessions on other channels and routine runs included) and every line of the
rooms, in one SQLite FTS5 file in the data directory.

The stored conversations are the truth; the index is only a way to find things in them fast.
It learns of each message as it is stored (``Storage`` tells it), and at start it compares
each conversation's files with what it indexed and reads again, in the background, whatever
is missing, changed or gone. A file that SQLite cannot read, or one of another version, is
thrown away and built anew (search_upkeep.py). Before it answers (search_query.py), it checks
that the conversations of what it found are still as it indexed them, and reads again those
that are not.

All SQLite work runs on one thread of its own, one job after another: the event loop only
hands jobs over, so storing a reply does not wait on the index, and a rebuild goes in small
transactions between which searches are answered.
"""

from __future__ import annotations

import asyncio
import logging
import sqlite3
import threading
from concurrent.futures import Future, ThreadPoolExecutor
from pathlib import Path
from typing import Any, Callable, Iterable, Optional

from . import search_query, search_upkeep
from .search_query import Hit
from .search_schema import CHAT, INDEX_FILE, ROOM
from .search_text import Query
from .storage import Storage

log = logging.getLogger("quord.search")

# A rebuild commits after about this many messages, so searches get their turn in between.
BATCH_MESSAGES = 2_000
# A rebuild of at least this many messages (by the chunks read) is compacted after it.
COMPACT_AFTER = 20_000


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
        signature = search_upkeep.current_signature(self.storage, CHAT, slug, conversation_id)
        self._submit((CHAT, slug, conversation_id), self._write, search_upkeep.append_chat, self.storage, slug,
                     conversation_id, list(messages), signature)

    def conversation_removed(self, slug: str, conversation_id: str) -> None:
        self._submit((CHAT, slug, conversation_id), self._drop_many, [(CHAT, slug, conversation_id)])

    def agent_removed(self, slug: str) -> None:
        self._submit(None, self._drop_agent, slug)

    def room_written(self, room_id: str, lines: list[dict]) -> None:
        signature = search_upkeep.current_signature(self.storage, ROOM, "", room_id)
        self._submit((ROOM, "", room_id), self._write, search_upkeep.write_room, room_id, list(lines), signature)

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
            self._db = search_upkeep.open_index(self.path)
        return self._db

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
        search_upkeep.remove_index_files(self.path)
        self._generation += 1
        if not self._closed and self._loop is not None:
            asyncio.run_coroutine_threadsafe(self._restart_sync(), self._loop)

    async def _restart_sync(self) -> None:
        if self._sync_task is not None and not self._sync_task.done():
            return
        self._sync_task = asyncio.get_running_loop().create_task(self._sync())

    def _write(self, fn: Callable, *args) -> None:
        """``fn(db, *args)`` in one transaction; a failure inside the file has it built again."""
        db = self._connection()
        try:
            db.execute("BEGIN")
            fn(db, *args)
            db.execute("COMMIT")
        except sqlite3.DatabaseError as e:
            _rollback(db)
            self._damaged(e)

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
        return search_upkeep.plan(self._connection(), self.storage)

    def _compact(self) -> None:
        try:
            search_upkeep.compact(self._connection())
        except sqlite3.DatabaseError as e:
            self._damaged(e)

    def _reindex_many(self, items: list[tuple]) -> None:
        sessions: dict[str, dict] = {}

        def reindex(db: sqlite3.Connection) -> None:
            for source, owner, conv, _ in items:
                # Messages whose own jobs are still queued are read here from the files too;
                # those jobs then find them indexed and add nothing.
                search_upkeep.reindex(db, self.storage, source, owner, conv, sessions)

        self._write(reindex)

    def _drop_many(self, keys: list[tuple[str, str, str]]) -> None:
        def drop(db: sqlite3.Connection) -> None:
            for source, owner, conv in keys:
                search_upkeep.delete_conv(db, source, owner, conv)

        self._write(drop)

    def _drop_agent(self, slug: str) -> None:
        self._drop_many(search_upkeep.agent_conversations(self._connection(), slug))

    # -- answering ----------------------------------------------------------------------------

    def _refresh(self, keys: set[tuple[str, str, str]]) -> bool:
        """Reads again those of these conversations whose files changed since they were indexed
        (unless a job for one is already queued). True when one was read again."""
        db = self._connection()
        stale = []
        for key in keys:
            if self._is_pending(key):
                continue
            row = db.execute("SELECT signature FROM convs WHERE source = ? AND agent = ? AND conv = ?", key).fetchone()
            if row is None or row[0] != search_upkeep.current_signature(self.storage, *key):
                stale.append(key + (0,))
        if stale:
            self._reindex_many(stale)
        return bool(stale)

    def _search(self, query: Query, agent: Optional[str], rooms: tuple[str, ...], since: Optional[float],
                limit: int, offset: int) -> tuple[list[Hit], bool]:
        def answer(db: sqlite3.Connection) -> list[tuple]:
            rows = search_query.find(db, query, agent, rooms, since, limit + 1, offset)
            if self._refresh({(r[0], r[1], r[2]) for r in rows}):
                rows = search_query.find(self._connection(), query, agent, rooms, since, limit + 1, offset)
            return rows

        rows = self._answer(answer, [])
        return search_query.hits(rows[:limit], query), len(rows) > limit

    def _conversation_matches(self, source: str, owner: str, conv: str, query: Query) -> list[dict]:
        key = (source, owner, conv)

        def answer(db: sqlite3.Connection) -> list[dict]:
            self._refresh({key})
            db = self._connection()
            row = db.execute("SELECT id FROM convs WHERE source = ? AND agent = ? AND conv = ?", key).fetchone()
            return search_query.conversation_matches(db, row[0], query) if row is not None else []

        return self._answer(answer, [])

    def _answer(self, fn: Callable[[sqlite3.Connection], Any], nothing: Any) -> Any:
        """``fn(db)``; a search SQLite cannot run finds nothing, and a failure inside the file
        has it built again."""
        try:
            return fn(self._connection())
        except sqlite3.OperationalError as e:
            if "fts5" in str(e) or "syntax" in str(e):
                log.warning("a search could not be run: %s", e)
                return nothing
            self._damaged(e)
        except sqlite3.DatabaseError as e:
            self._damaged(e)
        return nothing


def _rollback(db: sqlite3.Connection) -> None:
    try:
        db.execute("ROLLBACK")
    except sqlite3.Error:
        pass


def _log_failure(future: Future) -> None:
    error = future.exception()
    if error is not None:
        log.error("a search index job failed: %s: %s", type(error).__name__, error)
