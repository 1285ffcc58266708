"""A socket's writer: reply text paced into fewer messages that read the same on the page."""

from __future__ import annotations

import asyncio
import json
from pathlib import Path

import pytest

from quord import connection
from quord.connection import Connection, joins_plainly

FIXTURE = Path(__file__).resolve().parents[2] / "ui" / "core" / "connection" / "textJoins.fixture.json"
PIECES = json.loads(FIXTURE.read_text(encoding="utf-8"))["pieces"]


@pytest.mark.parametrize("piece,joins", PIECES)
def test_a_piece_joins_only_where_the_page_puts_nothing_before_it(piece, joins):
    assert joins_plainly(piece) is joins


class FakeSocket:
    def __init__(self):
        self.closed = False
        self.sent: list[dict] = []

    async def send_str(self, text: str) -> None:
        self.sent.append(json.loads(text))

    async def close(self, code: int = 1000, message: bytes = b"") -> None:
        self.closed = True


def delta(text: str, turn: str = "t1", **extra) -> dict:
    return {"event_type": "TextDelta", "text": text, "sidechain": False, "turn_id": turn,
            "timestamp": f"2026-01-01T00:00:00.{len(text):03d}Z", **extra}


async def settle(conn: Connection, ws: FakeSocket) -> list[dict]:
    await asyncio.sleep(connection.TEXT_PACE_SECONDS * 3)
    await conn.close()
    return ws.sent


def publish(conn: Connection, frame: dict) -> None:
    conn.send(json.dumps(frame), frame)


async def test_a_flood_of_pieces_arrives_as_few_messages_with_the_same_text(loop):
    ws = FakeSocket()
    conn = Connection(ws, "test")
    words = [" word"] * 2000
    started = asyncio.get_running_loop().time()
    publish(conn, delta(words[0]))
    for _ in range(5):
        await asyncio.sleep(0)
    assert len(ws.sent) == 1, "the first piece after a quiet spell goes out at once"
    for i, word in enumerate(words[1:]):
        publish(conn, delta(word))
        if i % 40 == 0:
            await asyncio.sleep(0.001)  # the writer gets its turns while the engine produces
    windows = (asyncio.get_running_loop().time() - started) / connection.TEXT_PACE_SECONDS
    sent = await settle(conn, ws)
    assert "".join(f["text"] for f in sent) == "".join(words)
    # At most one message in each pace window, and the last one after the flood.
    assert 1 < len(sent) <= windows + 2, (len(sent), windows)
    assert all(set(f) == set(delta("x")) for f in sent)


async def test_pieces_join_only_within_one_turn_and_in_order_with_other_frames(loop):
    ws = FakeSocket()
    conn = Connection(ws, "test")
    publish(conn, delta("first"))
    await asyncio.sleep(0)
    publish(conn, delta(" a"))
    publish(conn, delta(" b"))
    publish(conn, delta("Starts a paragraph"))  # the page may put a break before it: sent apart
    publish(conn, delta(" c", sidechain=True))
    publish(conn, delta(" d", turn="t2"))
    tool = {"event_type": "ToolCall", "tool_name": "read"}
    conn.send(json.dumps(tool), tool)
    publish(conn, delta(" e"))
    conn.send(json.dumps({"event_type": "TextDelta", "text": " f"}))  # no frame given: as it is
    sent = await settle(conn, ws)
    assert [(f.get("text"), f.get("turn_id"), f.get("sidechain")) for f in sent] == [
        ("first", "t1", False), (" a b", "t1", False), ("Starts a paragraph", "t1", False), (" c", "t1", True),
        (" d", "t2", False), (None, None, None), (" e", "t1", False), (" f", None, None)]


async def test_blank_text_takes_no_further_piece(loop):
    # A blank start would let the page look past it and break the line before the next piece.
    ws = FakeSocket()
    conn = Connection(ws, "test")
    publish(conn, delta("Done."))
    await asyncio.sleep(0)
    for piece in ("   ", "\n\nNext", " more"):
        publish(conn, delta(piece))
    sent = await settle(conn, ws)
    assert [f["text"] for f in sent] == ["Done.", "   ", "\n\nNext more"]
