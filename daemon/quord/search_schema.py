"""The search index's file: its tables, its version, how its row ids follow time, the words
that say whose a message is, and the table of every word the index holds.

Row ids follow the messages' time (milliseconds, shifted to leave room for messages of the same
millisecond), so the newest matches and a time filter are ranges of row ids, and a row's id
tells its time without a look-up.

Beside a message's words, its ``scope`` column holds a few words that say where it was said:
the agent whose conversation it is (or who said a room's line), the conversation, and for a
person's line in a room, that room. A filter by agent, or a conversation's own search, is then
part of the full-text match, which SQLite answers from its lists of rows, rather than a test
of every row found. These words begin with a private-use character: the tokenizer keeps it as
part of a word, but a search is made of runs of letters and digits, so nothing a user types
ever matches one of them.

The table of words is what a word being typed can still become (search_query.py); it is filled
from the words the index's own tokenizer makes of each message, through a small table in memory.
"""

from __future__ import annotations

INDEX_FILE = "search-index.sqlite3"
# 3: the scope column and the table of words. An index of another version is built again
# from the conversations.
SCHEMA_VERSION = 3
CHAT, ROOM = "chat", "room"
# Weights of the columns in the ranking: the message's words, its tool lines, the parts of its
# camelCase names; the scope words weigh nothing.
COLUMN_WEIGHTS = (1.0, 0.6, 0.4, 0.0)

TOKENIZER = "unicode61 remove_diacritics 2"
SCHEMA = (
    "CREATE TABLE convs (id INTEGER PRIMARY KEY, source TEXT NOT NULL, agent TEXT NOT NULL, conv TEXT NOT NULL,"
    " session TEXT, signature TEXT NOT NULL DEFAULT '', UNIQUE (source, agent, conv))",
    "CREATE TABLE msgs (id INTEGER PRIMARY KEY, conv_row INTEGER NOT NULL, agent TEXT NOT NULL, seq INTEGER NOT NULL,"
    " message_id TEXT, turn TEXT, role TEXT NOT NULL, ts REAL NOT NULL)",
    "CREATE INDEX msgs_by_conv ON msgs (conv_row, seq)",
    "CREATE VIRTUAL TABLE fts USING fts5(body, tools, extra, scope,"
    f" tokenize = '{TOKENIZER}', prefix = '2 3')",
    # Every word the index holds (never emptied: a word no longer said only finds nothing).
    "CREATE TABLE terms (term TEXT PRIMARY KEY) WITHOUT ROWID",
)
# The words of what is being indexed, as the index's own tokenizer makes them, on their way to
# ``terms`` (in memory, made anew with each connection).
STAGING = (
    f"CREATE VIRTUAL TABLE temp.fresh USING fts5(words, tokenize = '{TOKENIZER}', detail = none, content = '')",
    "CREATE VIRTUAL TABLE temp.fresh_terms USING fts5vocab(temp, fresh, 'row')",
)

_SCOPE_MARK = "\ue000"
_SAME_MILLISECOND_BITS = 6


def time_rowid(at: float) -> int:
    """The first row id of a message of this time."""
    return max(0, int(at * 1000)) << _SAME_MILLISECOND_BITS


def rowid_time_sql(column: str) -> str:
    """SQL for the time (seconds since the epoch) of the row whose id is in ``column``."""
    return f"(({column} >> {_SAME_MILLISECOND_BITS}) / 1000.0)"


def agent_scope(slug: str) -> str:
    """The scope word of an agent's conversations and of its lines in rooms."""
    return _SCOPE_MARK + "a" + slug.encode("utf-8").hex()


def conversation_scope(conv_row: int) -> str:
    return f"{_SCOPE_MARK}c{conv_row}"


def people_scope(conv_row: int) -> str:
    """The scope word of what people (not agents) said in a room."""
    return f"{_SCOPE_MARK}p{conv_row}"


def any_of(words: list[str]) -> str:
    """An FTS5 expression that matches any of these scope words in the scope column."""
    return "{scope} : (" + " OR ".join(f'"{w}"' for w in words) + ")"
