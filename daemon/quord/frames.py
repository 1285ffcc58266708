"""Every frame the daemon sends on a chat socket or a room stream, built in one place.

A chat frame is a turn outcome (``type``) or a runtime event (``event_type``);
the interface checks each one against its own table of frames and members
(ui/core/frames.ts), and ``OUTCOMES`` / ``EVENTS`` below are this side's table,
with the same member kinds. A room stream frame has a ``type`` of ``ROOM_FRAMES``
or is a chat event forwarded with ``agent_slug`` and ``room_id``.

Builders of events that belong to a running turn leave out the members every
turn frame carries (``turn_id``, ``channel``, ``session_slug``,
``conversation_id``, ``timestamp``, and ``demo``: true on every frame of a turn
the built-in demo engine answers): the turn stamps them (``stamp``).
"""

from __future__ import annotations

from typing import Any, Mapping, Optional

from .util import now_iso

# -- the table ---------------------------------------------------------------------------
# Kinds as the interface names them: string, number, boolean, object, stringArray,
# offsets (id -> code-point offset), time (text or number); room frames add objectArray.

COMMON = {"turn_id": "string", "channel": "string", "session_slug": "string", "conversation_id": "string",
          "timestamp": "time", "agent_slug": "string", "demo": "boolean"}
REPLY = {"response": "string", "answer": "string", "tool_text_at": "offsets"}

OUTCOMES: dict[str, dict[str, str]] = {
    "turn_result": REPLY,
    "error": {"message": "string"},
}

EVENTS: dict[str, dict[str, str]] = {
    "TurnStarted": {},
    "TurnCompleted": REPLY,
    "TurnAnswered": REPLY,
    "TurnFailed": {"message": "string"},
    "TurnCancelled": {},
    "TurnSteered": {"steer_id": "string"},
    "TurnSteerLeft": {"steer_id": "string"},
    "TextDelta": {"text": "string", "sidechain": "boolean"},
    "TextBlock": {},
    "ToolCall": {"tool_name": "string", "tool_input": "object", "tool_use_id": "string",
                 "parent_tool_use_id": "string"},
    "ToolResult": {"tool_name": "string", "tool_use_id": "string", "is_error": "boolean", "output": "string"},
    "ContextInjected": {"source_path": "string", "reason": "string", "ok": "boolean", "detail": "string",
                        "kind": "string"},
    "PermissionRequest": {"tool_use_id": "string", "tool_name": "string", "input_summary": "string",
                          "tool_input": "object"},
    "PermissionResolved": {"tool_use_id": "string", "decision": "string"},
    "LimitFallbackRequest": {"request_id": "string", "reset_hint": "string", "message": "string"},
    "LimitFallbackEngaged": {"message": "string"},
    "LimitFallbackUnavailable": {"message": "string"},
    "SessionLimitReached": {},
    "AuthFallbackEngaged": {"message": "string"},
    "AuthFallbackUnavailable": {"message": "string"},
    "ModelRetrying": {"engine": "string", "attempt": "number", "max_attempts": "number", "delay_ms": "number",
                      "error": "string"},
    "AgentLifecycle": {"state": "string", "detail": "string"},
    "ConfigReloaded": {"changes": "stringArray"},
    "BridgeCompleted": {"model": "string"},
    "BridgeError": {"message": "string"},
    "SystemInfo": {"engine": "string"},
}

ROOM_FRAMES: dict[str, dict[str, str]] = {
    "snapshot": {"room": "object", "transcript": "objectArray", "pending": "objectArray"},
    "room_message": {"message": "object"},
    "room_turn_started": {"speaker": "string", "turn_started_at": "string"},
    "room_turn_ended": {"speaker": "string"},
    "room_opened": {"room": "object"},
    "room_closed": {"room": "object"},
}
# What a chat event gains on its way to a room stream.
ROOM_EVENT_MEMBERS = {"agent_slug": "string", "room_id": "string"}


def stamp(frame: dict, common: Mapping[str, Any]) -> dict:
    """Fills in the common members a frame does not carry yet, and the time."""
    for name, value in common.items():
        frame.setdefault(name, value)
    if "timestamp" not in frame:
        frame["timestamp"] = now_iso()
    return frame


# -- events of a running turn (the turn stamps them) ----------------------------------------

def turn_started() -> dict:
    return {"event_type": "TurnStarted"}


def system_info(engine: str) -> dict:
    return {"event_type": "SystemInfo", "engine": engine}


def text_delta(text: str, *, sidechain: bool) -> dict:
    return {"event_type": "TextDelta", "text": text, "sidechain": sidechain}


def text_block() -> dict:
    return {"event_type": "TextBlock"}


def tool_call(tool_name: str, tool_input: dict, tool_use_id: str, parent: Optional[str]) -> dict:
    return {"event_type": "ToolCall", "tool_name": tool_name, "tool_input": tool_input,
            "tool_use_id": tool_use_id, "parent_tool_use_id": parent}


def tool_result(tool_name: str, tool_use_id: str, *, is_error: bool, output: Optional[str] = None) -> dict:
    frame = {"event_type": "ToolResult", "tool_name": tool_name, "tool_use_id": tool_use_id, "is_error": is_error}
    if output is not None:
        frame["output"] = output
    return frame


def context_injected(source_path: str, *, reason: str, ok: bool, detail: Optional[str], kind: str) -> dict:
    return {"event_type": "ContextInjected", "source_path": source_path, "reason": reason, "ok": ok,
            "detail": detail, "kind": kind}


def model_retrying(*, engine: str, attempt: int, max_attempts: int, delay_ms: int, error: str) -> dict:
    return {"event_type": "ModelRetrying", "engine": engine, "attempt": attempt, "max_attempts": max_attempts,
            "delay_ms": delay_ms, "error": error}


def bridge_completed(model: str) -> dict:
    return {"event_type": "BridgeCompleted", "model": model}


def turn_steered(steer_id: str) -> dict:
    return {"event_type": "TurnSteered", "steer_id": steer_id}


def limit_fallback_engaged(message: str) -> dict:
    return {"event_type": "LimitFallbackEngaged", "message": message}


def limit_fallback_unavailable(message: str) -> dict:
    return {"event_type": "LimitFallbackUnavailable", "message": message}


def session_limit_reached() -> dict:
    return {"event_type": "SessionLimitReached"}


def auth_fallback_engaged(message: str) -> dict:
    return {"event_type": "AuthFallbackEngaged", "message": message}


def auth_fallback_unavailable(message: str) -> dict:
    return {"event_type": "AuthFallbackUnavailable", "message": message}


# -- questions (kept whole: a reconnecting socket is sent them again) -------------------------

def permission_request(tool_use_id: str, tool_name: str, input_summary: str, tool_input: dict, *, turn_id: str,
                       channel: str, session_slug: str, conversation_id: str) -> dict:
    return {"event_type": "PermissionRequest", "tool_use_id": tool_use_id, "turn_id": turn_id,
            "tool_name": tool_name, "input_summary": input_summary, "tool_input": tool_input,
            "timestamp": now_iso(), "channel": channel, "session_slug": session_slug,
            "conversation_id": conversation_id}


def limit_fallback_request(request_id: str, message: str, reset_hint: Optional[str], *, turn_id: str, channel: str,
                           session_slug: str, conversation_id: str) -> dict:
    return {"event_type": "LimitFallbackRequest", "request_id": request_id, "turn_id": turn_id,
            "reset_hint": reset_hint, "message": message, "timestamp": now_iso(), "channel": channel,
            "session_slug": session_slug, "conversation_id": conversation_id}


def permission_resolved(tool_use_id: str, decision: str, *, turn_id: str, session_slug: str) -> dict:
    return {"event_type": "PermissionResolved", "tool_use_id": tool_use_id, "turn_id": turn_id,
            "decision": decision, "session_slug": session_slug, "timestamp": now_iso()}


# -- how a turn ends ----------------------------------------------------------------------------

def _reply(*, turn_id: str, channel: str, session_slug: str, conversation_id: str, response: str,
           tool_text_at: dict, answer: Optional[str], demo: bool = False) -> dict:
    frame: dict[str, Any] = {"turn_id": turn_id, "channel": channel, "session_slug": session_slug,
                             "conversation_id": conversation_id, "response": response,
                             "tool_text_at": dict(tool_text_at), "timestamp": now_iso()}
    if answer:
        frame["answer"] = answer
    if demo:
        frame["demo"] = True
    return frame


def turn_result(**reply: Any) -> dict:
    """The outcome of a turn that replied: what the latest-turn lookup answers with."""
    return {**_reply(**reply), "type": "turn_result"}


def turn_completed(**reply: Any) -> dict:
    return {**_reply(**reply), "event_type": "TurnCompleted"}


def turn_answered(**reply: Any) -> dict:
    """The reply is final; the turn goes on finishing work."""
    return {**_reply(**reply), "event_type": "TurnAnswered"}


def turn_failed(message: str, *, turn_id: str, channel: str, session_slug: str,
                conversation_id: Optional[str] = None) -> dict:
    frame = {"event_type": "TurnFailed", "turn_id": turn_id, "channel": channel, "session_slug": session_slug,
             "message": message, "timestamp": now_iso()}
    if conversation_id is not None:
        frame["conversation_id"] = conversation_id
    return frame


def turn_cancelled(*, channel: str, session_slug: str, turn_id: Optional[str] = None,
                   conversation_id: Optional[str] = None) -> dict:
    """A cancelled turn; without a turn id, a message dropped before its turn began."""
    frame: dict[str, Any] = {"event_type": "TurnCancelled"}
    if turn_id is not None:
        frame["turn_id"] = turn_id
    frame.update(channel=channel, session_slug=session_slug)
    if conversation_id is not None:
        frame["conversation_id"] = conversation_id
    frame["timestamp"] = now_iso()
    return frame


def error(message: str, *, session_slug: str, channel: str, turn_id: Optional[str] = None,
          conversation_id: Optional[str] = None) -> dict:
    """A turn that ended in an error, or a chat frame the daemon refused."""
    frame: dict[str, Any] = {"type": "error", "message": message}
    if turn_id is not None:
        frame["turn_id"] = turn_id
    frame.update(channel=channel, session_slug=session_slug)
    if conversation_id is not None:
        frame["conversation_id"] = conversation_id
    frame["timestamp"] = now_iso()
    return frame


def bridge_error(message: str, *, turn_id: str, channel: str, session_slug: str) -> dict:
    return {"event_type": "BridgeError", "message": message, "channel": channel, "turn_id": turn_id,
            "session_slug": session_slug, "timestamp": now_iso()}


def turn_steer_left(steer_id: str, *, turn_id: str, channel: str, session_slug: str) -> dict:
    """A steering message the turn never read; it starts a turn of its own."""
    return {"event_type": "TurnSteerLeft", "steer_id": steer_id, "channel": channel, "session_slug": session_slug,
            "turn_id": turn_id, "timestamp": now_iso()}


# -- the agent's own events (sent to its main chat) -----------------------------------------

def agent_lifecycle(state: str, detail: str) -> dict:
    return {"event_type": "AgentLifecycle", "state": state, "detail": detail}


def config_reloaded(changes: list[str]) -> dict:
    return {"event_type": "ConfigReloaded", "changes": list(changes)}


# -- the room stream ------------------------------------------------------------------------------

def room_snapshot(room: dict, transcript: list[dict], pending: list[dict]) -> dict:
    """What a new reader of the room needs: the room, its lines so far, and the questions its speakers
    still wait on (their PermissionRequest and LimitFallbackRequest frames, as the stream carries them)."""
    return {"type": "snapshot", "room": room, "transcript": list(transcript), "pending": list(pending)}


def room_message(message: dict) -> dict:
    return {"type": "room_message", "message": message}


def room_turn_started(speaker: str, turn_started_at: str) -> dict:
    return {"type": "room_turn_started", "speaker": speaker, "turn_started_at": turn_started_at}


def room_turn_ended(speaker: str) -> dict:
    return {"type": "room_turn_ended", "speaker": speaker}


def room_opened(room: dict) -> dict:
    return {"type": "room_opened", "room": room}


def room_closed(room: dict) -> dict:
    return {"type": "room_closed", "room": room}


def room_event(frame: dict, *, agent_slug: str, room_id: str) -> dict:
    """A speaking agent's chat event, as the room's stream carries it."""
    return {**frame, "agent_slug": agent_slug, "room_id": room_id}
