"""The daemon's agent loop against a scripted OpenAI-compatible server (daemon/tests/fake_openai.py).

Figures, from one run of the real daemon (python3 -m quord on an ephemeral loopback port, a
throw-away data folder, never port 9410):

- daemon overhead per tool call: a turn of ten tool calls (LS and Read, which do little work of
  their own); for each step, the time from the server finishing an answer that asks for a tool
  to the daemon's next request, less the tool's own work (the same calls timed alone);
- frames per second of that turn, and of a 5,000-piece streamed reply;
- first-token latency: from the server writing a reply's first piece to that piece arriving on
  the chat socket (median, 95th percentile and worst of 100 turns).

Targets: under 5 ms overhead per tool call; first token within 10 ms.
"""

from __future__ import annotations

import asyncio
import json
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import aiohttp

from benchkit import daemon_token, quord_daemon

DAEMON_DIR = Path(sys.argv[1]).resolve()
sys.path.insert(0, str(DAEMON_DIR))
sys.path.insert(0, str(DAEMON_DIR / "tests"))

from fake_openai import FakeOpenAI  # noqa: E402
from quord.tools import Workspace, fileops  # noqa: E402

TOOL_STEPS = 10
TEXT_PIECES = 5_000
LATENCY_TURNS = 100


async def turn(ws, message: str, arrivals: list | None = None) -> list[dict]:
    await ws.send_str(json.dumps({"message": message}))
    frames = []
    while True:
        msg = await ws.receive(timeout=60)
        now = time.perf_counter()
        frame = json.loads(msg.data)
        frames.append(frame)
        if arrivals is not None and frame.get("event_type") == "TextDelta":
            arrivals.append(now)
        if frame.get("event_type") in ("TurnCompleted", "TurnFailed", "TurnCancelled") or frame.get("type") == "error":
            return frames


def own_work(workspace: Path) -> float:
    """Median seconds of one LS and one Read done directly, as the daemon does them."""
    ws = Workspace(workspace)
    samples = []
    for _ in range(200):
        t = time.perf_counter()
        fileops.list_dir(ws, {})
        fileops.read_file(ws, {"file_path": "notes.md"})
        samples.append((time.perf_counter() - t) / 2)
    return statistics.median(samples)


async def main(port: int, data: Path) -> None:
    fake = await FakeOpenAI(models=("bench-model",)).start()
    token = await daemon_token(port, data)
    base = f"http://127.0.0.1:{port}"
    headers = {"Authorization": f"Bearer {token}"}
    async with aiohttp.ClientSession(headers=headers) as s:
        async with s.post(f"{base}/agents", json={"slug": "bench", "start": False}) as r:
            assert r.status == 200, await r.text()
        config = {"permission_mode": "bypassPermissions", "openai": {"base_url": fake.base_url, "model": "bench-model"}}
        async with s.patch(f"{base}/agents/bench/config", json=config) as r:
            assert r.status == 200, await r.text()
        async with s.post(f"{base}/agents/bench/start") as r:
            assert r.status == 200, await r.text()
        workspace = data / "agents" / "bench" / "workspace"
        (workspace / "notes.md").write_text("".join(f"line {i}: milk, eggs, tea\n" for i in range(40)))
        for i in range(20):
            (workspace / f"file-{i:02d}.txt").write_text("x\n")
        ws = await s.ws_connect(f"{base}/agents/bench/chat?token={token}", max_msg_size=0)

        # Warm-up: one tool step and a reply.
        fake.script = [("tools", [("LS", {})]), ("text", ["warm"], 0)]
        await turn(ws, "warm up")

        # Ten tool calls, then the answer.
        fake.requests.clear(), fake.received_at.clear(), fake.finished_at.clear()
        calls = [("LS", {}) if i % 2 == 0 else ("Read", {"file_path": "notes.md", "limit": 20})
                 for i in range(TOOL_STEPS)]
        fake.script = [("tools", [call]) for call in calls] + [("text", ["done"], 0)]
        t0 = time.perf_counter()
        frames = await turn(ws, "use the tools")
        elapsed = time.perf_counter() - t0
        assert frames[-1].get("event_type") == "TurnCompleted", frames[-1]
        results = [f for f in frames if f.get("event_type") == "ToolResult"]
        assert len(results) == TOOL_STEPS and not any(f["is_error"] for f in results), results
        gaps = [fake.received_at[i + 1] - fake.finished_at[i] for i in range(TOOL_STEPS)]
        work = own_work(workspace)
        overhead = [max(g - work, 0.0) * 1000 for g in gaps]
        print(f"tool loop: {TOOL_STEPS} tool calls (LS, Read) in {elapsed * 1000:.1f} ms; daemon overhead per call "
              f"median {statistics.median(overhead):.2f} ms, worst {max(overhead):.2f} ms (tool's own work "
              f"{work * 1000:.3f} ms excluded; target < 5 ms); {len(frames)} frames = "
              f"{len(frames) / elapsed:,.0f} frames/s")

        # A long streamed reply through the same engine.
        fake.script = [("text", [f"w{i} " for i in range(TEXT_PIECES)], 0)]
        t0 = time.perf_counter()
        frames = await turn(ws, "write a lot")
        elapsed = time.perf_counter() - t0
        # The socket joins text pieces that queue up behind a slow reader into one frame, so the
        # reply is checked whole and the pieces per frame are reported beside the frame rate.
        texts = [f["text"] for f in frames if f.get("event_type") == "TextDelta"]
        assert "".join(texts) == "".join(f"w{i} " for i in range(TEXT_PIECES)), len(texts)
        print(f"streamed reply: {TEXT_PIECES} pieces in {len(texts)} TextDelta frames ({len(frames)} in all) "
              f"in {elapsed * 1000:.0f} ms = {TEXT_PIECES / elapsed:,.0f} pieces/s")

        # First token: server write to socket arrival.
        latencies = []
        for _ in range(LATENCY_TURNS):
            fake.sent_at.clear()
            fake.script = [("text", ["first", " second"], 0.05)]
            arrivals: list[float] = []
            await turn(ws, "quick one", arrivals)
            latencies.append((arrivals[0] - fake.sent_at[0]) * 1000)
        latencies.sort()
        p95 = latencies[int(len(latencies) * 0.95) - 1]
        print(f"first token: server write to chat socket, {LATENCY_TURNS} turns: median "
              f"{statistics.median(latencies):.2f} ms, 95th percentile {p95:.2f} ms, worst {latencies[-1]:.2f} ms "
              f"(target < 10 ms)")
        await ws.close()
    await fake.close()


with tempfile.TemporaryDirectory() as tmp:
    data = Path(tmp) / "data"
    # A PATH without claude: the bench never reaches a real model.
    env = {**os.environ, "PATH": "/usr/bin:/bin"}
    for name in ("QUORD_OPENAI_BASE_URL", "QUORD_OPENAI_API_KEY", "QUORD_OPENAI_MODEL"):
        env.pop(name, None)
    with quord_daemon(DAEMON_DIR, data, env) as (port, _):
        asyncio.run(main(port, data))
