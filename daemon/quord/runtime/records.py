"""What the runtime writes down about an agent's work: its conversation history, its
permission decisions and its model calls."""

from __future__ import annotations

import logging
import time
from typing import Any, Optional

from ..storage import Storage, StorageError
from ..util import new_id, now_iso
from .agent import AgentState

log = logging.getLogger("quord.runtime")

DECISIONS_KEPT = 2000
USAGE_KEPT = 5000


def append_message(storage: Storage, agent: AgentState, conversation_id: str, role: str, content: str, *,
                   turn_id: Optional[str] = None, tools: Optional[list] = None,
                   attachments: Optional[list] = None, answer: Optional[str] = None,
                   steer_id: Optional[str] = None, demo: bool = False) -> dict:
    existing = storage.load_messages(agent.slug, conversation_id)
    ts = time.time()
    message: dict[str, Any] = {
        "message_id": new_id("m", 8),
        "seq": (existing[-1]["seq"] + 1) if existing else 1,
        "role": role,
        "content": content,
        "created_at": now_iso(ts),
        "turn_id": turn_id,
    }
    if tools:
        message["tools"] = tools
    if attachments:
        message["attachments"] = attachments
    if answer:
        message["answer"] = answer
    if steer_id:
        message["steer_id"] = steer_id
    if demo:
        message["demo"] = True  # written by the built-in demo engine, not a model
    storage.append_messages(agent.slug, conversation_id, [message])
    agent.book.note_message(conversation_id, role, content, ts)
    agent.book.save()
    return message


def record_decision(storage: Storage, slug: str, *, tool: str, summary: str, decision: str, basis: str,
                    scope: str, granted_by: Optional[str] = None, session_applied: Optional[bool] = None) -> str:
    """Keeps one permission decision in the approval history; its record id."""
    records = storage.read_agent_doc(slug, "decisions", [])
    if not isinstance(records, list):
        records = []
    record = {"id": new_id("d", 8), "at": now_iso(), "tool": tool, "summary": summary,
              "decision": decision, "basis": basis, "scope": scope, "surface": "app", "who_name": None}
    if session_applied is not None:
        record["session_applied"] = session_applied
    if granted_by is not None:
        record["granted_by"] = granted_by
    records.append(record)
    try:
        storage.write_agent_doc(slug, "decisions", records[-DECISIONS_KEPT:])
    except (OSError, StorageError) as e:
        log.warning("could not record a permission decision for %s: %s", slug, e)
    return record["id"]


def record_usage(storage: Storage, slug: str, entries: list[dict]) -> None:
    """Adds model-call records to the agent's usage document (one write for all of them)."""
    if not entries:
        return
    records = storage.read_agent_doc(slug, "usage", [])
    if not isinstance(records, list):
        records = []
    records.extend(entries)
    try:
        storage.write_agent_doc(slug, "usage", records[-USAGE_KEPT:])
    except (OSError, StorageError) as e:
        log.warning("could not record usage for %s: %s", slug, e)
