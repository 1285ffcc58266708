"""Every operation of the agents, chats and rooms groups, in catalogue order, with the reply
members the interface reads (for a list reply: the members of each element)."""

import pytest

from helpers import make_agent, run_turn

SUMMARY = ("slug", "status", "directory", "hidden", "engine", "supervisor_state", "restart_count",
           "has_pending_permission", "completion_seq", "busy")
SESSION = ("slug", "display_name", "contact_name", "session_type", "channel", "chat_type", "conversation_id",
           "last_message_at", "message_count", "unread", "running")
CHAT = ("id", "session_slug", "conversation_id", "title", "renamed", "live", "home", "archived", "running",
        "unread", "last_message_at")
HISTORY = ("message_id", "seq", "role", "content", "created_at", "tools")
ROOM = ("id", "kind", "group_id", "status", "outcome", "goal", "participants", "turns_used", "turn_budget",
        "speaker", "turn_started_at")
GROUP = ("id", "name", "members", "room_id")
CONFIG = ("name", "emoji", "enabled", "engine", "busy_mode")
RELOAD = ("reloaded", "reload_failed", "reload_blocked_by")

CATALOGUE = [
    # Agents
    ("GET", "/agents", None, 200, SUMMARY),
    ("POST", "/agents", {"slug": "new-one", "name": "New One", "emoji": "🦉"}, 200, ("directory",)),
    ("GET", "/agents/ana/config", None, 200, CONFIG),
    ("PATCH", "/agents/ana/config", {"hidden": False}, 200, ()),
    ("PUT", "/agents/ana/config", "{config}", 200, RELOAD),
    ("PUT", "/agents/ana/config", {"config": "{config}", "description": "Switch", "summary_provider_choice": "keep",
                                   "remove": ["claude.effort"]}, 200, RELOAD),
    ("GET", "/agents/ana/config/errors", None, 200, ("config_errors",)),
    ("POST", "/agents/new-one/start", None, 200, ()),
    ("POST", "/agents/new-one/stop", None, 200, ()),
    ("POST", "/agents/new-one/disable", None, 200, ()),
    ("POST", "/agents/new-one/enable", None, 200, ()),
    ("DELETE", "/agents/new-one", {"delete_workspace": True, "copy_to": None}, 200, ()),
    ("PATCH", "/agents/order", {"order": ["ana", "bo"]}, 200, ()),
    ("GET", "/agents/ana/status", None, 200, ("status",)),
    ("GET", "/agents/ana/runtime/models", None, 200, ("engine", "models.model", "models.isDefault",
                                                      "models.supportedReasoningEfforts")),
    ("GET", "/agents/ana/soul", None, 200, ("content", "filename", "exists", "hatched")),
    ("PUT", "/agents/ana/soul", {"content": "# Ana\n"}, 200, ()),
    ("GET", "/agents/ana/permission", None, 200, ("permission_mode",)),
    ("PUT", "/agents/ana/permission", {"permission_mode": "default"}, 200, ("permission_mode", "reloaded")),
    ("GET", "/agents/ana/permission-decisions?limit=10&show=all", None, 200, ("decisions", "next")),
    ("GET", "/agents/ana/prompt-sections", None, 200, ("sections", "rendered")),
    ("PUT", "/agents/ana/prompt-sections/memory", {"enabled": True, "content": ""}, 200, ()),
    ("GET", "/agents/ana/learning", None, 200, ("enabled", "mode", "why", "daily_budget_usd", "today", "recent")),
    # Chats, sessions and turns
    ("GET", "/agents/ana/sessions", None, 200, SESSION),
    ("GET", "/agents/ana/chats", None, 200, CHAT),
    ("PUT", "/agents/ana/chats/{desk_chat}/title", {"title": "Renamed"}, 200, ()),
    ("PUT", "/agents/ana/chats/{desk_chat}/archived", {"archived": True}, 200, ()),
    ("GET", "/agents/ana/sessions/{desk}/instances", None, 200, ()),
    ("PUT", "/agents/ana/sessions/main/viewed", None, 200, ()),
    ("GET", "/agents/ana/lcm/conversations/{main_conv}/messages?latest=true&limit=100&include_tools=true", None,
     200, HISTORY),
    ("GET", "/agents/ana/lcm/conversations/{main_conv}/messages?after_seq=1&before_seq=3", None, 200,
     ("message_id", "seq", "role", "content", "created_at")),
    ("POST", "/agents/ana/cancel-turn", {"session_slug": "main"}, 200, ()),
    ("POST", "/agents/ana/steer", {"steer_id": "s1", "message": "x", "session_slug": "main"}, 200, ("outcome",)),
    ("GET", "/agents/ana/turns/latest?session_slug=main&channel=desktop", None, 200,
     ("turn_id", "result.type", "result.turn_id", "result.response", "result.tool_text_at")),
    ("GET", "/agents/ana/turns/latest?session_slug=desk-999999999999", None, 204, ()),
    ("GET", "/agents/ana/sessions/main/pull-requests?live=https://github.com/a/b/pull/1", None, 200,
     ("pull_requests", "error", "available")),
    ("GET", "/agents/ana/turned-away", None, 200, ("entries",)),
    ("DELETE", "/agents/ana/chats/{desk_chat}", None, 200, ()),
    # Rooms and groups
    ("GET", "/conversations", None, 200, ROOM + ("busy",)),
    ("GET", "/conversations/{room}", None, 200, ROOM),
    ("POST", "/conversations/{room}/messages", {"text": "hello"}, 200, ()),
    ("POST", "/conversations/{room}/stop-turns", None, 200, ("stopped",)),
    ("GET", "/groups", None, 200, GROUP),
    ("POST", "/groups", {"name": "Second", "members": ["agent:bo"]}, 200, ()),
    ("PATCH", "/groups/{group}", {"name": "Renamed"}, 200, ()),
    ("POST", "/groups/{group}/new-chat", None, 200, ("room.id", "room.kind", "room.status", "room.participants")),
    ("POST", "/conversations/{room}/terminate", {"reason": ""}, 200, ()),
    ("DELETE", "/groups/{group}", None, 200, ()),
]


def has_member(value, dotted):
    head, _, rest = dotted.partition(".")
    if isinstance(value, list):
        return bool(value) and all(has_member(v, dotted) for v in value)
    if not isinstance(value, dict) or head not in value:
        return False
    return has_member(value[head], rest) if rest else True


@pytest.fixture
def world(daemon, loop):
    async def build():
        await make_agent(daemon, "ana")
        await make_agent(daemon, "bo")
        main = await daemon.ws("/agents/ana/chat")
        await run_turn(main, "demo tools")
        desk = await daemon.ws("/agents/ana/chat?session_slug=desk-0123456789ab")
        await run_turn(desk, "a desk chat", session_slug="desk-0123456789ab")
        _, chats = await daemon.get("/agents/ana/chats", expect=200)
        rows = {c["session_slug"]: c for c in chats}
        _, group = await daemon.post("/groups", {"name": "Team", "members": ["agent:ana", "agent:bo"]}, expect=200)
        _, config = await daemon.get("/agents/ana/config", expect=200)
        return {"desk": "desk-0123456789ab", "desk_chat": rows["desk-0123456789ab"]["id"],
                "main_conv": rows["main"]["conversation_id"], "room": group["room_id"], "group": group["id"],
                "config": config}

    return loop.run_until_complete(build())


async def test_catalogue(daemon, world):
    for method, path, body, status, members in CATALOGUE:
        path = path.format(**world)
        if body == "{config}":
            body = world["config"]
        elif isinstance(body, dict) and body.get("config") == "{config}":
            body = {**body, "config": world["config"]}
        code, reply = await daemon.call(method, path, body)
        assert code == status, (method, path, code, reply)
        missing = [m for m in members if not has_member(reply, m)]
        assert not missing, (method, path, missing, reply)
