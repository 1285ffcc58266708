"""Chats and sessions: rows, rename, archive, delete, threads, viewed, turned-away senders, pull requests."""

from helpers import frames_until, kind, make_agent, run_turn, send, turn_end

SESSION_MEMBERS = {"slug", "display_name", "contact_name", "session_type", "channel", "chat_type", "conversation_id",
                   "last_message_at", "message_count", "unread", "running"}
CHAT_MEMBERS = {"id", "session_slug", "conversation_id", "title", "renamed", "live", "home", "archived", "running",
                "unread", "last_message_at"}
DESK = "desk-00112233aabb"


async def _chat_rows(daemon):
    _, rows = await daemon.get("/agents/ana/chats", expect=200)
    return {r["session_slug"]: r for r in rows}


async def test_rows_carry_what_the_column_reads(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "hello main")
    desk = await daemon.ws(f"/agents/ana/chat?session_slug={DESK}")
    await run_turn(desk, "hello desk", session_slug=DESK)
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    assert all(SESSION_MEMBERS <= set(s) for s in sessions)
    main = next(s for s in sessions if s["slug"] == "main")
    assert main["chat_type"] == "desktop" and main["running"] is None and main["message_count"] == 2
    assert main["unread"] is True
    await daemon.put("/agents/ana/sessions/main/viewed", expect=200)
    _, sessions = await daemon.get("/agents/ana/sessions", expect=200)
    assert next(s for s in sessions if s["slug"] == "main")["unread"] is False
    rows = await _chat_rows(daemon)
    assert all(CHAT_MEMBERS <= set(r) for r in rows.values())
    assert rows["main"]["home"] and rows["main"]["live"] and not rows["main"]["archived"]
    assert rows[DESK]["live"] and not rows[DESK]["home"] and rows[DESK]["unread"]
    status, _ = await daemon.put("/agents/ana/sessions/nope/viewed")
    assert status == 404


async def test_rename(daemon):
    await make_agent(daemon)
    rows = await _chat_rows(daemon)
    chat = rows["main"]["id"]
    await daemon.put(f"/agents/ana/chats/{chat}/title", {"title": "  Planning  "}, expect=200)
    rows = await _chat_rows(daemon)
    assert rows["main"]["title"] == "Planning" and rows["main"]["renamed"] is True
    for bad in ["", "   ", "x" * 81, "bad\u0000name"]:
        status, body = await daemon.put(f"/agents/ana/chats/{chat}/title", {"title": bad})
        assert status == 422 and body["detail"], bad
    status, _ = await daemon.put("/agents/ana/chats/c-nope/title", {"title": "x"})
    assert status == 404


async def test_never_started_agent_refuses_chat_changes(daemon):
    await make_agent(daemon, start=False)
    rows = await _chat_rows(daemon)
    chat = rows["main"]["id"]
    status, _ = await daemon.put(f"/agents/ana/chats/{chat}/title", {"title": "x"})
    assert status == 409
    status, body = await daemon.put(f"/agents/ana/chats/{chat}/archived", {"archived": True})
    assert status == 409 and body["detail"].startswith("start the agent")
    status, _ = await daemon.delete(f"/agents/ana/chats/{chat}")
    assert status == 400


async def test_archive_unarchive_and_threads(daemon):
    await make_agent(daemon)
    desk = await daemon.ws(f"/agents/ana/chat?session_slug={DESK}")
    await run_turn(desk, "first thread", session_slug=DESK)
    rows = await _chat_rows(daemon)
    first = rows[DESK]
    await daemon.put(f"/agents/ana/chats/{first['id']}/archived", {"archived": True}, expect=200)
    _, all_rows = await daemon.get("/agents/ana/chats", expect=200)
    archived = next(r for r in all_rows if r["id"] == first["id"])
    assert archived["archived"] and not archived["live"]
    await daemon.put(f"/agents/ana/chats/{first['id']}/archived", {"archived": False}, expect=200)
    _, all_rows = await daemon.get("/agents/ana/chats", expect=200)
    assert next(r for r in all_rows if r["id"] == first["id"])["live"]
    # Archived again, a new message to the session opens a new thread; the old one is an earlier thread.
    await daemon.put(f"/agents/ana/chats/{first['id']}/archived", {"archived": True}, expect=200)
    await run_turn(desk, "second thread", session_slug=DESK)
    _, instances = await daemon.get(f"/agents/ana/sessions/{DESK}/instances", expect=200)
    (earlier,) = instances
    assert earlier["conversation_id"] == first["conversation_id"] and earlier["ended_reason"] == "archived"
    assert {"id", "conversation_id", "started_at", "ended_at", "ended_reason"} <= set(earlier)
    _, history = await daemon.get(f"/agents/ana/lcm/conversations/{first['conversation_id']}/messages", expect=200)
    assert history[0]["content"] == "first thread"
    # The live main chat cannot be archived or deleted.
    rows = await _chat_rows(daemon)
    status, _ = await daemon.put(f"/agents/ana/chats/{rows['main']['id']}/archived", {"archived": True})
    assert status == 409
    status, _ = await daemon.delete(f"/agents/ana/chats/{rows['main']['id']}")
    assert status == 409


async def test_running_chat_cannot_be_archived_or_deleted(daemon):
    await make_agent(daemon)
    desk = await daemon.ws(f"/agents/ana/chat?session_slug={DESK}")
    await send(desk, "demo slow", session_slug=DESK)
    await frames_until(desk, lambda f: kind(f) == "TextDelta")
    rows = await _chat_rows(daemon)
    assert rows[DESK]["running"] is True
    status, body = await daemon.put(f"/agents/ana/chats/{rows[DESK]['id']}/archived", {"archived": True})
    assert status == 409 and "turn is running" in body["detail"]
    status, body = await daemon.delete(f"/agents/ana/chats/{rows[DESK]['id']}")
    assert status == 409
    await daemon.post("/agents/ana/cancel-turn", {"session_slug": DESK}, expect=200)
    await frames_until(desk, turn_end)
    await daemon.delete(f"/agents/ana/chats/{rows[DESK]['id']}", expect=200)
    rows = await _chat_rows(daemon)
    assert DESK not in rows
    status, _ = await daemon.get(f"/agents/ana/lcm/conversations/{rows.get(DESK, {}).get('id', 'c-gone')}/messages")
    assert status == 404


async def test_turned_away_senders(daemon):
    await make_agent(daemon)
    entries = [
        {"key": "wa:4915", "kind": "person", "channel": "whatsapp", "name": "Kim", "subject": None,
         "last_seen": 1700000000, "last_sender": None, "preview": "hi", "can_allow": True},
        {"key": "tg:42", "kind": "person", "channel": "telegram", "name": "Lu", "subject": None,
         "last_seen": 1700000000, "last_sender": None, "preview": "yo", "can_allow": False},
    ]
    daemon.storage.write_agent_doc("ana", "turned_away", {"entries": entries})
    _, body = await daemon.get("/agents/ana/turned-away", expect=200)
    assert [e["key"] for e in body["entries"]] == ["wa:4915", "tg:42"]
    status, _ = await daemon.post("/agents/ana/turned-away/decide", {"key": "tg:42", "action": "allow"})
    assert status == 409
    _, reply = await daemon.post("/agents/ana/turned-away/decide", {"key": "wa:4915", "action": "allow"}, expect=200)
    assert reply == {"live": True}
    _, config = await daemon.get("/agents/ana/config", expect=200)
    assert config["whatsapp"]["paired_senders"] == ["wa:4915"]
    await daemon.post("/agents/ana/turned-away/decide", {"key": "tg:42", "action": "dismiss"}, expect=200)
    _, body = await daemon.get("/agents/ana/turned-away", expect=200)
    assert body["entries"] == []
    status, _ = await daemon.post("/agents/ana/turned-away/decide", {"key": "tg:42", "action": "dismiss"})
    assert status == 404


async def test_pull_requests_without_github(daemon):
    await make_agent(daemon)
    links = [f"https://github.com/org/repo/pull/{n}" for n in range(1, 26)] + ["https://evil.example/x/y/pull/1"]
    query = "&".join(f"live={link}" for link in links)
    _, body = await daemon.get(f"/agents/ana/sessions/main/pull-requests?{query}", expect=200)
    assert set(body) >= {"pull_requests", "error", "available"} and body["available"] is False
    assert len(body["pull_requests"]) == 20 and body["pull_requests"][0]["number"] == 1
