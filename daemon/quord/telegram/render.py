"""A reply's markdown as Telegram shows it: cut into messages Telegram takes, each as its HTML subset.

Telegram takes at most 4,096 characters (counted in UTF-16 units) per message:
a long reply is cut at paragraph ends where it can, else at line ends, then at
spaces, and a code block cut in two is closed and opened again. Each piece is
turned into the few HTML tags Telegram knows (bold, italic, strike, code,
pre, links, quotes); everything else is escaped, so no text of the model's can
become markup. Markup that would not nest properly is sent as escaped text.
"""

from __future__ import annotations

import html
import re

LIMIT = 4096

_FENCE = re.compile(r"^\s{0,3}(`{3,}|~{3,})\s*([^\s`]*)\s*$")
_RULE = re.compile(r"^\s{0,3}([-*_])(?:\s*\1){2,}\s*$")
_HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)(?:\s+#+)?\s*$")
_BULLET = re.compile(r"^(\s*)[-*+]\s+(.*)$")
_QUOTE = re.compile(r"^\s{0,3}>\s?")
_LANGUAGE = re.compile(r"^[A-Za-z0-9_+#.-]{1,32}$")
_CODE_OR_LINK = re.compile(r"(`+)(.+?)\1|\[([^\]\n]+)\]\(([^()\s]+)\)")
_EMPHASIS = (
    (re.compile(r"\*\*(?=\S)(.+?)(?<=\S)\*\*"), "b"),
    (re.compile(r"(?<!\w)__(?=\S)(.+?)(?<=\S)__(?!\w)"), "b"),
    (re.compile(r"~~(?=\S)(.+?)(?<=\S)~~"), "s"),
    (re.compile(r"(?<![\w*])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?![\w*])"), "i"),
    (re.compile(r"(?<![\w_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![\w_])"), "i"),
)
_TAG = re.compile(r"<(/?)([bis])>")
_SAFE_SCHEMES = ("http://", "https://", "mailto:", "tg://")


def utf16_len(text: str) -> int:
    """Telegram's length of a text: UTF-16 code units (an emoji beyond the basic plane counts twice)."""
    return len(text.encode("utf-16-le")) // 2


# -- cutting -------------------------------------------------------------------------

def _hard_cut(text: str, limit: int) -> list[str]:
    pieces, current, size = [], [], 0
    for char in text:
        width = utf16_len(char)
        if size + width > limit:
            pieces.append("".join(current))
            current, size = [], 0
        current.append(char)
        size += width
    if current:
        pieces.append("".join(current))
    return pieces


def _pack(parts: list[str], sep: str, limit: int) -> list[str]:
    """Joins consecutive ``parts`` (each within ``limit``) with ``sep`` into as few pieces as fit."""
    pieces: list[str] = []
    current: str | None = None
    for part in parts:
        joined = part if current is None else current + sep + part
        if utf16_len(joined) <= limit:
            current = joined
        else:
            if current is not None:
                pieces.append(current)
            current = part
    if current is not None:
        pieces.append(current)
    return pieces


def _prose(text: str, limit: int) -> list[str]:
    """A paragraph too long for one message, cut at line ends, then spaces, then anywhere."""
    if utf16_len(text) <= limit:
        return [text]
    lines: list[str] = []
    for line in text.split("\n"):
        if utf16_len(line) <= limit:
            lines.append(line)
            continue
        words: list[str] = []
        for word in line.split(" "):
            words.extend([word] if utf16_len(word) <= limit else _hard_cut(word, limit))
        lines.extend(_pack(words, " ", limit))
    return _pack(lines, "\n", limit)


def _code(opening: str, marker: str, body: list[str], limit: int) -> list[str]:
    """A code block too long for one message: each piece closed and the next opened again."""
    room = max(limit - utf16_len(opening) - utf16_len(marker) - 2, 1)
    lines: list[str] = []
    for line in body:
        lines.extend([line] if utf16_len(line) <= room else _hard_cut(line, room))
    return [f"{opening}\n{inner}\n{marker}" for inner in _pack(lines, "\n", room)]


def _blocks(text: str) -> list[tuple[str, tuple[str, str, list[str]] | None]]:
    """Paragraphs (split at blank lines) and code blocks (kept whole, blank lines and all)."""
    blocks: list[tuple[str, tuple[str, str, list[str]] | None]] = []
    lines = text.split("\n")
    paragraph: list[str] = []

    def end_paragraph() -> None:
        if paragraph:
            blocks.append(("\n".join(paragraph), None))
            paragraph.clear()

    i = 0
    while i < len(lines):
        fence = _FENCE.match(lines[i])
        if fence:
            end_paragraph()
            opening, marker = lines[i].strip(), fence.group(1)
            body, i = [], i + 1
            while i < len(lines) and lines[i].strip() != marker:
                body.append(lines[i])
                i += 1
            i += 1
            blocks.append(("\n".join([opening, *body, marker]), (opening, marker, body)))
            continue
        if lines[i].strip() == "":
            end_paragraph()
        else:
            paragraph.append(lines[i])
        i += 1
    end_paragraph()
    return blocks


def split_message(text: str, limit: int = LIMIT) -> list[str]:
    """``text`` in pieces of at most ``limit`` UTF-16 units, cut at paragraph ends where it can."""
    text = text.strip("\n")
    if not text.strip():
        return []
    if utf16_len(text) <= limit:
        return [text]
    parts: list[str] = []
    for block, code in _blocks(text):
        if utf16_len(block) <= limit:
            parts.append(block)
        elif code is not None:
            parts.extend(_code(*code, limit))
        else:
            parts.extend(_prose(block, limit))
    return _pack(parts, "\n\n", limit)


# -- markdown to Telegram's HTML -------------------------------------------------------

def escape(text: str) -> str:
    return html.escape(text, quote=False)


def _balanced(markup: str) -> bool:
    stack: list[str] = []
    for closing, tag in _TAG.findall(markup):
        if not closing:
            stack.append(tag)
        elif not stack or stack.pop() != tag:
            return False
    return not stack


def _emphasis(raw: str) -> str:
    escaped = escape(raw)
    marked = escaped
    for pattern, tag in _EMPHASIS:
        marked = pattern.sub(lambda m, t=tag: f"<{t}>{m.group(1)}</{t}>", marked)
    return marked if _balanced(marked) else escaped


def inline(text: str) -> str:
    """One line's code spans, links and emphasis as tags; everything else escaped."""
    parts: list[str] = []
    at = 0
    for m in _CODE_OR_LINK.finditer(text):
        parts.append(_emphasis(text[at:m.start()]))
        if m.group(1):
            parts.append(f"<code>{escape(m.group(2))}</code>")
        elif m.group(4).lower().startswith(_SAFE_SCHEMES):
            parts.append(f'<a href="{html.escape(m.group(4), quote=True)}">{_emphasis(m.group(3))}</a>')
        else:
            parts.append(_emphasis(m.group(0)))
        at = m.end()
    parts.append(_emphasis(text[at:]))
    return "".join(parts)


def to_html(markdown: str) -> str:
    out: list[str] = []
    lines = markdown.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = _FENCE.match(line)
        if fence:
            marker, language = fence.group(1), fence.group(2)
            body, i = [], i + 1
            while i < len(lines) and lines[i].strip() != marker:
                body.append(lines[i])
                i += 1
            i += 1
            code = escape("\n".join(body))
            out.append(f'<pre><code class="language-{language}">{code}</code></pre>' if _LANGUAGE.match(language)
                       else f"<pre>{code}</pre>")
            continue
        if _QUOTE.match(line):
            quoted = []
            while i < len(lines) and _QUOTE.match(lines[i]):
                quoted.append(inline(_QUOTE.sub("", lines[i], count=1)))
                i += 1
            out.append("<blockquote>" + "\n".join(quoted) + "</blockquote>")
            continue
        heading, bullet = _HEADING.match(line), _BULLET.match(line)
        if heading:
            out.append(f"<b>{inline(heading.group(1))}</b>")
        elif _RULE.match(line):
            out.append("——————")
        elif bullet:
            out.append(f"{bullet.group(1)}• {inline(bullet.group(2))}")
        else:
            out.append(inline(line))
        i += 1
    return "\n".join(out)
