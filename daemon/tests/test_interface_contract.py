"""The daemon against the interface's own source: every operation of the interface's API
catalogue has a route here, and every frame the daemon sends is one the interface reads.

The interface is read as text (ui/core/api/catalogue.ts, ui/core/api/claudeLogin.ts,
ui/core/agentSocket.ts, ui/core/frames.ts), so a route or frame member renamed on either
side shows up here rather than in a user's chat.
"""

from __future__ import annotations

import asyncio
import math
import re
from pathlib import Path
from urllib.parse import quote

import pytest
from aiohttp.test_utils import make_mocked_request

from helpers import frames_until, kind, make_agent, run_turn, send, turn_end
from quord import frames as daemon_frames
from quord.app import create_app
from quord.engines.demo import DemoEngine
from quord.not_enforced import NOT_ENFORCED

UI_CORE = Path(__file__).resolve().parents[2] / "ui" / "core"
UI_SETTINGS = UI_CORE.parent / "screens" / "settings"

# -- the interface's operations ----------------------------------------------------------

CALL_RE = re.compile(r'method:\s*"([A-Z]+)",\s*path:\s*(?:"([^"]+)"|path`([^`]+)`)')
ACTION_RE = re.compile(r'ownSkillAction\("([a-z-]+)"\)')
SOCKET_RE = re.compile(r"\$\{(WS_BASE|httpBase)\}(/agents/\$\{[^}]+\}/[a-z]+)")
PARAM_RE = re.compile(r"\$\{([^}]+)\}")

# What the interface puts into each path parameter, by the name its source gives it.
SAMPLES = {
    "id": "scout", "agent": "scout", "encodeURIComponent(slug)": "scout",
    "encodeURIComponent(this.slug)": "scout",
    "chat": "c_1a2b3c4d", "slug": "desk-0123456789ab", "conversationId": "c_1a2b3c4d",
    "conv": "room-1a2b3c", "group": "g_1a2b3c", "key": "tone", "request": "toolu_0123456789",
    "attempt": "0123456789abcdef0123456789abcdef", "attemptId": "0123456789abcdef0123456789abcdef",
    # Qualified skill names carry a colon, which the interface percent-encodes.
    "name": "kit:memo",
}


def _encode(value: str) -> str:
    """encodeURIComponent."""
    return quote(value, safe="-_.!~*'()")


def interface_operations() -> list[tuple[str, str, dict]]:
    """(method, path template, {parameter: value}) for every request the interface makes."""
    ops: list[tuple[str, str, dict]] = []
    for file in ("api/catalogue.ts", "api/claudeLogin.ts"):
        source = (UI_CORE / file).read_text(encoding="utf-8")
        calls = CALL_RE.findall(source)
        # Every request in these files must be of a form this parser reads.
        assert len(calls) == source.count('method: "'), f"{file}: a request this parser cannot read"
        actions = ACTION_RE.findall(source)
        for method, literal, template in calls:
            if literal:
                ops.append((method, literal, {}))
            elif "${action}" in template:
                ops.extend((method, template, {"action": a}) for a in actions)
            else:
                ops.append((method, template, {}))
    socket = (UI_CORE / "agentSocket.ts").read_text(encoding="utf-8")
    for _base, template in SOCKET_RE.findall(socket):
        ops.append(("GET", template, {}))
    if len(ops) < 100:
        pytest.fail(f"only {len(ops)} operations found in the interface's source: the parser is out of date")
    return ops


def _shape(template: str, pattern: re.Pattern) -> str:
    return pattern.sub("{}", template)


@pytest.fixture
def app(settings):
    return create_app(settings)


async def test_every_interface_operation_has_a_route(loop, app):
    missing = []
    for method, template, fixed in interface_operations():
        params = PARAM_RE.findall(template)
        unknown = [p for p in params if p not in SAMPLES and p not in fixed]
        assert not unknown, f"{method} {template}: no sample value for {unknown}"
        path = PARAM_RE.sub(lambda m: _encode(fixed.get(m.group(1)) or SAMPLES[m.group(1)]), template)
        request = make_mocked_request(method, path, app=app, headers={"Host": "127.0.0.1:9410"})
        match = await app.router.resolve(request)
        if match.http_exception is not None:
            missing.append(f"{method} {template} -> {match.http_exception.status}")
            continue
        # The route reached must be the one meant: same literal segments, parameters in the
        # same places (a literal such as /agents/order must not land on /agents/{id}).
        route = match.route.resource.canonical
        if _shape(template, PARAM_RE) != _shape(route, re.compile(r"\{[^}]+\}")):
            missing.append(f"{method} {template} -> reached {route}")
            continue
        if "{name}" in route:
            assert match["name"] == "kit:memo", f"{route}: path parameters arrive decoded"
    assert not missing, "operations of the interface without a route:\n" + "\n".join(missing)


# -- the frames ----------------------------------------------------------------------------------

ENTRY_RE = re.compile(r"(\w+):\s*(\{[^}]*\}|\w+)")
MEMBER_RE = re.compile(r'(\w+):\s*"(\w+)"')


def interface_frame_schema() -> tuple[dict, dict]:
    """({frame name: {member: kind}}, common members) as frames.ts checks them."""
    source = (UI_CORE / "frames.ts").read_text(encoding="utf-8")
    blocks = dict(re.findall(r"const (\w+_MEMBERS)\b[^=]*=\s*\{(.*?)\n\};", source, re.S))
    flat = {name: dict(MEMBER_RE.findall(body)) for name, body in blocks.items()}
    schema: dict[str, dict] = {}
    for block in ("OUTCOME_MEMBERS", "EVENT_MEMBERS"):
        for name, value in ENTRY_RE.findall(blocks[block]):
            schema[name] = flat[value] if value in flat else dict(MEMBER_RE.findall(value))
    assert {"turn_result", "error", "TurnCompleted", "ToolCall", "PermissionRequest"} <= set(schema), \
        "frames.ts changed shape: the parser is out of date"
    return schema, flat["COMMON_MEMBERS"]


def conforms(value, kind_: str) -> bool:
    number = isinstance(value, (int, float)) and not isinstance(value, bool)
    return {
        "string": isinstance(value, str),
        "number": number and math.isfinite(value),
        "boolean": isinstance(value, bool),
        "object": isinstance(value, dict),
        "stringArray": isinstance(value, list) and all(isinstance(v, str) for v in value),
        "offsets": isinstance(value, dict) and all(isinstance(v, int) and not isinstance(v, bool)
                                                   for v in value.values()),
        "time": isinstance(value, str) or number,
    }[kind_]


# Members the interface needs to act on a frame: present and not null.
RESULT = ("turn_id", "channel", "conversation_id", "response", "tool_text_at")
REQUIRED = {
    "turn_result": RESULT,
    "error": ("message",),
    "TurnStarted": ("turn_id", "session_slug"),
    "TurnCompleted": RESULT,
    "TurnAnswered": RESULT,
    "TurnFailed": ("turn_id", "channel"),
    "TurnCancelled": ("channel", "turn_id"),
    "TurnSteered": ("steer_id", "channel"),
    "TurnSteerLeft": ("steer_id", "channel"),
    "TextDelta": ("text", "turn_id", "channel", "sidechain"),
    "ToolCall": ("tool_name", "tool_input", "tool_use_id", "turn_id"),
    "ToolResult": ("tool_name", "tool_use_id", "is_error"),
    "ContextInjected": ("source_path", "reason", "ok", "kind", "turn_id"),
    "PermissionRequest": ("tool_use_id", "turn_id", "tool_name", "input_summary", "tool_input", "timestamp"),
    "PermissionResolved": ("tool_use_id",),
    "LimitFallbackRequest": ("request_id", "turn_id", "message", "timestamp"),
    "LimitFallbackEngaged": ("turn_id", "message"),
    "LimitFallbackUnavailable": ("message",),
    "SessionLimitReached": ("turn_id",),
    "AuthFallbackEngaged": ("message",),
    "AuthFallbackUnavailable": ("message",),
    "ModelRetrying": ("engine", "attempt", "max_attempts", "delay_ms", "error"),
    "AgentLifecycle": ("state", "detail", "session_slug"),
    "ConfigReloaded": ("changes", "session_slug"),
    "BridgeCompleted": ("model",),
    "BridgeError": ("message", "channel"),
    "SystemInfo": (),
    "TextBlock": (),
}


def frame_faults(frame: dict, schema: dict, common: dict) -> list[str]:
    name = frame.get("type") if "type" in frame else frame.get("event_type")
    if name not in schema:
        return [f"{name!r}: a frame the interface does not know"]
    faults = []
    for member, kind_ in {**common, **schema[name]}.items():
        if frame.get(member) is not None and not conforms(frame[member], kind_):
            faults.append(f"{name}.{member}: {frame[member]!r} is not {kind_}")
    for member in REQUIRED.get(name, ()) + ("session_slug",):
        if frame.get(member) is None:
            faults.append(f"{name}: '{member}' is missing")
    return faults


def undeclared_members(frame: dict) -> list[str]:
    """Members the frames module does not declare for the frame (its builders and its table disagree)."""
    name = kind(frame)
    declared = {**daemon_frames.OUTCOMES, **daemon_frames.EVENTS}.get(name)
    if declared is None:
        return [f"{name!r}: not in the frames module's table"]
    extra = set(frame) - {"type", "event_type"} - set(daemon_frames.COMMON) - set(declared)
    return [f"{name}.{member}: sent but not declared in quord/frames.py" for member in sorted(extra)]


def test_the_frames_module_declares_what_the_interface_reads():
    """quord/frames.py and ui/core/frames.ts name the same frames, and each member the interface
    checks has the same kind on both sides."""
    schema, common = interface_frame_schema()
    table = {**daemon_frames.OUTCOMES, **daemon_frames.EVENTS}
    assert set(table) == set(schema), {"daemon only": set(table) - set(schema),
                                       "interface only": set(schema) - set(table)}
    assert set(daemon_frames.OUTCOMES) == {n for n in schema if n[0].islower()}
    assert common == daemon_frames.COMMON
    differ = [f"{name}.{member}: interface {want}, daemon {table[name].get(member)}"
              for name, members in schema.items() for member, want in members.items()
              if table[name].get(member) != want]
    assert not differ, "\n".join(differ)


async def _answer_question(daemon, ws, event: str, key: str, decision: str) -> list[dict]:
    frames = await frames_until(ws, lambda f: kind(f) == event)
    await daemon.post(f"/agents/ana/permissions/{frames[-1][key]}", {"decision": decision}, expect=200)
    return frames + await frames_until(ws, turn_end)


async def test_every_frame_is_one_the_interface_reads(daemon, monkeypatch):
    schema, common = interface_frame_schema()
    await make_agent(daemon, "ana")
    await make_agent(daemon, "bo")
    ws = await daemon.ws("/agents/ana/chat")
    frames: list[dict] = []
    for message in ("hello", "demo help", "demo tools", "demo context", "demo plan", "demo fail", "demo error",
                    "demo bridge", "demo nokey", "demo retry", "demo fallback", "demo nofallback",
                    "demo answered", "demo background", "demo tokens 70", "/status"):
        frames += await run_turn(ws, message)
    await send(ws, "demo permission")
    frames += await _answer_question(daemon, ws, "PermissionRequest", "tool_use_id", "allow")
    for decision in ("allow", "deny"):
        await send(ws, "demo limit")
        frames += await _answer_question(daemon, ws, "LimitFallbackRequest", "request_id", decision)
    # A slow turn, steered once and then stopped.
    await send(ws, "demo slow")
    frames += await frames_until(ws, lambda f: kind(f) == "TextDelta")
    await daemon.post("/agents/ana/steer", {"steer_id": "s-1", "message": "shorter please"}, expect=200)
    frames += await frames_until(ws, lambda f: kind(f) == "TurnSteered")
    await daemon.post("/agents/ana/cancel-turn", {"session_slug": "main"}, expect=200)
    frames += await frames_until(ws, turn_end)
    # A turn that never reaches a step boundary leaves its steer for a turn of its own.
    release = asyncio.Event()

    async def stuck(self, turn, _match):
        await turn.text("working")
        await release.wait()

    monkeypatch.setattr(DemoEngine, "_do_tools", stuck)
    await send(ws, "demo tools")
    frames += await frames_until(ws, lambda f: kind(f) == "TextDelta")
    await daemon.post("/agents/ana/steer", {"steer_id": "s-2", "message": "and then this"}, expect=200)
    release.set()
    frames += await frames_until(ws, lambda f: kind(f) == "TurnSteerLeft")
    frames += await frames_until(ws, turn_end)
    await daemon.patch("/agents/ana/config", {"emoji": "🦊"}, expect=200)
    frames += await frames_until(ws, lambda f: kind(f) == "ConfigReloaded")
    _, latest = await daemon.get("/agents/ana/turns/latest", expect=200)
    frames.append(latest["result"])

    faults = [fault for frame in frames for fault in frame_faults(frame, schema, common)]
    faults += [fault for frame in frames for fault in undeclared_members(frame)]
    assert not faults, "\n".join(dict.fromkeys(faults))
    # The demo engine shows every frame the interface knows at least once.
    seen = {kind(f) for f in frames}
    assert set(REQUIRED) <= seen, sorted(set(REQUIRED) - seen)
    await ws.close()


async def test_stored_tool_calls_carry_what_the_history_reader_needs(daemon):
    await make_agent(daemon, "ana")
    ws = await daemon.ws("/agents/ana/chat")
    final = (await run_turn(ws, "demo plan"))[-1]
    _, history = await daemon.get(f"/agents/ana/lcm/conversations/{final['conversation_id']}/messages"
                                  "?latest=true&limit=50&include_tools=true", expect=200)
    (reply,) = [m for m in history if m["role"] == "assistant"]
    assert reply["content"] == final["response"]
    tools = reply["tools"]
    assert tools and all({"id", "name", "status", "input", "parent", "text_at"} <= set(t) for t in tools)
    assert all(t["status"] in ("done", "error") and isinstance(t["input"], dict) for t in tools)
    # Top-level calls sit where the live turn put them; a sub-agent's calls name their parent.
    top = {t["id"]: t["text_at"] for t in tools if t["parent"] is None}
    assert top == final["tool_text_at"]
    assert all(t["parent"] in top and t["text_at"] is None for t in tools if t["parent"] is not None)
    await ws.close()


async def test_every_setting_said_not_to_act_is_shown_beside_its_setting(daemon):
    """Each line of the daemon's table reaches the interface and is asked for by the settings screen that shows
    that setting (by its key, or for a limit of agent-to-agent conversations, by the limit's name)."""
    _, reply = await daemon.get("/system/not-enforced", expect=200)
    assert reply == {"settings": NOT_ENFORCED}
    screens = {p: p.read_text(encoding="utf-8") for p in UI_SETTINGS.rglob("*.tsx") if ".test." not in p.name}
    shown_by_path = [t for t in screens.values() if "<NotEnforced setting={path} />" in t]
    limits = (UI_SETTINGS / "permissions" / "InterAgentSection.tsx").read_text(encoding="utf-8")
    for key in NOT_ENFORCED:
        limit = key.removeprefix("inter_agent.")
        shown = (any(f'<NotEnforced setting="{key}" />' in t for t in screens.values())
                 or any(f'path="{key}"' in t for t in shown_by_path)
                 or (limit != key and f'key: "{limit}"' in limits and "<NotEnforced setting={`inter_agent.${limit.key}`} />" in limits))
        assert shown, f"no settings screen shows the line for {key}"

