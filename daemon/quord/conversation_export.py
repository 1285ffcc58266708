"""A conversation or a room's transcript as a file to keep: Markdown for people (title, agent,
dates, each message with its author and time, tool calls as short lines, code left as code)
or JSON for programs (every stored field, as stored)."""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Any, Callable, Optional
from zoneinfo import ZoneInfo

from .search_text import HIDDEN_GREETING, tool_brief
from .util import now_iso, parse_time

FORMAT = "tamsel.conversation"
FORMAT_VERSION = 1
MARKDOWN, JSON = "markdown", "json"
_UNSAFE_NAME = re.compile(r"[^\w ()+-]+")
_BACKTICKS = re.compile(r"`+")


@dataclass
class ExportHeader:
    """What is said about the conversation above its messages."""

    title: str
    kind: str  # "chat", "archived", "session", "routine", "room"
    conversation_id: str
    agent_slug: Optional[str] = None
    agent_name: Optional[str] = None
    session_slug: Optional[str] = None
    extra: dict[str, Any] = field(default_factory=dict)


def file_name(title: str, ext: str, when: Optional[float] = None) -> str:
    """A file name a save dialog can suggest: the title made safe, and the day."""
    base = " ".join(_UNSAFE_NAME.sub(" ", title).split())[:60].strip(" .-") or "Conversation"
    day = datetime.fromtimestamp(when if when is not None else datetime.now().timestamp()).strftime("%Y-%m-%d")
    return f"{base} {day}.{ext}"


def _clock(zone: ZoneInfo) -> Callable[[Any], str]:
    def show(value: Any) -> str:
        ts = parse_time(value)
        if ts is None:
            return "unknown time"
        return datetime.fromtimestamp(ts, tz=timezone.utc).astimezone(zone).strftime("%Y-%m-%d %H:%M")
    return show


def inline_code(text: str) -> str:
    """``text`` as inline code, whatever backticks it holds."""
    text = " ".join(text.split())
    longest = max((len(run) for run in _BACKTICKS.findall(text)), default=0)
    fence = "`" * (longest + 1)
    pad = " " if text.startswith("`") or text.endswith("`") else ""
    return f"{fence}{pad}{text}{pad}{fence}"


def _header_lines(header: ExportHeader, first: Any, last: Any, show: Callable[[Any], str], zone: ZoneInfo) -> list[str]:
    lines = [f"# {' '.join(header.title.split()) or 'Conversation'}", ""]
    facts = []
    if header.agent_slug:
        facts.append(f"- Agent: {header.agent_name or header.agent_slug} ({inline_code(header.agent_slug)})")
    for label, value in header.extra.items():
        facts.append(f"- {label}: {value}")
    facts.append(f"- Conversation: {inline_code(header.conversation_id)}")
    if first is not None:
        facts.append(f"- From {show(first)} to {show(last)} ({zone.key})")
    facts.append(f"- Exported {show(now_iso())} ({zone.key})")
    return lines + facts + ["", "---", ""]


def chat_markdown(header: ExportHeader, messages: list[dict], zone: ZoneInfo) -> str:
    show = _clock(zone)
    shown = [m for m in messages if _shown(m)]
    out = _header_lines(header, shown[0].get("created_at") if shown else None,
                        shown[-1].get("created_at") if shown else None, show, zone)
    agent = header.agent_name or header.agent_slug or "Agent"
    for message in shown:
        author = "You" if message.get("role") == "user" else agent
        if message.get("demo") is True:
            author += " (demo reply)"
        out += [f"## {author} · {show(message.get('created_at'))}", ""]
        attachments = message.get("attachments") if isinstance(message.get("attachments"), list) else []
        for item in attachments:
            if isinstance(item, dict):
                name = item.get("filename") or item.get("inbox") or "file"
                kind = f" ({item['mime_type']})" if item.get("mime_type") else ""
                out.append(f"- Attached {inline_code(str(name))}{kind}")
        tools = message.get("tools") if isinstance(message.get("tools"), list) else []
        for tool in tools:
            brief = tool_brief(tool)
            if not brief:
                continue
            name, _, rest = brief.partition(" ")
            status = tool.get("status")
            note = " (failed)" if status == "error" else " (stopped)" if status == "cancelled" else ""
            out.append(f"- Tool {name}" + (f" {inline_code(rest)}" if rest else "") + note)
        if attachments or tools:
            out.append("")
        content = message.get("content") if isinstance(message.get("content"), str) else ""
        if content.strip():
            out += [content.rstrip(), ""]
    return "\n".join(out).rstrip() + "\n"


def _shown(message: dict) -> bool:
    if message.get("role") not in ("user", "assistant"):
        return False
    content = message.get("content") if isinstance(message.get("content"), str) else ""
    if message.get("role") == "user" and content.lstrip().startswith(HIDDEN_GREETING):
        return False
    return bool(content.strip() or message.get("tools") or message.get("attachments"))


def room_markdown(header: ExportHeader, lines: list[dict], names: Callable[[str], str], zone: ZoneInfo) -> str:
    show = _clock(zone)
    out = _header_lines(header, lines[0].get("at") if lines else None, lines[-1].get("at") if lines else None,
                        show, zone)
    for line in lines:
        sender = line.get("sender") if isinstance(line.get("sender"), str) else ""
        body = line.get("body") if isinstance(line.get("body"), str) else ""
        kind = line.get("kind")
        if kind == "system":
            out += [f"_{' '.join(body.split())}_ · {show(line.get('at'))}", ""]
        elif kind == "silence":
            out += [f"_{names(sender)} stayed silent_ · {show(line.get('at'))}", ""]
        else:
            badge = " (report)" if kind == "report" else ""
            out += [f"## {names(sender)}{badge} · {show(line.get('at'))}", "", body.rstrip(), ""]
    return "\n".join(out).rstrip() + "\n"


def as_json(header: ExportHeader, records: list[dict], what: str) -> dict:
    """Every stored field of the messages (``what`` names the list: "messages" or "lines")."""
    about: dict[str, Any] = {"id": header.conversation_id, "kind": header.kind, "title": header.title}
    if header.session_slug:
        about["session_slug"] = header.session_slug
    about.update({k.lower().replace(" ", "_"): v for k, v in header.extra.items()})
    document: dict[str, Any] = {"format": FORMAT, "version": FORMAT_VERSION, "exported_at": now_iso()}
    if header.agent_slug:
        document["agent"] = {"slug": header.agent_slug, "name": header.agent_name}
    document["conversation"] = about
    document[what] = records
    return document
