"""Keeping the search index's file in step with the stored conversations: opening it (and
throwing away one that is damaged or of another version), finding what changed while the daemon
was away, and writing, replacing and dropping a conversation's rows.

Each function here runs on the index's own thread, inside the transaction its caller opened.
"""

from __future__ import annotations

import logging
import os
import sqlite3
from pathlib import Path
from typing import Optional

from .history_files import files_signature, history_signature, read_history_folder
from .search_schema import (CHAT, ROOM, SCHEMA, SCHEMA_VERSION, STAGING, agent_scope, conversation_scope,
                            people_scope, time_rowid)
from .search_text import camel_parts, searchable
from .storage import Storage
from .util import parse_time

log = logging.getLogger("quord.search")

# A conversation's size, in messages, as the plan guesses it from its chunk files.
_MESSAGES_PER_CHUNK = 200


def open_index(path: Path) -> sqlite3.Connection:
    """The index file, ready to use; one that is damaged or of another version is replaced by
    an empty one (the sync then fills it from the conversations)."""
    path.parent.mkdir(parents=True, exist_ok=True)
    existed = path.exists()
    try:
        db = _connect(path)
        version = db.execute("PRAGMA user_version").fetchone()[0]
        if version == SCHEMA_VERSION:
            if db.execute("PRAGMA quick_check").fetchone()[0] == "ok":
                return db
            log.warning("the search index is damaged; it is built again from the stored conversations")
        elif existed and version:
            log.info("the search index was written by another version (%d, now %d); it is built again from the "
                     "stored conversations", version, SCHEMA_VERSION)
        else:
            log.info("there is no search index yet; it is built from the stored conversations")
        db.close()
    except sqlite3.DatabaseError as e:
        log.warning("the search index cannot be read (%s); it is built again from the stored conversations", e)
    remove_index_files(path)
    db = _connect(path)
    with db:
        for statement in SCHEMA:
            db.execute(statement)
        db.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")
    return db


def _connect(path: Path) -> sqlite3.Connection:
    db = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
    # The index can always be built again from the conversations: a commit need not wait
    # for the disk, only stay whole (write-ahead log).
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = NORMAL")
    db.execute("PRAGMA temp_store = MEMORY")
    for statement in STAGING:
        db.execute(statement)
    return db


def remove_index_files(path: Path) -> None:
    for suffix in ("", "-wal", "-shm", "-journal"):
        try:
            os.unlink(str(path) + suffix)
        except FileNotFoundError:
            pass


def plan(db: sqlite3.Connection, storage: Storage) -> tuple[list[tuple], list[tuple[str, str, str]]]:
    """(conversations to read again: (source, owner, id, size guess), indexed ones that are gone)."""
    indexed = {(s, a, c): sig for s, a, c, sig in db.execute("SELECT source, agent, conv, signature FROM convs")}
    stale: list[tuple] = []
    present: set[tuple[str, str, str]] = set()
    for slug, conv, folder in storage.stored_conversations():
        key = (CHAT, slug, conv)
        present.add(key)
        signature = history_signature(folder)
        if indexed.get(key) != signature:
            stale.append((CHAT, slug, conv, _chunk_count(signature) * _MESSAGES_PER_CHUNK))
    for room_id, path in storage.stored_room_transcripts():
        key = (ROOM, "", room_id)
        present.add(key)
        if indexed.get(key) != files_signature([path]):
            stale.append((ROOM, "", room_id, _MESSAGES_PER_CHUNK))
    gone = [key for key in indexed if key not in present]
    return stale, gone


def compact(db: sqlite3.Connection) -> None:
    """After a large rebuild: the index's segments merged into one and the file written anew
    without the pages the build left free (a third of it, built conversation by conversation)."""
    db.execute("INSERT INTO fts (fts) VALUES ('optimize')")
    db.execute("VACUUM")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")


def current_signature(storage: Storage, source: str, owner: str, conv: str) -> str:
    if source == CHAT:
        return history_signature(storage.conversation_folder(owner, conv))
    return files_signature([storage.room_transcript_path(conv)])


def reindex(db: sqlite3.Connection, storage: Storage, source: str, owner: str, conv: str,
            sessions: dict[str, dict]) -> None:
    """Reads one conversation again from its files (the signature first: a write in between
    only makes it look out of date later)."""
    signature = current_signature(storage, source, owner, conv)
    delete_conv(db, source, owner, conv)
    if not signature:
        return
    if source == CHAT:
        rows = read_history_folder(storage.conversation_folder(owner, conv))
        session = session_of(storage, owner, conv, sessions)
    else:
        rows = storage.read_room_transcript(conv)
        session = None
    conv_row = _add_conv(db, source, owner, conv, session, signature)
    if source == CHAT and _skipped_session(session):
        return
    insert_rows(db, conv_row, source, owner, rows, after=None)


def session_of(storage: Storage, slug: str, conv: str, cache: dict[str, dict]) -> Optional[str]:
    if slug not in cache:
        doc = storage.read_agent_doc(slug, "sessions", {})
        chats = doc.get("chats") if isinstance(doc, dict) else None
        cache[slug] = chats if isinstance(chats, dict) else {}
    chat = cache[slug].get(conv)
    session = chat.get("session_slug") if isinstance(chat, dict) else None
    return session if isinstance(session, str) else None


def append_chat(db: sqlite3.Connection, storage: Storage, slug: str, conv: str, messages: list[dict],
                signature: str) -> None:
    row = db.execute("SELECT id, session FROM convs WHERE source = ? AND agent = ? AND conv = ?",
                     (CHAT, slug, conv)).fetchone()
    if row is None:
        session = session_of(storage, slug, conv, {})
        conv_row = _add_conv(db, CHAT, slug, conv, session, signature)
        before = None
    else:
        conv_row, session = row
        db.execute("UPDATE convs SET signature = ? WHERE id = ?", (signature, conv_row))
        before = db.execute("SELECT coalesce(max(seq), 0) FROM msgs WHERE conv_row = ?", (conv_row,)).fetchone()[0]
    if not _skipped_session(session):
        # A message already read with its whole conversation is not added twice.
        insert_rows(db, conv_row, CHAT, slug, messages, after=before)


def write_room(db: sqlite3.Connection, room_id: str, lines: list[dict], signature: str) -> None:
    row = db.execute("SELECT id FROM convs WHERE source = ? AND agent = '' AND conv = ?", (ROOM, room_id)).fetchone()
    last = db.execute("SELECT coalesce(max(seq), 0) FROM msgs WHERE conv_row = ?",
                      (row[0],)).fetchone()[0] if row else 0
    newest = max((m.get("seq") for m in lines if isinstance(m.get("seq"), int)), default=0)
    if row is None or newest < last:
        # New, or written anew shorter (a group's room emptied): read it whole.
        delete_conv(db, ROOM, "", room_id)
        conv_row = _add_conv(db, ROOM, "", room_id, None, signature)
        insert_rows(db, conv_row, ROOM, "", lines, after=None)
    else:
        db.execute("UPDATE convs SET signature = ? WHERE id = ?", (signature, row[0]))
        insert_rows(db, row[0], ROOM, "", lines, after=last)


def agent_conversations(db: sqlite3.Connection, slug: str) -> list[tuple[str, str, str]]:
    return [(CHAT, slug, c) for (c,) in db.execute("SELECT conv FROM convs WHERE source = ? AND agent = ?", (CHAT, slug))]


def delete_conv(db: sqlite3.Connection, source: str, owner: str, conv: str) -> None:
    row = db.execute("SELECT id FROM convs WHERE source = ? AND agent = ? AND conv = ?", (source, owner, conv)).fetchone()
    if row is None:
        return
    db.execute("DELETE FROM fts WHERE rowid IN (SELECT id FROM msgs WHERE conv_row = ?)", (row[0],))
    db.execute("DELETE FROM msgs WHERE conv_row = ?", (row[0],))
    db.execute("DELETE FROM convs WHERE id = ?", (row[0],))


def _add_conv(db: sqlite3.Connection, source: str, owner: str, conv: str, session: Optional[str],
              signature: str) -> int:
    return db.execute("INSERT INTO convs (source, agent, conv, session, signature) VALUES (?, ?, ?, ?, ?)",
                      (source, owner, conv, session, signature)).lastrowid


def insert_rows(db: sqlite3.Connection, conv_row: int, source: str, owner: str, rows: list[dict],
                after: Optional[int]) -> None:
    where = conversation_scope(conv_row)
    staged = False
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
            scope = f"{agent_scope(owner)} {where}"
        else:
            found = _room_searchable(message)
            sender = message.get("sender")
            speaker = sender[6:] if isinstance(sender, str) and sender.startswith("agent:") else ""
            role = "assistant" if speaker else "user"
            at = parse_time(message.get("at")) or 0.0
            message_id = turn = None
            scope = f"{agent_scope(speaker) if speaker else people_scope(conv_row)} {where}"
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
        extra = camel_parts(body + "\n" + tools)
        db.execute("INSERT INTO fts (rowid, body, tools, extra, scope) VALUES (?, ?, ?, ?, ?)",
                   (rowid, body, tools, extra, scope))
        db.execute("INSERT INTO fresh (words) VALUES (?)", (f"{body}\n{tools}\n{extra}",))
        staged = True
    if staged:
        _learn_words(db)


def _learn_words(db: sqlite3.Connection) -> None:
    """The words just indexed, added to the table of every word the index holds."""
    db.execute("INSERT OR IGNORE INTO terms (term) SELECT term FROM fresh_terms")
    db.execute("INSERT INTO fresh (fresh) VALUES ('delete-all')")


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
