"""The search index at the size of months of use: 20 agents, 100,000 messages.

Prints, from one run: the build from nothing (seconds, messages per second, the file's size beside
the conversations' own), search latency over a mix of queries (rare and common words, two words,
a prefix being typed, a phrase, a camelCase part, an agent filter), both in the index and through
the daemon's GET /search, and the cost indexing adds to storing a reply, measured side by side
with and without the index listening.
"""

from __future__ import annotations

import asyncio
import os
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, sys.argv[1])

from aiohttp.test_utils import TestClient, TestServer  # noqa: E402

from quord.app import create_app  # noqa: E402
from quord.search_index import SearchIndex  # noqa: E402
from quord.search_text import parse_query  # noqa: E402
from quord.settings import Settings  # noqa: E402
from quord.storage import Storage  # noqa: E402
from quord.util import new_id, now_iso  # noqa: E402

AGENTS = 20
PER_AGENT = 5_000
PER_CONVERSATION = 250
SEARCH_RUNS = 40
APPENDS = 400
RNG = random.Random(32)

COMMON = ("the and to of a in is that it for on with this as be are was at by or not have from you".split())
WORDS = [w.strip() for w in """
harbour tide anchor ledger invoice deploy cluster kernel branch rebase widget sprint backlog budget
forecast migration schema index latency throughput cache eviction session token refresh retry backoff
parser lexer grammar syntax compile linker runtime garbage collector thread mutex deadlock channel
socket buffer stream chunk payload header footer render layout margin padding border gradient shadow
pipeline artifact release tag version semver changelog license patent trademark contract clause
meeting agenda minutes deadline milestone roadmap quarter revenue margin churn retention cohort funnel
recipe flour butter sugar oven dough yeast knead proof bake crumb crust sourdough starter levain
garden tomato basil seedling compost mulch trellis prune harvest frost greenhouse irrigation
""".split()]
IDENTS = ["parseHistoryPage", "loadChatStore", "os.path.join", "snake_case_helper", "useMessageWindow",
          "SearchIndex", "append_messages", "getUserName", "HTTPServerError", "utf8Decoder"]


def sentence(n: int) -> str:
    out = []
    for _ in range(n):
        roll = RNG.random()
        if roll < 0.45:
            out.append(RNG.choice(COMMON))
        elif roll < 0.97:
            # Zipf-like: early words of the list come up far more often.
            out.append(WORDS[min(len(WORDS) - 1, int(RNG.paretovariate(1.2)) - 1)])
        else:
            out.append(RNG.choice(IDENTS))
    return " ".join(out)


def populate(storage: Storage) -> int:
    start = time.time() - 180 * 86400
    total = 0
    for a in range(AGENTS):
        slug = f"agent-{a:02d}"
        storage.create_agent(slug, {"name": f"Agent {a}"}, "soul")
        chats = {}
        for c in range(PER_AGENT // PER_CONVERSATION):
            conv = new_id("c", 8)
            chats[conv] = {"id": conv, "session_slug": "main" if c == 0 else f"desk-{c:012x}", "conversation_id": conv}
            messages = []
            for seq in range(1, PER_CONVERSATION + 1):
                role = "user" if seq % 2 else "assistant"
                text = sentence(RNG.randint(6, 20) if role == "user" else RNG.randint(20, 90))
                at = start + total * (180 * 86400 / (AGENTS * PER_AGENT))
                message = {"message_id": new_id("m", 8), "seq": seq, "role": role, "content": text,
                           "created_at": now_iso(at), "turn_id": f"t-{seq // 2}"}
                if role == "assistant" and seq % 10 == 0:
                    message["tools"] = [{"id": new_id("toolu", 6), "name": "Bash", "status": "done",
                                         "input": {"command": f"grep -rn {RNG.choice(WORDS)} src/"}}]
                messages.append(message)
                total += 1
            storage.append_messages(slug, conv, messages)
        storage.write_agent_doc(slug, "sessions", {"sessions": {}, "chats": chats})
    return total


QUERIES = ["sourdough", "the", "deadlock mutex", "migr", "mi", "harbour tide", '"garbage collector"', "history",
           "getUserName", "levain crumb", "quarterly", "xylophone", "retry backoff token"]


def pct(samples: list[float], p: float) -> float:
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(round(p * (len(ordered) - 1))))]


def folder_bytes(path: Path) -> int:
    return sum(f.stat().st_size for f in path.rglob("*") if f.is_file())


async def bench_index(data: Path, total: int) -> None:
    storage = Storage(data)
    index = SearchIndex(storage)
    t0 = time.perf_counter()
    await index.start()
    await index.wait_ready()
    build = time.perf_counter() - t0
    size = sum(os.path.getsize(str(index.path) + s) for s in ("", "-wal") if os.path.exists(str(index.path) + s))
    history = folder_bytes(data / "agents")
    print(f"index build from nothing: {total:,} messages in {build:.1f} s ({total / build:,.0f} messages/s); "
          f"index {size / 2**20:.1f} MiB beside {history / 2**20:.1f} MiB of stored conversations")

    samples: list[float] = []
    per_query: dict[str, list[float]] = {q: [] for q in QUERIES}
    for _ in range(SEARCH_RUNS):
        for q in QUERIES:
            parsed = parse_query(q)
            agent = "agent-07" if q == "harbour tide" else None
            t = time.perf_counter()
            await index.search(parsed, agent=agent, limit=20)
            ms = (time.perf_counter() - t) * 1000
            samples.append(ms)
            per_query[q].append(ms)
    worst = max(per_query, key=lambda q: statistics.median(per_query[q]))
    print(f"search in the index: {len(samples)} searches over {len(QUERIES)} queries, median {pct(samples, 0.5):.1f} ms, "
          f"p95 {pct(samples, 0.95):.1f} ms, max {max(samples):.1f} ms; slowest query {worst!r} "
          f"(median {statistics.median(per_query[worst]):.1f} ms)")
    conv = next(storage.stored_conversations())
    t_conv = []
    for _ in range(50):
        t = time.perf_counter()
        await index.conversation_matches("chat", conv[0], conv[1], parse_query("the"))
        t_conv.append((time.perf_counter() - t) * 1000)
    print(f"a conversation's own search (find bar) for 'the': median {pct(t_conv, 0.5):.1f} ms, p95 {pct(t_conv, 0.95):.1f} ms")

    # The cost added to storing a reply: the same appends with and without the index listening.
    async def appends(listening: bool, conv_of: str) -> list[float]:
        if not listening:
            storage.unlisten(index)
        out = []
        try:
            for i in range(APPENDS):
                message = {"message_id": new_id("m", 8), "seq": PER_CONVERSATION + i + 1, "role": "assistant",
                           "content": sentence(60), "created_at": now_iso(), "turn_id": None}
                t = time.perf_counter()
                storage.append_messages("agent-00", conv_of, [message])
                out.append((time.perf_counter() - t) * 1000)
                await asyncio.sleep(0)
        finally:
            if not listening:
                storage.listen(index)
        return out

    convs = [c for s, c, _ in storage.stored_conversations() if s == "agent-00"]
    without = await appends(False, convs[1])
    t = time.perf_counter()
    with_index = await appends(True, convs[2])
    await index.wait_ready()
    drained = time.perf_counter() - t
    print(f"storing a reply (append to a {PER_CONVERSATION}+-message conversation, fsync'd): median "
          f"{pct(without, 0.5):.2f} ms without the index, {pct(with_index, 0.5):.2f} ms with it (+"
          f"{pct(with_index, 0.5) - pct(without, 0.5):.2f} ms on the event loop; p95 {pct(without, 0.95):.2f} / "
          f"{pct(with_index, 0.95):.2f} ms); {APPENDS} replies indexed on the index's thread by "
          f"{drained:.2f} s after the first")
    await index.close()


async def bench_route(data: Path) -> None:
    settings = Settings(data_dir=data, port=0, autostart_agents=False)
    app = create_app(settings)
    client = TestClient(TestServer(app, host="127.0.0.1", port=0),
                        headers={"Authorization": f"Bearer {app['quord.token']}"})
    await client.start_server()
    settings.port = client.port
    try:
        await app["quord.search.index"].wait_ready()
        samples = []
        for _ in range(SEARCH_RUNS // 2):
            for q in QUERIES:
                t = time.perf_counter()
                async with client.get("/search", params={"q": q, "limit": "20"}) as r:
                    assert r.status == 200, await r.text()
                    await r.read()
                samples.append((time.perf_counter() - t) * 1000)
        print(f"GET /search through the daemon (warm index): {len(samples)} requests, median {pct(samples, 0.5):.1f} ms, "
              f"p95 {pct(samples, 0.95):.1f} ms")
    finally:
        await client.close()


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "data"
        storage = Storage(data)
        storage.prepare()
        t = time.perf_counter()
        total = populate(storage)
        print(f"stored {total:,} messages across {AGENTS} agents in {time.perf_counter() - t:.1f} s")
        asyncio.run(bench_index(data, total))
        asyncio.run(bench_route(data))


if __name__ == "__main__":
    main()
