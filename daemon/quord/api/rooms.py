"""Rooms (conversations between agents, and the standing rooms of groups) and groups."""

from __future__ import annotations

from aiohttp import WSMsgType, web

from ..http import fail, get_rooms, json_reply, path_name, read_object, websocket_route


def _room_id(request: web.Request) -> str:
    return path_name(request, "conv", "room id")


async def list_conversations(request: web.Request) -> web.Response:
    return json_reply(get_rooms(request).listed())


async def get_conversation(request: web.Request) -> web.Response:
    rooms = get_rooms(request)
    room = rooms.room(_room_id(request))
    return json_reply({**rooms.public(room), "transcript_length": len(rooms.transcript(room["id"]))})


async def terminate(request: web.Request) -> web.Response:
    room_id = _room_id(request)
    body = await read_object(request, allow_empty=True)
    reason = body.str("reason", required=False, default="", max_len=1000) or ""
    await get_rooms(request).terminate(room_id, reason.strip())
    return json_reply(get_rooms(request).public(get_rooms(request).room(room_id)))


async def stop_turns(request: web.Request) -> web.Response:
    stopped = await get_rooms(request).stop_turns(_room_id(request))
    return json_reply({"stopped": stopped})


async def post_message(request: web.Request) -> web.Response:
    room_id = _room_id(request)
    body = await read_object(request)
    text = body.str("text", max_len=100_000)
    if not text.strip():
        fail(422, "'text' must not be empty")
    get_rooms(request).post(room_id, text)
    return json_reply({"posted": True})


async def list_groups(request: web.Request) -> web.Response:
    return json_reply([{k: g.get(k) for k in ("id", "name", "members", "room_id")} for g in get_rooms(request).groups])


def _group_name(body, required: bool):
    name = body.str("name", required=required, max_len=200)
    if name is None:
        return None
    name = name.strip()
    if not name:
        fail(422, "a group needs a name")
    return name


async def create_group(request: web.Request) -> web.Response:
    body = await read_object(request)
    name = _group_name(body, True)
    members = body.str_list("members", required=False, default=[], max_items=200, max_len=100)
    group = get_rooms(request).create_group(name, members)
    return json_reply(group)


async def update_group(request: web.Request) -> web.Response:
    group_id = path_name(request, "group", "group id")
    body = await read_object(request)
    name = _group_name(body, False)
    members = body.str_list("members", required=False, max_items=200, max_len=100)
    group = get_rooms(request).update_group(group_id, name, members)
    return json_reply(group)


async def delete_group(request: web.Request) -> web.Response:
    group_id = path_name(request, "group", "group id")
    await get_rooms(request).delete_group(group_id)
    return json_reply({"deleted": True})


async def group_new_chat(request: web.Request) -> web.Response:
    group_id = path_name(request, "group", "group id")
    rooms = get_rooms(request)
    room = await rooms.group_new_chat(group_id)
    return json_reply({"room": rooms.public(room)})


@websocket_route
async def room_stream(request: web.Request) -> web.StreamResponse:
    rooms = get_rooms(request)
    room_id = _room_id(request)
    ws = web.WebSocketResponse(heartbeat=25.0, timeout=2.0, max_msg_size=64 * 1024)
    await ws.prepare(request)
    if room_id not in rooms.rooms:
        await ws.close(code=4004, message=b"room not found")
        return ws
    conn = rooms.attach(room_id, ws)
    try:
        async for msg in ws:
            if msg.type == WSMsgType.ERROR:
                break
            # The stream only speaks; anything the page sends is ignored.
    finally:
        rooms.detach(room_id, conn)
        await conn.close(1000, "")
    return ws


def setup(app: web.Application) -> None:
    r = app.router
    r.add_get("/conversations", list_conversations)
    r.add_get("/conversations/{conv}", get_conversation)
    r.add_get("/conversations/{conv}/stream", room_stream)
    r.add_post("/conversations/{conv}/terminate", terminate)
    r.add_post("/conversations/{conv}/stop-turns", stop_turns)
    r.add_post("/conversations/{conv}/messages", post_message)
    r.add_get("/groups", list_groups)
    r.add_post("/groups", create_group)
    r.add_patch("/groups/{group}", update_group)
    r.add_delete("/groups/{group}", delete_group)
    r.add_post("/groups/{group}/new-chat", group_new_chat)
