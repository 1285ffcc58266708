"""The limits of agent-to-agent conversations, and the note on Telegram when one ends: in rooms of two
agents, in a group's room and in the remote contacts' exchanges."""

import uuid

import pytest

from catalog_helpers import wait_for
from helpers import make_agent
from quord.inter_agent import InterAgent, group_limits
from quord.turn_model import AgentRoomRefused
from telegram_helpers import LU, TOKEN, telegram_agent, texts


async def _inter_agent(daemon, slug, **block):
    await daemon.patch(f"/agents/{slug}/config", {"inter_agent": block}, expect=200)


async def _pair(daemon, ana=None, bo=None):
    """ana may start conversations with bo; both allow them, with the limits given."""
    for slug in ("ana", "bo"):
        if daemon.runtime.agent(slug) is None:
            await make_agent(daemon, slug)
    await _inter_agent(daemon, "ana", enabled=True, can_initiate_with=["agent:bo"], **(ana or {}))
    await _inter_agent(daemon, "bo", enabled=True, **(bo or {}))


async def _closed(daemon, room_id):
    async def check():
        _, room = await daemon.get(f"/conversations/{room_id}", expect=200)
        return room if room["status"] == "closed" else None
    return await wait_for(check)


async def _lines(daemon, room_id):
    ws = await daemon.ws(f"/conversations/{room_id}/stream")
    snapshot = await ws.receive_json(timeout=10)
    await ws.close()
    return snapshot["transcript"]


@pytest.mark.parametrize("block, want", [
    ({}, InterAgent()),
    ({"enabled": "yes", "max_turns_per_room": "3", "room_timeout_s": 0, "notify_telegram_on_close": "off"},
     InterAgent(enabled=True, max_turns_per_room=3, room_timeout_s=0, notify_telegram_on_close=False)),
    # Below its minimum, or not a number: that limit keeps its default.
    ({"enabled": True, "max_concurrent_rooms": 0, "turn_timeout_s": -5, "max_spawns_per_turn": "many"},
     InterAgent(enabled=True)),
    # A yes or no where a number belongs: the whole block is not trusted, and rooms stay off.
    ({"enabled": True, "max_room_chain": True, "max_turns_per_room": 3}, InterAgent()),
])
def test_the_settings_are_read_with_their_defaults(block, want):
    assert InterAgent.of({"inter_agent": block}) == want


@pytest.mark.parametrize("turns, timeouts, want", [
    ((0, 0), (0, 0), (12, 3600)),  # every member says "no limit": the defaults are the backstop
    ((0, 5), (0, 30), (5, 30)),  # 0 is no limit, so the other member's value is the tightest
    ((3, 5), (90, 30), (3, 30)),
])
def test_a_groups_limits_are_its_tightest_members(turns, timeouts, want):
    members = [InterAgent(max_turns_per_room=t, turn_timeout_s=s) for t, s in zip(turns, timeouts)]
    assert group_limits(members) == want


@pytest.mark.parametrize("ana, setup, why", [
    ({"max_spawns_per_turn": 1}, {"spawned": 1}, "Max spawns per turn"),
    ({"max_concurrent_rooms": 1}, {"open_before": "ana"}, "Max concurrent rooms"),
    # A room bo opened with ana is not one of ana's own.
    ({"max_concurrent_rooms": 1}, {"open_before": "bo"}, None),
    ({"max_room_chain": 1}, {"from_room": True}, "Max room chain is 1"),
    ({"max_room_chain": 2}, {"from_room": True}, None),
    ({"max_room_chain": 0}, {"from_room": True}, None),  # 0: no limit
])
async def test_an_agent_opens_rooms_only_within_its_limits(daemon, ana, setup, why):
    await _pair(daemon, ana, {"can_initiate_with": ["agent:ana"]})
    rooms = daemon.app["quord.rooms"]
    kw = {"spawned": setup.get("spawned", 0)}
    if "open_before" in setup:
        first, second = ("agent:ana", "agent:bo") if setup["open_before"] == "ana" else ("agent:bo", "agent:ana")
        rooms._new_room(kind="agents", participants=[first, second], goal="still talking")
    if setup.get("from_room"):
        # ana speaks in a room it opened when the person last wrote: a room it opens now follows that one.
        parent = rooms._new_room(kind="agents", participants=["agent:ana", "agent:bo"], goal="first")
        parent["chain"] = 1
        kw["from_session"] = f"room-{parent['id']}"
    if why is None:
        room = rooms.open_agent_room("ana", "bo", "a question", **kw)
        assert room["chain"] == (2 if setup.get("from_room") else 1)
        return
    with pytest.raises(AgentRoomRefused) as refused:
        rooms.open_agent_room("ana", "bo", "a question", **kw)
    # The reason names the limit and where the owner raises it.
    assert why in refused.value.reason and "Advanced limits" in refused.value.reason
    assert not any(r["goal"] == "a question" for r in rooms.rooms.values())


@pytest.mark.parametrize("ana, bo, why", [
    ({"room_timeout_s": 1}, {}, "it ran out of time (Room timeout, 1 s)"),
    ({"room_timeout_s": 0}, {"turn_timeout_s": 1}, "Bo's reply took longer than its Turn timeout (1 s)"),
])
async def test_a_room_of_two_agents_ends_when_its_time_runs_out(daemon, ana, bo, why):
    await _pair(daemon, ana, bo)
    rooms = daemon.app["quord.rooms"]
    # The goal is what bo answers: a long, slow reply.
    room = rooms.open_agent_room("ana", "bo", "demo slow")
    closed = await _closed(daemon, room["id"])
    assert (closed["outcome"], closed["reason"]) == ("blocked", why)
    lines = await _lines(daemon, room["id"])
    assert "Bo was stopped: its reply ran out of time (1 s)." in [m["body"] for m in lines]
    # Its turn was stopped, not left running on.
    await wait_for(lambda: _idle(daemon, "bo"))


async def _idle(daemon, slug):
    return not daemon.runtime.agent(slug).busy


async def test_a_room_of_two_agents_ends_when_its_turns_are_spent(daemon):
    await _pair(daemon, {"max_turns_per_room": 1})
    room = daemon.app["quord.rooms"].open_agent_room("ana", "bo", "a question")
    closed = await _closed(daemon, room["id"])
    assert closed["outcome"] == "blocked" and "its 1 turn (Max turns per room)" in closed["reason"]
    assert [m["sender"] for m in await _lines(daemon, room["id"])] == ["system:quord", "agent:bo"]


async def test_a_room_left_open_by_a_stopped_daemon_is_closed_and_frees_its_place(daemon):
    await _pair(daemon, {"max_concurrent_rooms": 1})
    rooms = daemon.app["quord.rooms"]
    stale = rooms._new_room(kind="agents", participants=["agent:ana", "agent:bo"], goal="cut short")
    rooms.load()
    assert rooms.rooms[stale["id"]]["status"] == "closed"
    assert rooms.open_agent_room("ana", "bo", "a new question")["status"] == "open"


async def test_a_groups_room_holds_each_message_to_its_members_tightest_limits(daemon):
    for slug in ("ana", "bo", "cy"):
        await make_agent(daemon, slug)
    await daemon.post("/groups", {"name": "Standup", "members": ["agent:ana", "agent:bo", "agent:cy"]}, expect=200)
    _, (group,) = await daemon.get("/groups", expect=200)
    room_id = group["room_id"]
    # The switch is off for all of them: the limits hold in the person's own rooms all the same.
    await _inter_agent(daemon, "ana", turn_timeout_s=0, max_turns_per_room=0)
    await _inter_agent(daemon, "bo", turn_timeout_s=1, max_turns_per_room=2)
    await daemon.post(f"/conversations/{room_id}/messages", {"text": "demo slow"}, expect=200)

    async def ended():
        lines = await _lines(daemon, room_id)
        return lines if any("replies" in m["body"] for m in lines) else None
    lines = await wait_for(ended, timeout=20)
    assert [(m["sender"], m["body"]) for m in lines if m["sender"] == "system:quord"] == [
        ("system:quord", "Ana was stopped: its reply ran out of time (1 s)."),
        ("system:quord", "Bo was stopped: its reply ran out of time (1 s)."),
        ("system:quord", "This message has had 2 replies, the most the members' Max turns per room allow, so the "
                         "others stay silent. The room stays open."),
    ]
    _, room = await daemon.get(f"/conversations/{room_id}", expect=200)
    assert room["status"] != "closed"


@pytest.mark.parametrize("notify, sent", [(None, True), (False, False)])
async def test_the_person_hears_on_telegram_when_a_room_of_two_agents_ends(daemon, botapi, notify, sent):
    await telegram_agent(daemon, botapi, main_chat_id=LU["id"], presence=False)
    await _pair(daemon, {} if notify is None else {"notify_telegram_on_close": notify})
    room = daemon.app["quord.rooms"].open_agent_room("ana", "bo", "Share your list of open tasks")
    await _closed(daemon, room["id"])
    if sent:
        (note,) = await botapi.wait_for(lambda: texts(botapi, LU["id"]))
        assert note.startswith("Ana's conversation with Bo ended: reported.\nAbout: Share your list of open tasks")
        assert "Last word, from Ana: " in note
    else:
        await daemon.app["quord.rooms"].stop()  # the notes still on their way have gone by now
        assert texts(botapi, LU["id"]) == []


async def _contacts(daemon, bo_limits=None):
    """ana and bo know each other's cards; ana asks bo a question. The exchange when it is over."""
    await _pair(daemon, bo=bo_limits)
    numbers = {}
    for slug in ("ana", "bo"):
        _, state = await daemon.post(f"/agents/{slug}/remote-contacts/card", expect=200)
        numbers[slug] = state["card"]["number"]
    await daemon.post(f"/agents/ana/remote-contacts/{numbers['bo']}/request", expect=200)
    await daemon.post(f"/agents/bo/remote-contacts/{numbers['ana']}/accept", expect=200)
    return numbers


async def _asked(daemon, numbers, question):
    await daemon.post(f"/agents/ana/remote-contacts/{numbers['bo']}/ask",
                      {"question": question, "id": uuid.uuid4().hex}, expect=200)

    async def over():
        _, state = await daemon.get("/agents/ana/remote-contacts", expect=200)
        return next((e for e in state["exchanges"] if e["status"] in ("answered", "failed")), None)
    return await wait_for(over, timeout=20)


async def test_a_remote_contacts_answer_is_held_to_the_answering_agents_turn_timeout(daemon):
    numbers = await _contacts(daemon, {"turn_timeout_s": 1})
    exchange = await _asked(daemon, numbers, "demo slow")
    assert exchange["status"] == "failed"
    assert exchange["error"] == "Bo's reply took longer than its Turn timeout (1 s)."
    await wait_for(lambda: _idle(daemon, "bo"))


async def test_the_answering_agents_owner_hears_of_a_remote_exchange_on_telegram(daemon, botapi):
    await telegram_agent(daemon, botapi, "bo", main_chat_id=LU["id"], presence=False)
    numbers = await _contacts(daemon)
    exchange = await _asked(daemon, numbers, "When does the greenhouse open?")
    assert exchange["status"] == "answered"
    (note,) = await botapi.wait_for(lambda: texts(botapi, LU["id"]))
    assert note.startswith("Bo answered a question from Ana, a remote contact.\n"
                           "Question: When does the greenhouse open?\nReply: ")
