"""Export: a chat with tool calls, attachments and code as Markdown (compared with a fixture) and
as JSON (every stored field), a room's transcript, and what is refused."""

import json
from pathlib import Path

from helpers import make_agent, make_group

FIXTURES = Path(__file__).resolve().parent / "fixtures"

MESSAGES = [
    {"message_id": "m-1", "seq": 1, "role": "user",
     "content": "(SYSTEM: This is the very first moment the user has opened a chat with you. Say hello.)",
     "created_at": "2026-03-01T08:59:00.000Z", "turn_id": "t-0"},
    {"message_id": "m-2", "seq": 2, "role": "user", "content": "Why does `load()` fail? Log attached.",
     "created_at": "2026-03-01T09:00:00.000Z", "turn_id": "t-1",
     "attachments": [{"inbox": "error.log", "filename": "error.log", "mime_type": "text/plain"}]},
    {"message_id": "m-3", "seq": 3, "role": "assistant",
     "content": "The path is wrong. Use:\n\n```python\nopen(os.path.join(root, \"a.txt\"))\n```\n\nThat fixes it.",
     "created_at": "2026-03-01T09:00:30.000Z", "turn_id": "t-1", "answer": "The path is wrong.",
     "tools": [{"id": "toolu-1", "name": "Read", "status": "done", "input": {"file_path": "src/load.py"},
                "parent": None, "text_at": 0},
               {"id": "toolu-2", "name": "Bash", "status": "error", "input": {"command": "grep -n `x` src"},
                "parent": None, "text_at": 18}]},
]


async def _chat(daemon):
    await make_agent(daemon, name="Ana")
    book = daemon.runtime.agent("ana").book
    conv = book.writable_conversation("main")
    daemon.storage.append_messages("ana", conv, MESSAGES)
    return conv


def _without_export_time(text: str) -> str:
    return "\n".join(line for line in text.splitlines() if not line.startswith("- Exported "))


async def test_chat_exports_as_markdown_and_json(daemon):
    conv = await _chat(daemon)
    _, body = await daemon.get(f"/agents/ana/lcm/conversations/{conv}/export?format=markdown&tz=Europe/Paris",
                               expect=200)
    assert body["media_type"] == "text/markdown" and body["filename"].startswith("Main session ")
    assert body["filename"].endswith(".md")
    expected = (FIXTURES / "export_chat.md").read_text().replace("{conv}", conv)
    assert _without_export_time(body["content"]) == _without_export_time(expected)

    _, body = await daemon.get(f"/agents/ana/lcm/conversations/{conv}/export?format=json", expect=200)
    document = json.loads(body["content"])
    assert document["format"] == "tamsel.conversation" and document["version"] == 1
    assert document["agent"] == {"slug": "ana", "name": "Ana"}
    assert document["conversation"]["id"] == conv and document["conversation"]["session_slug"] == "main"
    assert document["messages"] == MESSAGES
    assert body["filename"].endswith(".json")


async def test_room_exports_and_bad_requests_are_refused(daemon):
    room_id = (await make_group(daemon, name="Night / shift"))["room_id"]
    daemon.app["quord.rooms"]._add_line(room_id, "human:you", "text", "Who takes **tonight**?")
    daemon.app["quord.rooms"]._add_line(room_id, "system:quord", "system", "That names nobody.")
    _, body = await daemon.get(f"/conversations/{room_id}/export", expect=200)
    text = body["content"]
    assert text.startswith("# Night / shift\n") and "- Participants: You, Ana, Bo" in text
    assert "## You · " in text and "Who takes **tonight**?" in text and "_That names nobody._" in text
    assert "/" not in body["filename"]
    _, body = await daemon.get(f"/conversations/{room_id}/export?format=json", expect=200)
    assert [line["body"] for line in json.loads(body["content"])["lines"]] == ["Who takes **tonight**?",
                                                                               "That names nobody."]
    cases = [(f"/conversations/{room_id}/export?format=pdf", 422), (f"/conversations/{room_id}/export?tz=Mars/Base", 422),
             ("/conversations/r-nope/export", 404), ("/agents/ana/lcm/conversations/c-nope/export", 404),
             ("/agents/ghost/lcm/conversations/c-x/export", 404)]
    for path, status in cases:
        got, body = await daemon.get(path)
        assert got == status and body["detail"], path
