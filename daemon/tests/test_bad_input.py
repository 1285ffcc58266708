"""Bad input on every route family: a 4xx with a clear detail, and nothing changed on disk."""

import aiohttp
import pytest

from helpers import make_agent


def snapshot(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


@pytest.fixture
def prepared(daemon, loop):
    async def setup():
        await make_agent(daemon)
        await daemon.get("/agents/ana/chats", expect=200)
        await daemon.post("/groups", {"name": "G", "members": ["agent:ana"]}, expect=200)
        _, groups = await daemon.get("/groups", expect=200)
        _, chats = await daemon.get("/agents/ana/chats", expect=200)
        return {"room": groups[0]["room_id"], "group": groups[0]["id"], "chat": chats[0]["id"]}

    return loop.run_until_complete(setup())


CASES = [
    # agents
    ("POST", "/agents", {"slug": "../evil"}),
    ("POST", "/agents", {"slug": "Upper"}),
    ("POST", "/agents", {"slug": 5}),
    ("POST", "/agents", {"name": "no slug"}),
    ("POST", "/agents", {"slug": "ok", "name": 5}),
    ("POST", "/agents", {"slug": "ok", "persona_axes": {"warmth": 9}}),
    ("POST", "/agents", {"slug": "ok", "persona_axes": {"charm": 3}}),
    ("POST", "/agents", {"slug": "ok", "engine": "warp"}),
    ("POST", "/agents", b"not json"),
    ("POST", "/agents", b"[1, 2]"),
    ("POST", "/agents", b"\xff\xfe"),
    ("GET", "/agents/..%2F..%2Fauth/config", None),
    ("GET", "/agents/ana%00/config", None),
    ("PATCH", "/agents/ana/config", {"hidden": "yes"}),
    ("PATCH", "/agents/ana/config", {"enabled": 1}),
    ("PATCH", "/agents/ana/config", b"[]"),
    ("PATCH", "/agents/ana/config", b'{"a": ' * 5000 + b"1" + b"}" * 5000),
    ("PUT", "/agents/ana/config", b'{"a": ' * 100 + b"1" + b"}" * 100),
    ("PUT", "/agents/ana/config", {"config": {"name": "x"}, "remove": [5]}),
    ("PUT", "/agents/ana/config", {"config": {"name": "x"}, "remove": ["a..b"]}),
    ("PUT", "/agents/ana/config", {"engine": ["claude"]}),
    ("PUT", "/agents/ana/config", b"null"),
    ("PUT", "/agents/ana/soul", {"content": 5}),
    ("PUT", "/agents/ana/soul", {}),
    ("PUT", "/agents/ana/permission", {"permission_mode": "god"}),
    ("PATCH", "/agents/order", {"order": ["../x"]}),
    ("PATCH", "/agents/order", {"order": "ana"}),
    ("DELETE", "/agents/ana", {"delete_workspace": "yes"}),
    ("DELETE", "/agents/ana", {"delete_workspace": True, "copy_to": "relative/place"}),
    ("DELETE", "/agents/ana", {"delete_workspace": True, "copy_to": "/no/such/folder"}),
    ("PUT", "/agents/ana/prompt-sections/..%2Fx", {"enabled": False}),
    ("PUT", "/agents/ana/prompt-sections/identity", {"enabled": "no"}),
    ("GET", "/agents/ana/permission-decisions?limit=lots", None),
    ("GET", "/agents/ana/permission-decisions?show=everything", None),
    ("GET", "/agents/ana/permission-decisions?cursor=50", None),
    ("GET", "/agents/ana/permission-decisions?cursor=d-1@yesterday", None),
    # chats, sessions and turns
    ("PUT", "/agents/ana/chats/{chat}/title", {"title": 5}),
    ("PUT", "/agents/ana/chats/{chat}/archived", {"archived": "yes"}),
    ("PUT", "/agents/ana/chats/..%2F..%2Fx/title", {"title": "x"}),
    ("GET", "/agents/ana/lcm/conversations/{chat}/messages?limit=abc", None),
    ("GET", "/agents/ana/lcm/conversations/{chat}/messages?limit=0", None),
    ("GET", "/agents/ana/lcm/conversations/{chat}/messages?latest=perhaps", None),
    ("GET", "/agents/ana/lcm/conversations/..%2F..%2Fauth/messages", None),
    ("GET", "/agents/ana/turns/latest?session_slug=..%2Fx", None),
    ("POST", "/agents/ana/cancel-turn", {"turn_id": 5}),
    ("POST", "/agents/ana/cancel-turn", {"session_slug": "../main"}),
    ("POST", "/agents/ana/steer", {"steer_id": "", "message": "x"}),
    ("POST", "/agents/ana/steer", {"steer_id": "s", "message": "x", "mode": "hard"}),
    ("POST", "/agents/ana/steer", {"steer_id": "s", "message": "   "}),
    ("POST", "/agents/ana/permissions/toolu-1", {"decision": "maybe"}),
    ("POST", "/agents/ana/permissions/toolu-1", {"decision": "allow", "scope": "forever"}),
    ("POST", "/agents/ana/turned-away/decide", {"key": 5, "action": "allow"}),
    ("POST", "/agents/ana/turned-away/decide", {"key": "k", "action": "block"}),
    ("PUT", "/agents/ana/sessions/..%2Fx/viewed", None),
    ("POST", "/agents/ana/inbox", {"file": "not multipart"}),
    # rooms and groups
    ("POST", "/groups", {"name": 5}),
    ("POST", "/groups", {"name": "   "}),
    ("POST", "/groups", {"name": "x", "members": ["ana"]}),
    ("POST", "/groups", {"name": "x", "members": ["agent:nobody"]}),
    ("PATCH", "/groups/{group}", {"members": "agent:ana"}),
    ("PATCH", "/groups/g-nope", {"name": "x"}),
    ("DELETE", "/groups/..%2Fx", None),
    ("POST", "/conversations/..%2Fx/messages", {"text": "hi"}),
    ("POST", "/conversations/{room}/messages", {"text": ""}),
    ("POST", "/conversations/{room}/messages", {"text": 5}),
    ("POST", "/conversations/{room}/terminate", {"reason": 5}),
    ("POST", "/conversations/r-nope/stop-turns", None),
    # text that cannot be stored as UTF-8, and numbers JSON cannot carry
    ("POST", "/agents", b'{"slug": "bo", "name": "B\\ud800o"}'),
    ("PATCH", "/agents/ana/config", b'{"name": "\\udfff"}'),
    ("PUT", "/agents/ana/soul", b'{"content": "# Ana \\ud83d"}'),
    ("PUT", "/agents/ana/chats/{chat}/title", b'{"title": "x\\ud800"}'),
    ("POST", "/conversations/{room}/messages", b'{"text": "hi \\udc00"}'),
    ("PUT", "/secrets/brave-main", b'{"value": "k\\ud800"}'),
    ("PATCH", "/agents/ana/config", b'{"heartbeat": {"interval_minutes": NaN}}'),
    ("PATCH", "/agents/ana/config", b'{"claude": {"max_budget_usd": Infinity}}'),
    ("PUT", "/agents/ana/config", b'{"config": {"name": "x", "n": -Infinity}}'),
]


@pytest.mark.parametrize("method,path,body", CASES, ids=[f"{m} {p} {b!r}"[:90] for m, p, b in CASES])
async def test_refused_and_nothing_changes(daemon, prepared, method, path, body):
    before = snapshot(daemon.storage.root)
    path = path.format(**prepared)
    if isinstance(body, bytes):
        status, reply = await daemon.call(method, path, raw=body, headers={"Content-Type": "application/json"})
    else:
        status, reply = await daemon.call(method, path, body)
    assert 400 <= status < 500, (status, reply)
    assert isinstance(reply, dict) and isinstance(reply.get("detail"), str) and reply["detail"]
    assert snapshot(daemon.storage.root) == before


@pytest.mark.parametrize("path", ["/agents", "/agents/ana/config", "/groups", "/agents/ana/steer"])
async def test_oversize_bodies_change_nothing(daemon, prepared, path):
    before = snapshot(daemon.storage.root)
    method = "PUT" if path.endswith("config") else "POST"
    big = b'{"x": "' + b"a" * (daemon.settings.max_json_bytes + 1) + b'"}'
    status, reply = await daemon.call(method, path, raw=big, headers={"Content-Type": "application/json"})
    assert status == 413 and reply["detail"]
    assert snapshot(daemon.storage.root) == before


async def test_a_body_arriving_in_pieces_is_read_whole(daemon, prepared):
    import asyncio
    import json

    body = json.dumps({"slug": "bo", "name": "Bo", "description": "d" * 20_000}).encode()

    async def pieces():
        for start in range(0, len(body), 4096):
            yield body[start:start + 4096]
            await asyncio.sleep(0.01)

    async with daemon.client.post("/agents", data=pieces(), headers={"Content-Type": "application/json"}) as resp:
        assert resp.status == 200, await resp.text()
    _, agents = await daemon.get("/agents", expect=200)
    assert "bo" in [a["slug"] for a in agents]


async def test_oversize_and_empty_uploads_change_nothing(daemon, prepared):
    daemon.settings.max_upload_bytes = 1000
    before = snapshot(daemon.storage.root)
    form = aiohttp.FormData()
    form.add_field("file", b"x" * 5000, filename="big.bin", content_type="application/octet-stream")
    async with daemon.client.post("/agents/ana/inbox", data=form) as resp:
        assert resp.status == 413
    form = aiohttp.FormData()
    form.add_field("session", "main", content_type="text/plain")  # multipart, without a file
    async with daemon.client.post("/agents/ana/inbox", data=form) as resp:
        assert resp.status == 422 and (await resp.json())["detail"]
    form = aiohttp.FormData()
    form.add_field("file", b"x", filename="a.txt", content_type="text/plain")
    form.add_field("session", "../../etc")
    async with daemon.client.post("/agents/ana/inbox", data=form) as resp:
        assert resp.status == 422
    assert snapshot(daemon.storage.root) == before


@pytest.mark.parametrize("filename", ["notes\x00.txt", "bad\udcff.txt"])
async def test_an_upload_whose_name_cannot_be_stored_is_refused(daemon, prepared, filename):
    before = snapshot(daemon.storage.root)
    boundary = "b0undary"
    raw = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"".encode()
           + filename.encode("utf-8", "surrogateescape") + f"\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
           f"--{boundary}--\r\n".encode())
    status, reply = await daemon.call("POST", "/agents/ana/inbox", raw=raw,
                                      headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
    assert status == 400 and "rename the file" in reply["detail"], (status, reply)
    assert snapshot(daemon.storage.root) == before


async def test_a_hand_written_nan_in_quor_yaml_is_sent_as_null(daemon, prepared):
    path = daemon.storage.agent_dir("ana") / "quor.yaml"
    path.write_text(path.read_text() + "heartbeat:\n  interval_minutes: .nan\n  weight: -.inf\n")
    async with daemon.client.get("/agents/ana/config") as resp:
        text = await resp.text()
    assert resp.status == 200 and "NaN" not in text and "Infinity" not in text
    assert '"interval_minutes":null' in text.replace(" ", "")


async def test_a_refused_upload_still_arriving_ends_its_connection(daemon, prepared, monkeypatch):
    import asyncio

    from quord import security

    monkeypatch.setattr(security, "REFUSED_BODY_GRACE", 0.2)
    daemon.settings.max_upload_bytes = 1000
    stalled = asyncio.Event()

    async def upload():
        yield b"x" * 100_000  # over the limit, with more to come that never does
        await stalled.wait()

    form = aiohttp.FormData()
    form.add_field("file", upload(), filename="big.bin", content_type="application/octet-stream")
    async with daemon.client.post("/agents/ana/inbox", data=form) as resp:
        assert resp.status == 413 and (await resp.json())["detail"]
        # No later request may ride on a connection that still carries this body.
        assert resp.headers.get("Connection", "").lower() == "close"
    server = daemon.server.runner.server

    async def until_let_go():
        while server.connections:
            await asyncio.sleep(0.05)

    # The daemon lets go of the connection instead of waiting out the stalled upload.
    await asyncio.wait_for(until_let_go(), 5.0)
    stalled.set()
    status, _ = await daemon.get("/agents/ana/chats")
    assert status == 200


FULL_DISK_CASES = [
    ("PATCH", "/agents/ana/config", {"emoji": "🦊"}),
    ("PUT", "/agents/ana/soul", {"content": "# Ana\n"}),
    ("POST", "/groups", {"name": "Crew", "members": ["agent:ana"]}),
    ("PUT", "/secrets/brave-main", {"value": "search-key"}),
    ("PUT", "/agents/ana/whatsapp", {"paired_senders": ["+15550001"]}),
    ("POST", "/agents/ana/remote-contacts/card", None),
]


@pytest.mark.parametrize("method,path,body", FULL_DISK_CASES, ids=[f"{m} {p}" for m, p, _ in FULL_DISK_CASES])
async def test_a_full_disk_is_reported_and_changes_nothing(daemon, prepared, monkeypatch, method, path, body):
    import errno

    from quord import atomic_files

    def full(path, data, mode=0o644):
        raise OSError(errno.ENOSPC, "No space left on device", str(path))

    before = snapshot(daemon.storage.root)
    monkeypatch.setattr(atomic_files, "atomic_write_bytes", full)
    status, reply = await daemon.call(method, path, body)
    assert status == 507 and reply == {"detail": "the disk is full; nothing was changed"}
    assert snapshot(daemon.storage.root) == before
