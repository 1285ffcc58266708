"""Answering a search from the index: the best matches, best first, a page at a time, and every
match of one conversation (for the find bar).

Relevance is SQLite's bm25 over the message's words, its tool lines and the parts of its
camelCase names; among matches about as relevant, the newer is better. A word said in tens of
thousands of messages (a "the") would have every one of them scored, and scoring is what such a
search spends its time on: only its newest matches are ranked, enough for the pages anyone
reads. The filters (agent, time) are part of the match, so those are the newest matches the
filters let through.
"""

from __future__ import annotations

import json
import sqlite3
import time
from dataclasses import dataclass
from typing import Optional

from .search_schema import (COLUMN_WEIGHTS, ROOM, agent_scope, any_of, conversation_scope, people_scope, rowid_time_sql,
                            time_rowid)
from .search_text import Query, snippet

# How many of the newest matches of a search are ranked.
CANDIDATES = 2_000
# A word being typed is matched as the whole words it can still become when they are at most
# this many (see completed_match); a shorter beginning is looked up in FTS5's own index of
# beginnings of words.
MAX_COMPLETIONS = 16
MIN_COMPLETED_CHARS = 4
# Relevance first; among matches about as relevant, the newer is better: a match of today
# weighs half as much again as one of long ago, and the extra halves within about a month.
RECENCY_BOOST = 0.5
RECENCY_SECONDS = 30 * 24 * 3600.0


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


def find(db: sqlite3.Connection, query: Query, agent: Optional[str], rooms: tuple[str, ...],
         since: Optional[float], limit: int, offset: int) -> list[tuple]:
    """The rows of one page of the best matches: (source, owner, conversation, session, speaker,
    seq, message_id, role, time, text, tool lines)."""
    match = completed_match(db, query)
    if match is None:
        return []
    if agent is not None:
        # A room's people speak to every agent in it: their lines count for each.
        scopes = [agent_scope(agent)]
        if rooms:
            scopes += [people_scope(row) for (row,) in db.execute(
                "SELECT id FROM convs WHERE source = ? AND conv IN (SELECT value FROM json_each(?))",
                (ROOM, json.dumps(list(rooms))))]
        match = f"({match}) AND {any_of(scopes)}"
    floor = time_rowid(since) if since is not None else 0
    weights = ", ".join(str(w) for w in COLUMN_WEIGHTS)
    # The newest matches are scored as they are found (FTS5 walks its lists from the newest
    # row and stops at the cap); only the page's own messages have their text read. A row's
    # time is in its id.
    sql = (
        f"WITH found AS (SELECT rowid AS id, bm25(fts, {weights}) AS relevance FROM fts"
        " WHERE fts MATCH ? AND rowid >= ? ORDER BY rowid DESC LIMIT ?),"
        f" page AS (SELECT id, relevance * (1.0 + ? / (1.0 + max(? - {rowid_time_sql('id')}, 0.0) / ?)) AS score"
        " FROM found ORDER BY score, id DESC LIMIT ? OFFSET ?)"
        " SELECT c.source, c.agent, c.conv, c.session, CASE WHEN m.role = 'assistant' THEN m.agent ELSE '' END,"
        " m.seq, m.message_id, m.role, m.ts, f.body, f.tools"
        " FROM page JOIN msgs m ON m.id = page.id JOIN convs c ON c.id = m.conv_row JOIN fts f ON f.rowid = page.id"
        " ORDER BY page.score, page.id DESC"
    )
    cap = max(CANDIDATES, offset + limit + CANDIDATES // 4)
    return db.execute(sql, (match, floor, cap, RECENCY_BOOST, time.time(), RECENCY_SECONDS, limit, offset)).fetchall()


def hits(rows: list[tuple], query: Query) -> list[Hit]:
    return [Hit(source=r[0], owner=r[1], conversation=r[2], session=r[3], speaker=r[4], seq=r[5],
                message_id=r[6], role=r[7], at=r[8], snippet=snippet((r[9], r[10]), query.words))
            for r in rows]


def conversation_matches(db: sqlite3.Connection, conv_row: int, query: Query) -> list[dict]:
    """Every message of one indexed conversation that matches, oldest first."""
    match = completed_match(db, query)
    if match is None:
        return []
    match = f"({match}) AND {any_of([conversation_scope(conv_row)])}"
    found = db.execute(
        "SELECT m.seq, m.message_id, m.role, m.turn FROM fts JOIN msgs m ON m.id = fts.rowid"
        " WHERE fts MATCH ? ORDER BY m.seq", (match,)).fetchall()
    return [{"seq": seq, "message_id": message_id, "role": role, "turn_id": turn}
            for seq, message_id, role, turn in found]


def completed_match(db: sqlite3.Connection, query: Query) -> Optional[str]:
    """The query's FTS5 expression, with the word being typed written out as the few whole words
    of the index it can still become; None when it can become none (nothing matches).

    FTS5 answers a word's beginning (``"tide"*``) by merging the lists of rows of every word that
    begins so, positions and all, before it finds the first match, and again for the ranking's
    count of matches: for a common word, most of a search's time. The same words named one by
    one are read only as far as the newest matches go.
    """
    if query.typing is None:
        return query.match
    beginning = query.typing[2]
    if not beginning.isascii() or len(beginning) < MIN_COMPLETED_CHARS:
        # FTS5 folds other letters its own way; short beginnings have an index of their own.
        return query.match
    start = beginning.lower()
    end = start[:-1] + chr(ord(start[-1]) + 1)
    words = [w for (w,) in db.execute("SELECT term FROM terms WHERE term >= ? AND term < ? LIMIT ?",
                                      (start, end, MAX_COMPLETIONS + 1))]
    if not words:
        return None
    if len(words) > MAX_COMPLETIONS:
        return query.match
    return query.completed(words)

