"""Search: the index against the stored conversations (stored, rewritten, archived, deleted, an
agent removed), its rebuild from nothing and from a damaged file, ranking and snippets, the
routes and their bad input, and a conversation's own search for the find bar."""

import logging
import sqlite3
import time
from urllib.parse import quote

import pytest

from catalog_helpers import wait_for
from helpers import make_agent, make_group, run_turn
from quord import search_query
from quord.search_index import SearchIndex
from quord.search_text import parse_query
from quord.atomic_files import atomic_write_json
from quord.storage import Storage
from quord.util import now_iso

DESK = "desk-00112233aabb"


def _message(seq, role, content, *, at=None, **extra):
    return {"message_id": f"m-{seq:04d}", "seq": seq, "role": role, "content": content,
            "created_at": now_iso(at if at is not None else 1_700_000_000 + seq), "turn_id": None, **extra}


def _agent_with(storage: Storage, slug: str, conversations: dict[str, list[dict]]) -> None:
    storage.create_agent(slug, {"name": slug.title()}, "soul")
    chats = {conv: {"id": conv, "session_slug": "main" if n == 0 else f"desk-{n:012x}", "conversation_id": conv}
             for n, conv in enumerate(conversations)}
    storage.write_agent_doc(slug, "sessions", {"sessions": {}, "chats": chats})
    for conv, messages in conversations.items():
        storage.append_messages(slug, conv, messages)


async def _found(index, text, **kw):
    hits, _ = await index.search(parse_query(text), **kw)
    return [(h.owner, h.conversation, h.seq) for h in hits]


async def _search(daemon, query, **params):
    params = {"q": query, **params}
    status, body = await daemon.call("GET", "/search?" + "&".join(f"{k}={v}" for k, v in params.items()))
    return status, body


def _quoted(text):
    return quote(text, safe="")


async def test_what_is_said_is_found_until_it_is_gone(daemon):
    await make_agent(daemon)
    ws = await daemon.ws("/agents/ana/chat")
    await run_turn(ws, "The flamingo café runs parseHistoryPage in os.path.join and snake_case_name")
    desk = await daemon.ws(f"/agents/ana/chat?session_slug={DESK}")
    await run_turn(desk, "pelican report for tomorrow", session_slug=DESK)

    cases = [("flamingo", "main"), ("flam", "main"), ("cafe", "main"), ("CAFÉ", "main"), ("history", "main"),
             ("HistoryPage", "main"), ("parseHistoryPage", "main"), ("os.path.join", "main"), ("path", "main"),
             ("case_name", "main"), ("snake", "main"), ('"flamingo café"', "main"), ("pelican", DESK),
             ("pelican repo", DESK), ("parseHistoryPa", "main"), ('"flamingo caf', "main")]
    for query, session in cases:
        _, body = await _search(daemon, _quoted(query))
        sessions = {r["session_slug"] for r in body["results"]}
        assert session in sessions, (query, body)
        user = next(r for r in body["results"] if r["role"] == "user")
        assert user["agent"] == "ana" and user["kind"] == "chat" and user["speaker"] is None
        assert any(part["match"] for part in user["snippet"]), (query, user["snippet"])
    # Words must all be there; a phrase must be whole; a finished word is not a prefix.
    for query in ("flamingo pelican", '"café flamingo"', "flam ", "joins"):
        _, body = await _search(daemon, _quoted(query))
        assert [r for r in body["results"] if r["role"] == "user"] == [], query

    _, chats = await daemon.get("/agents/ana/chats", expect=200)
    desk_chat = next(c for c in chats if c["session_slug"] == DESK)
    await daemon.put(f"/agents/ana/chats/{desk_chat['id']}/archived", {"archived": True}, expect=200)
    _, body = await _search(daemon, "pelican")
    assert {r["kind"] for r in body["results"]} == {"archived"} and body["results"][0]["live"] is False

    await daemon.delete(f"/agents/ana/chats/{desk_chat['id']}", expect=200)
    _, body = await _search(daemon, "pelican")
    assert body["results"] == []

    await daemon.delete("/agents/ana", {}, expect=200)
    _, body = await _search(daemon, "flamingo")
    assert body["results"] == []


async def test_room_lines_are_found_and_the_agents_copies_are_not(daemon):
    room_id = (await make_group(daemon))["room_id"]
    await daemon.post(f"/conversations/{room_id}/messages", {"text": "@ana the albatross plan"}, expect=200)

    async def answered():
        _, room = await daemon.get(f"/conversations/{room_id}", expect=200)
        return room["transcript_length"] >= 2 and not room.get("speaker")
    await wait_for(answered)
    _, body = await _search(daemon, "albatross")
    # The user's line and the demo reply quoting it: once each, as room lines, never again as
    # the prompt and reply in ana's own room session.
    assert {(r["kind"], r["title"], r["role"]) for r in body["results"]} == {
        ("room", "Standup", "user"), ("room", "Standup", "assistant")}
    assert len(body["results"]) == 2
    reply = next(r for r in body["results"] if r["role"] == "assistant")
    assert reply["speaker"] == "ana" and reply["room_id"] == room_id
    # By agent: its own lines, and the people's lines of the rooms it is in (bo was not asked,
    # but heard the user); nothing of a room the agent is not in.
    await make_agent(daemon, "cy")
    for agent, roles in (("ana", ["assistant", "user"]), ("bo", ["user"]), ("cy", [])):
        _, body = await _search(daemon, "albatross", agent=agent)
        assert sorted(r["role"] for r in body["results"]) == roles, agent
    _, found = await daemon.get(f"/conversations/{room_id}/search?q=albatross", expect=200)
    assert [m["seq"] for m in found["matches"]] == [1, 2]


async def test_rebuilt_from_nothing_from_damage_and_after_edits(loop, data_dir):
    storage = Storage(data_dir)
    storage.prepare()
    _agent_with(storage, "ana", {"c-one": [_message(1, "user", "the heron flies"), _message(2, "assistant", "they do")],
                                 "c-two": [_message(1, "user", "a quiet pond")]})
    index = SearchIndex(storage)
    await index.start()
    await index.wait_ready()
    assert index.status()["state"] == "ready"
    assert await _found(index, "heron") == [("ana", "c-one", 1)]
    await index.close()

    # Damaged on disk: thrown away and built again, never trusted.
    index.path.write_bytes(b"this is not a database" * 100)
    # Rewritten while the daemon was away (a later writer merged a message): read again.
    atomic_write_json(storage.conversation_folder("ana", "c-two") / "000000.json",
                      [_message(1, "user", "a loud waterfall")])
    storage._history_cache.clear()
    index = SearchIndex(storage)
    await index.start()
    await index.wait_ready()
    assert await _found(index, "heron") == [("ana", "c-one", 1)]
    assert await _found(index, "pond") == []
    assert await _found(index, "waterfall") == [("ana", "c-two", 1)]

    # Rewritten while it runs: what it found is checked against the files before it answers.
    atomic_write_json(storage.conversation_folder("ana", "c-one") / "000000.json",
                      [_message(1, "user", "the crane flies"), _message(2, "assistant", "they do")])
    assert await _found(index, "heron") == []
    assert await _found(index, "crane") == [("ana", "c-one", 1)]

    # Gone while it was away: dropped at the next start.
    await index.close()
    storage.delete_conversation("ana", "c-two")
    index = SearchIndex(storage)
    await index.start()
    await index.wait_ready()
    assert await _found(index, "waterfall") == []
    await index.close()


async def test_ranked_by_relevance_then_recency_with_marked_snippets(loop, data_dir):
    storage = Storage(data_dir)
    storage.prepare()
    now = time.time()
    filler = " ".join(f"word{n}" for n in range(80))
    _agent_with(storage, "ana", {"c-a": [
        _message(1, "user", f"{filler} and somewhere a kestrel", at=now - 5),
        _message(2, "user", "kestrel kestrel: the kestrel hovers", at=now - 400 * 86400),
        _message(3, "user", "an old note about the osprey", at=now - 300 * 86400),
        _message(4, "user", "a new note about the osprey", at=now - 60),
    ]})
    index = SearchIndex(storage)
    await index.start()
    await index.wait_ready()
    hits, more = await index.search(parse_query("kestrel"))
    # Said three times in a short message beats once at the end of a long one, however old.
    assert [h.seq for h in hits] == [2, 1] and more is False
    hits, _ = await index.search(parse_query("osprey"))
    assert [h.seq for h in hits] == [4, 3]
    long_hit = (await index.search(parse_query("kestrel")))[0][1]
    text = "".join(p["text"] for p in long_hit.snippet)
    assert text.startswith("…") and text.endswith("somewhere a kestrel")
    assert [p["text"] for p in long_hit.snippet if p["match"]] == ["kestrel"]
    hits, more = await index.search(parse_query("note"), limit=1)
    assert len(hits) == 1 and more is True
    hits, _ = await index.search(parse_query("osprey"), since=now - 3600)
    assert [h.seq for h in hits] == [4]
    await index.close()


async def test_the_newest_matches_ranked_are_those_the_filters_let_through(loop, data_dir, monkeypatch):
    storage = Storage(data_dir)
    storage.prepare()
    now = time.time()
    filler = " ".join(f"word{n}" for n in range(40))
    # ana said it long ago, once plainly; bo said it in passing, many times since.
    _agent_with(storage, "ana", {"c-a": [_message(1, "user", f"{filler} a kestrel", at=now - 500 * 86400),
                                         _message(2, "user", "kestrel kestrel, the kestrel", at=now - 400 * 86400)]})
    _agent_with(storage, "bo", {"c-b": [_message(n, "user", f"{filler} kestrel {n}", at=now - 86400 + n)
                                        for n in range(1, 13)]})
    index = SearchIndex(storage)
    await index.start()
    await index.wait_ready()
    # Four are ranked for a page of two: bo's newest four, unless a filter leaves them out.
    monkeypatch.setattr(search_query, "CANDIDATES", 4)
    hits, _ = await index.search(parse_query("kestrel"), limit=2)
    assert {h.owner for h in hits} == {"bo"}
    hits, _ = await index.search(parse_query("kestrel"), agent="ana", limit=2)
    assert [(h.owner, h.seq) for h in hits] == [("ana", 2), ("ana", 1)]
    hits, _ = await index.search(parse_query("kestrel"), agent="ana", since=now - 450 * 86400, limit=2)
    assert [(h.owner, h.seq) for h in hits] == [("ana", 2)]
    # A word being typed is read as the whole words it can become, or as FTS5's own beginning
    # of a word when they are too many: the same messages either way.
    for most in (search_query.MAX_COMPLETIONS, 0):
        monkeypatch.setattr(search_query, "MAX_COMPLETIONS", most)
        hits, _ = await index.search(parse_query("kestr"), agent="ana", limit=2)
        assert [h.seq for h in hits] == [2, 1], most
    await index.close()


async def test_an_index_of_another_version_is_built_again(loop, data_dir, caplog):
    storage = Storage(data_dir)
    storage.prepare()
    _agent_with(storage, "ana", {"c-one": [_message(1, "user", "the heron flies")]})
    index = SearchIndex(storage)
    old = sqlite3.connect(index.path)
    old.execute("CREATE VIRTUAL TABLE fts USING fts5(body, tools, extra)")
    old.execute("INSERT INTO fts (rowid, body, tools, extra) VALUES (1, 'a stale heron', '', '')")
    old.execute("PRAGMA user_version = 2")
    old.commit()
    old.close()
    with caplog.at_level(logging.INFO, logger="quord.search"):
        await index.start()
        await index.wait_ready()
    assert "written by another version (2," in caplog.text
    assert await _found(index, "heron") == [("ana", "c-one", 1)]
    await index.close()


@pytest.mark.parametrize("query", ['"', '""', "AND OR NOT", "NEAR(a b", "*", "a*b", "col:x", "^start", "(", "\x00x",
                                   "'; DROP TABLE fts; --", "+-", "\u200b"])
async def test_search_syntax_is_plain_text(daemon, query):
    await make_agent(daemon)
    status, body = await _search(daemon, _quoted(query))
    assert status == 200 and isinstance(body["results"], list), body


async def test_bad_search_input_is_refused_with_a_reason(daemon):
    await make_agent(daemon)
    cases = [({"q": "x" * 501}, 422, "longer than 500"), ({"q": " ".join(["w"] * 17)}, 422, "at most 16 words"),
             ({"q": "x", "cursor": "nope"}, 422, "invalid cursor"), ({"q": "x", "cursor": "eyJvIjotMX0"}, 422, "cursor"),
             ({"q": "x", "since": "yesterday"}, 422, "since"), ({"q": "x", "since": "nan"}, 422, "since"),
             ({"q": "x", "since": "-1e300"}, 422, "since"), ({"q": "x", "agent": "../x"}, 422, "agent"),
             ({"q": "x", "agent": "ghost"}, 404, "ghost"), ({"q": "x", "limit": "0"}, 422, "limit"),
             ({"q": "x", "limit": "51"}, 422, "limit")]
    for params, status, detail in cases:
        got, body = await daemon.call("GET", "/search?" + "&".join(f"{k}={_quoted(v)}" for k, v in params.items()))
        assert got == status and detail in body["detail"], (params, got, body)
    _, body = await _search(daemon, "")
    assert body["results"] == [] and body["next_cursor"] is None


async def test_pages_follow_the_cursor(daemon):
    await make_agent(daemon)
    storage = daemon.storage
    conv = daemon.runtime.agent("ana").book.writable_conversation("main")
    storage.append_messages("ana", conv, [_message(n, "user", f"gannet number {n}") for n in range(1, 8)])
    seen, cursor = [], None
    while True:
        extra = {"limit": 3, **({"cursor": cursor} if cursor else {})}
        _, body = await _search(daemon, "gannet", **extra)
        seen += [r["seq"] for r in body["results"]]
        cursor = body["next_cursor"]
        if cursor is None:
            break
    assert sorted(seen) == list(range(1, 8))


async def test_a_conversations_own_search_reaches_far_back(daemon):
    await make_agent(daemon)
    conv = daemon.runtime.agent("ana").book.writable_conversation("main")
    messages = [_message(n, "user" if n % 2 else "assistant", f"line {n} of the long chat") for n in range(1, 1601)]
    messages[99]["content"] = "the cormorant was here"
    messages[1549]["content"] = "a cormorant again"
    messages[1549]["tools"] = [{"name": "Read", "input": {"file_path": "notes/cormorant.md"}}]
    daemon.storage.append_messages("ana", conv, messages)
    _, body = await daemon.get(f"/agents/ana/lcm/conversations/{conv}/search?q=cormorant", expect=200)
    assert [m["seq"] for m in body["matches"]] == [100, 1550] and body["words"] == ["cormorant"]
    _, body = await daemon.get(f"/agents/ana/lcm/conversations/{conv}/search?q=cormorant.md", expect=200)
    assert [m["seq"] for m in body["matches"]] == [1550]
    status, _ = await daemon.get("/agents/ana/lcm/conversations/c-nope/search?q=x")
    assert status == 404
    status, body = await daemon.get(f"/agents/ana/lcm/conversations/{conv}/search?q=" + "y" * 600)
    assert status == 422


async def test_index_status_is_reported(daemon):
    _, status = await daemon.get("/search/status", expect=200)
    assert status["state"] in ("starting", "building", "ready") and {"done", "total"} <= set(status)
