"""What the search index reads of a stored message, how a typed search becomes an FTS5 match
expression, and how a found message's snippet is cut and marked.

Words are what SQLite's unicode61 tokenizer makes of a text: runs of letters and digits, with
letter case and diacritics folded ("Café" is found by "cafe"). So a snake_case or dotted name is
found by any of its parts, and whole, typed as it is (its parts then have to follow one
another). A camelCase name is one word to the tokenizer: its parts, and every run of them, are
indexed beside the text as well, so ``parseHistoryPage`` is found by "history", "HistoryPage"
and "page".

Nothing the user types reaches SQLite as query syntax: every word is quoted, so quotes,
brackets, stars, NEAR, AND and the like are plain text.
"""

from __future__ import annotations

import re
import unicodedata
from dataclasses import dataclass
from typing import Any, Iterable, Optional

MAX_QUERY_CHARS = 500
MAX_QUERY_WORDS = 16
# A message longer than this is indexed by its beginning: nobody recalls the middle of a
# 200,000-character paste by one word, and the index stays a fraction of the history.
MAX_INDEXED_CHARS = 60_000
MAX_TOOL_CHARS = 600
SNIPPET_CHARS = 180
# The opening of the hidden first message that asks a new agent to greet the user.
HIDDEN_GREETING = "(SYSTEM: This is the very first moment the user has opened a chat with you"
# The fields of a tool call's input that say what it did, in the order a brief picks them.
TOOL_BRIEF_FIELDS = ("command", "file_path", "path", "url", "pattern", "query", "description", "prompt", "goal")

_WORD_RE = re.compile(r"[^\W_]+")
_CAMEL_PART_RE = re.compile(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+|\d+")
_MAX_CAMEL_PARTS = 8
_SPACES_RE = re.compile(r"\s+")
_NON_ASCII_RE = re.compile(r"[^\x00-\x7f]+")


class QueryError(ValueError):
    """A search text that cannot be searched for; the message says why, for the user."""


@dataclass(frozen=True)
class Query:
    """A parsed search: the FTS5 expression and the folded words to mark in what is found."""

    match: str
    words: tuple[str, ...]
    # While the last word is being typed (and matched as a prefix): the phrases before its
    # phrase, the words of its phrase before it, and the word itself.
    typing: Optional[tuple[str, tuple[str, ...], str]] = None

    def __bool__(self) -> bool:
        return bool(self.match)

    def completed(self, words: Iterable[str]) -> str:
        """The expression with the word being typed replaced by any of ``words`` (whole words
        of the index that begin with it)."""
        if self.typing is None:
            return self.match
        head, before, _ = self.typing
        phrases = " OR ".join('"' + " ".join(before + (w,)) + '"' for w in words)
        return (head + " AND " if head else "") + "(" + phrases + ")"


def fold(text: str) -> str:
    """Lower case without diacritics, one character for one character where it can."""
    return "".join(_fold_char(c) for c in text)


def _fold_char(c: str) -> str:
    if c.isascii():
        return c.lower()
    base = "".join(d for d in unicodedata.normalize("NFD", c) if not unicodedata.combining(d))
    return (base or c).casefold()


def words_of(text: str) -> list[str]:
    return _WORD_RE.findall(text)


def camel_parts(text: str) -> str:
    """The parts of the camelCase words in ``text``, and each run of two or more of them joined,
    as one text of words (empty when there are none)."""
    extra: list[str] = []
    seen: set[str] = set()
    for word in words_of(text):
        if len(word) > 64 or word.islower() or word.isupper() or word.isdigit():
            continue
        parts = _CAMEL_PART_RE.findall(word)
        if len(parts) < 2 or len(parts) > _MAX_CAMEL_PARTS or "".join(parts) != word:
            continue
        lowered = [p.lower() for p in parts]
        for i in range(len(lowered)):
            for j in range(i + 1, len(lowered) + 1):
                if j - i == len(lowered):
                    continue  # the whole word is in the text itself
                joined = "".join(lowered[i:j])
                if joined not in seen:
                    seen.add(joined)
                    extra.append(joined)
    return " ".join(extra)


def tool_brief(tool: Any) -> str:
    """One line for a stored tool call: its name and what it acted on."""
    if not isinstance(tool, dict) or not isinstance(tool.get("name"), str):
        return ""
    line = tool["name"]
    params = tool.get("input")
    if isinstance(params, dict):
        for field in TOOL_BRIEF_FIELDS:
            value = params.get(field)
            if isinstance(value, str) and value.strip():
                line += " " + " ".join(value.split())
                break
    return line[:MAX_TOOL_CHARS]


def searchable(message: dict) -> Optional[tuple[str, str]]:
    """(text, tool lines) of a stored message as the index keeps them; None for one that is never
    shown (other roles, the hidden greeting, an empty message)."""
    role = message.get("role")
    if role not in ("user", "assistant"):
        return None
    content = message.get("content")
    content = content if isinstance(content, str) else ""
    if role == "user" and content.lstrip().startswith(HIDDEN_GREETING):
        return None
    tools = message.get("tools") if role == "assistant" else None
    lines = "\n".join(b for b in (tool_brief(t) for t in tools) if b) if isinstance(tools, list) else ""
    if not content.strip() and not lines:
        return None
    return content[:MAX_INDEXED_CHARS], lines


def parse_query(text: str) -> Query:
    """The FTS5 expression for what the user typed. Words must all occur; a quoted part is a
    phrase; the last word, while it is still being typed (no space after it), matches as a
    prefix. An empty match means there is nothing to search for."""
    if len(text) > MAX_QUERY_CHARS:
        raise QueryError(f"the search text is longer than {MAX_QUERY_CHARS} characters")
    clean = "".join(" " if unicodedata.category(c) in ("Cc", "Cf", "Cs") else c for c in text)
    groups: list[tuple[list[str], bool]] = []  # (words, quoted)
    for i, part in enumerate(clean.split('"')):
        in_quotes = i % 2 == 1
        if in_quotes:
            found = words_of(part)
            if found:
                groups.append((found, True))
            continue
        for chunk in part.split():
            found = words_of(chunk)
            if found:
                groups.append((found, False))
    words = [w for group, _ in groups for w in group]
    if len(words) > MAX_QUERY_WORDS:
        raise QueryError(f"search for at most {MAX_QUERY_WORDS} words at once")
    if not groups:
        return Query("", ())
    # Still being typed: the text ends inside its last word (an open quote counts too).
    typing = bool(words_of(clean[-1]))
    terms = ['"' + " ".join(group) + '"' for group, _ in groups]
    last = groups[-1][0]
    prefix = None
    # A single letter as a prefix would match nearly every message: it waits for the next.
    if typing and len(last[-1]) > 1:
        prefix = (" ".join(terms[:-1]), tuple(last[:-1]), last[-1])
        terms[-1] += "*"
    folded = tuple(dict.fromkeys(fold(w) for w in words))
    return Query(" ".join(terms), folded, prefix)


def _starts_word(text: str, i: int) -> bool:
    """Whether a word (or a camelCase part of one) begins at ``text[i]``."""
    c = text[i]
    if not c.isalnum():
        return False
    prev = text[i - 1] if i > 0 else ""
    if not prev or not prev.isalnum():
        return True
    return (prev.islower() and c.isupper()) or (prev.isdigit() != c.isdigit())


def _folded_with_origin(text: str) -> tuple[str, Optional[list[int]]]:
    """``text`` folded, and for each folded character the position it came from (None when
    folding kept every position). Runs of ASCII fold in one pass; only the other characters are
    folded one by one (a found message can be tens of thousands of characters long)."""
    if text.isascii():
        return text.lower(), None
    pieces: list[str] = []
    origin: list[int] = []
    done = 0
    for run in _NON_ASCII_RE.finditer(text):
        start, end = run.span()
        pieces.append(text[done:start].lower())
        origin.extend(range(done, start))
        for index in range(start, end):
            piece = _fold_char(text[index])
            pieces.append(piece)
            origin.extend([index] * len(piece))
        done = end
    pieces.append(text[done:].lower())
    origin.extend(range(done, len(text)))
    return "".join(pieces), origin


def marked_ranges(text: str, words: Iterable[str]) -> list[tuple[int, int]]:
    """Where the searched words occur in ``text`` (each at the start of a word or of a camelCase
    part), as sorted, non-overlapping (start, end) ranges of characters."""
    words = [w for w in words if w]
    if not words or not text:
        return []
    folded, origin = _folded_with_origin(text)
    ranges: list[tuple[int, int]] = []
    for word in words:
        at = folded.find(word)
        while at >= 0:
            if origin is None:
                if _starts_word(text, at):
                    ranges.append((at, at + len(word)))
            else:
                first = origin[at]
                if _starts_word(text, first) and (at == 0 or origin[at - 1] != first):
                    ranges.append((first, origin[at + len(word) - 1] + 1))
            at = folded.find(word, at + 1)
    ranges.sort()
    merged: list[tuple[int, int]] = []
    for start, end in ranges:
        if merged and start <= merged[-1][1]:
            merged[-1] = (merged[-1][0], max(end, merged[-1][1]))
        else:
            merged.append((start, end))
    return merged


def snippet(texts: Iterable[str], words: Iterable[str], width: int = SNIPPET_CHARS) -> list[dict]:
    """A stretch of the first text that holds a searched word, around its first occurrence, as
    parts ``{"text", "match"}``; the start of the first non-empty text when none holds one."""
    words = list(words)
    chosen, ranges = "", []
    for text in texts:
        if not text:
            continue
        found = marked_ranges(text, words)
        if found:
            chosen, ranges = text, found
            break
        if not chosen:
            chosen = text
    if not chosen:
        return []
    first = ranges[0][0] if ranges else 0
    start = max(0, first - width // 3)
    # Begin at a word boundary rather than in the middle of a word.
    if start > 0:
        space = chosen.find(" ", start, first)
        start = space + 1 if space >= 0 else start
    end = min(len(chosen), start + width)
    parts: list[dict] = []

    def add(piece: str, match: bool) -> None:
        if not match:
            piece = _SPACES_RE.sub(" ", piece)
        if piece:
            parts.append({"text": piece, "match": match})

    cursor = start
    if start > 0:
        parts.append({"text": "…", "match": False})
    for a, b in ranges:
        if b <= start or a >= end:
            continue
        a, b = max(a, start), min(b, end)
        add(chosen[cursor:a], False)
        add(chosen[a:b], True)
        cursor = b
    add(chosen[cursor:end], False)
    if end < len(chosen):
        parts.append({"text": "…", "match": False})
    return parts
