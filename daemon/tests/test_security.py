"""Who may talk to the daemon: token, Host, Origin; and how refusals look."""

import asyncio
import json

import aiohttp
import pytest


@pytest.mark.parametrize("headers,status", [
    ({}, 401),
    ({"Authorization": "Bearer wrong"}, 401),
    ({"Authorization": "Basic abc"}, 401),
    ({"Authorization": "Bearer "}, 401),
    (None, 200),  # the right token
])
async def test_bearer_token_on_http(daemon, headers, status):
    if headers is None:
        headers = {"Authorization": f"Bearer {daemon.token}"}
    code, text, _ = await daemon.bare("GET", "/agents", headers=headers)
    assert code == status
    if status == 401:
        assert json.loads(text) == {"detail": "missing or invalid token"}


@pytest.mark.parametrize("method,path,headers", [
    ("GET", "/agents", {}),
    ("GET", "/agents", {"Upgrade": "websocket"}),
    ("GET", "/agents", {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Key": "dGhlIHNhbXBsZQ==",
                        "Sec-WebSocket-Version": "13"}),
    ("GET", "/agents/ana/config", {"Upgrade": "websocket", "Connection": "Upgrade"}),
    ("POST", "/agents", {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Key": "dGhlIHNhbXBsZQ=="}),
    ("GET", "/agents/ana/chat", {"Upgrade": "h2c", "Connection": "Upgrade"}),
])
async def test_the_query_token_works_only_on_a_websocket_handshake(daemon, method, path, headers):
    await daemon.post("/agents", {"slug": "ana"}, expect=200)
    code, _, _ = await daemon.bare(method, f"{path}?token={daemon.token}", headers=headers)
    assert code == 401


@pytest.mark.parametrize("token,ok", [(None, True), ("wrong", False), ("", False)])
async def test_bearer_token_on_websockets(daemon, token, ok):
    await daemon.post("/agents", {"slug": "ana"}, expect=200)
    async with aiohttp.ClientSession() as session:
        suffix = "" if token == "" else f"&token={daemon.token if token is None else token}"
        url = daemon.url(f"/agents/ana/chat?session_slug=main{suffix}")
        if ok:
            ws = await session.ws_connect(url)
            await ws.receive(timeout=5)  # the agent is not running: 4004
            assert ws.close_code == 4004
        else:
            with pytest.raises(aiohttp.WSServerHandshakeError) as info:
                await session.ws_connect(url)
            assert info.value.status == 401


@pytest.mark.parametrize("host,status", [
    ("127.0.0.1:{port}", 200),
    ("localhost:{port}", 200),
    ("127.0.0.1", 403),
    ("127.0.0.1:1", 403),
    ("evil.example:{port}", 403),
    ("localhost.evil.example:{port}", 403),
])
async def test_host_check(daemon, host, status):
    headers = {"Host": host.format(port=daemon.port), "Authorization": f"Bearer {daemon.token}"}
    code, text, _ = await daemon.bare("GET", "/identity", headers=headers)
    assert code == status
    if status == 403:
        assert json.loads(text)["detail"] == "host not allowed"


async def test_host_check_on_websockets(daemon):
    async with aiohttp.ClientSession() as session:
        with pytest.raises(aiohttp.WSServerHandshakeError) as info:
            await session.ws_connect(daemon.url(f"/agents/ana/chat?token={daemon.token}"),
                                     headers={"Host": "evil.example"})
        assert info.value.status == 403


@pytest.mark.parametrize("origin,allowed", [
    ("tamsel://localhost", True),
    ("http://localhost:5173", True),  # a development origin from QUORD_DEV_ORIGINS
    ("http://evil.example", False),
    ("null", False),
    ("tamsel://localhost.evil", False),
])
async def test_cors_origins(daemon, origin, allowed):
    auth = {"Authorization": f"Bearer {daemon.token}"}
    code, _, headers = await daemon.bare("GET", "/agents", headers={**auth, "Origin": origin})
    if allowed:
        assert code == 200 and headers["Access-Control-Allow-Origin"] == origin
    else:
        assert code == 403 and "Access-Control-Allow-Origin" not in headers
    # Preflights carry no token.
    code, _, headers = await daemon.bare("OPTIONS", "/agents/ana/config", headers={
        "Origin": origin, "Access-Control-Request-Method": "PATCH",
        "Access-Control-Request-Headers": "authorization, content-type"})
    if allowed:
        assert code == 204
        assert set(headers["Access-Control-Allow-Methods"].split(", ")) == {"GET", "POST", "PUT", "PATCH", "DELETE"}
        assert {h.strip().lower() for h in headers["Access-Control-Allow-Headers"].split(",")} >= {
            "authorization", "content-type"}
        assert headers["Access-Control-Allow-Origin"] == origin
    else:
        assert code == 403


async def test_refusals_reach_an_allowed_page_with_cors_headers(daemon):
    code, text, headers = await daemon.bare("GET", "/agents", headers={"Origin": "tamsel://localhost"})
    assert code == 401 and headers["Access-Control-Allow-Origin"] == "tamsel://localhost"
    code, text, headers = await daemon.bare("GET", "/agents/nobody/config", headers={
        "Origin": "tamsel://localhost", "Authorization": f"Bearer {daemon.token}"})
    assert code == 404 and json.loads(text)["detail"] == "agent 'nobody' not found"
    assert headers["Access-Control-Allow-Origin"] == "tamsel://localhost"


async def test_websocket_from_a_foreign_origin_is_refused(daemon):
    await daemon.post("/agents", {"slug": "ana"}, expect=200)
    async with aiohttp.ClientSession() as session:
        with pytest.raises(aiohttp.WSServerHandshakeError) as info:
            await session.ws_connect(daemon.url(f"/agents/ana/chat?token={daemon.token}"),
                                     headers={"Origin": "http://evil.example"})
        assert info.value.status == 403
        ws = await session.ws_connect(daemon.url(f"/agents/ana/chat?token={daemon.token}"),
                                      headers={"Origin": "tamsel://localhost"})
        await ws.receive(timeout=5)
        assert ws.close_code == 4004


async def test_identity_answers_the_shells_http10_probe(daemon):
    reader, writer = await asyncio.open_connection("127.0.0.1", daemon.port)
    writer.write((f"GET /identity HTTP/1.0\r\nHost: 127.0.0.1:{daemon.port}\r\n"
                  f"Authorization: Bearer {daemon.token}\r\nConnection: close\r\n\r\n").encode())
    await writer.drain()
    raw = await asyncio.wait_for(reader.read(), 2.0)  # ends only when the daemon closes
    writer.close()
    head, _, body = raw.partition(b"\r\n\r\n")
    status_line = head.split(b"\r\n")[0].decode()
    assert status_line in ("HTTP/1.0 200 OK", "HTTP/1.1 200 OK")
    assert b"chunked" not in head.lower()
    assert len(raw) < 65536
    identity = json.loads(body)
    assert identity["service"] == "quord" and identity["protocol"] == "tamsel.quord/1" and identity["version"]


async def test_identity_needs_the_token(daemon):
    code, _, _ = await daemon.bare("GET", "/identity")
    assert code == 401


async def test_errors_are_json_without_tracebacks(daemon, monkeypatch):
    code, text, _ = await daemon.bare("GET", "/no/such/route", headers={"Authorization": f"Bearer {daemon.token}"})
    assert code == 404 and "detail" in json.loads(text)
    code, text, _ = await daemon.bare("DELETE", "/agents", headers={"Authorization": f"Bearer {daemon.token}"})
    assert code == 405 and "detail" in json.loads(text)
    monkeypatch.setattr(daemon.runtime, "ordered_slugs", lambda: (_ for _ in ()).throw(RuntimeError("boom")))
    code, text, _ = await daemon.bare("GET", "/agents", headers={"Authorization": f"Bearer {daemon.token}"})
    assert code == 500 and json.loads(text) == {"detail": "internal error"} and "boom" not in text


@pytest.mark.parametrize("path", ["/agents", "/groups"])
async def test_oversize_json_bodies(daemon, path):
    big = b'{"slug": "' + b"a" * (daemon.settings.max_json_bytes + 10) + b'"}'
    code, text, _ = await daemon.bare("POST", path, data=big, headers={
        "Authorization": f"Bearer {daemon.token}", "Content-Type": "application/json"})
    assert code == 413 and "detail" in json.loads(text)
