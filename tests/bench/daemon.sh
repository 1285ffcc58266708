#!/usr/bin/env bash
# Daemon benchmarks: a chat socket streaming a 20,000-piece demo reply (frames per second and
# the daemon's CPU time per 1,000 frames), and the latency of GET /agents with 200 agents.
# Runs the real daemon on an ephemeral loopback port with a throw-away data directory.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
exec /usr/bin/python3 - "$ROOT/daemon" <<'PY'
import asyncio, json, os, sys, tempfile, time
from pathlib import Path

import aiohttp

daemon_dir = sys.argv[1]
sys.path.insert(0, str(Path(daemon_dir).parent / "tests" / "bench"))
from benchkit import daemon_token, quord_daemon
TOKENS = 20_000
AGENTS = 200
LIST_REQUESTS = 300


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def main(proc, port, data):
    token = await daemon_token(port, data)
    base = f"http://127.0.0.1:{port}"
    async with aiohttp.ClientSession(headers={"Authorization": f"Bearer {token}"}) as s:
        async with s.post(f"{base}/agents", json={"slug": "bench", "engine": "demo"}) as r:
            assert r.status == 200, await r.text()
        async with s.post(f"{base}/agents/bench/start") as r:
            assert r.status == 200
        ws = await s.ws_connect(f"{base}/agents/bench/chat?token={token}", max_msg_size=0)
        # Warm-up turn.
        await ws.send_str(json.dumps({"message": "demo tokens 500"}))
        while json.loads((await ws.receive()).data).get("event_type") != "TurnCompleted":
            pass
        cpu0 = cpu_seconds(proc.pid)
        t0 = time.perf_counter()
        await ws.send_str(json.dumps({"message": f"demo tokens {TOKENS}"}))
        frames = deltas = 0
        while True:
            frame = json.loads((await ws.receive()).data)
            frames += 1
            if frame.get("event_type") == "TextDelta":
                deltas += 1
            if frame.get("event_type") in ("TurnCompleted", "TurnFailed"):
                break
        elapsed = time.perf_counter() - t0
        cpu = cpu_seconds(proc.pid) - cpu0
        await ws.close()
        print(f"chat stream: {deltas} TextDelta frames ({frames} frames in all) in {elapsed:.2f} s "
              f"= {frames / elapsed:,.0f} frames/s; daemon CPU {cpu:.2f} s = {cpu / frames * 1000 * 1000:.1f} ms "
              f"per 1,000 frames")

        for i in range(AGENTS - 1):
            async with s.post(f"{base}/agents", json={"slug": f"agent-{i:03d}", "engine": "demo"}) as r:
                assert r.status == 200
        async with s.get(f"{base}/agents") as r:
            assert len(await r.json()) == AGENTS
        samples = []
        for _ in range(LIST_REQUESTS):
            t = time.perf_counter()
            async with s.get(f"{base}/agents") as r:
                await r.read()
            samples.append((time.perf_counter() - t) * 1000)
        samples.sort()
        p50 = samples[len(samples) // 2]
        p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
        print(f"GET /agents with {AGENTS} agents: {LIST_REQUESTS} requests, p50 {p50:.1f} ms, "
              f"p99 {p99:.1f} ms, max {samples[-1]:.1f} ms")


with tempfile.TemporaryDirectory() as tmp:
    data = Path(tmp) / "data"
    with quord_daemon(daemon_dir, data, {**os.environ, "QUORD_DEMO_DELAY": "0"}) as (port, proc):
        asyncio.run(main(proc, port, data))
PY
