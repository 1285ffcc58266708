"""What the daemon adds to a Claude Code turn: the real Claude Code (daemon/tests/package-lock.json)
against the fake Messages API of daemon/tests/fake_anthropic.py.

Figures, from one run of the real daemon (python3 -m quord on an ephemeral loopback port, a
throw-away data folder and home, never port 9410), side by side with Claude Code run alone:

- through the daemon: from the message sent on the chat socket to the reply's first TextDelta frame
  arriving, each turn a new conversation (so a new Claude Code session), for an agent in Plan mode
  (no permission bridge) and one that asks first (Claude Code starts Tamsel's permission bridge);
- alone: from starting `claude -p` with the same output flags to its first text event, bare and in
  the sandbox the daemon runs it in (from making the sandbox on);
- both less the fake API's own time from a call arriving to its first text going out.

Median of 20 of each, taken in turn; the daemon's overhead is the difference of the medians.
"""

from __future__ import annotations

import asyncio
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

import aiohttp

from benchkit import daemon_token, quord_daemon

DAEMON_DIR = Path(sys.argv[1]).resolve()
sys.path.insert(0, str(DAEMON_DIR / "tests"))

sys.path.insert(0, str(DAEMON_DIR))

from fake_anthropic import FakeAnthropic  # noqa: E402
from quord.engines import claude_sandbox  # noqa: E402
from quord.engines.claude_code import SANDBOX_BOUNDS  # noqa: E402
from quord.engines.claude_process import KEEPER  # noqa: E402
from quord.tools import commands  # noqa: E402
from quord.tools.workspace import Workspace  # noqa: E402

CLAUDE = DAEMON_DIR / "tests" / "node_modules" / ".bin" / "claude"
TURNS = 20
TOKEN = "sk-ant-oat01-" + "b" * 60


def api_time(fake: FakeAnthropic, index: int) -> float:
    return fake.first_text_at[index] - fake.received_at[index]


async def daemon_turn(session: aiohttp.ClientSession, base: str, token: str, slug: str, fake: FakeAnthropic) -> float:
    """Seconds from sending a message in a new chat to its first text arriving, less the API's time."""
    desk = f"desk-{uuid.uuid4().hex[:12]}"
    before = len(fake.requests)
    fake.script = [("text", ["Hello", " there."], 0)]
    async with session.ws_connect(f"{base}/agents/{slug}/chat?session_slug={desk}&token={token}") as ws:
        sent = time.perf_counter()
        await ws.send_str(json.dumps({"message": "hi", "session_slug": desk}))
        first = None
        while True:
            frame = json.loads((await ws.receive(timeout=60)).data)
            if frame.get("event_type") == "TextDelta" and first is None:
                first = time.perf_counter()
            if frame.get("event_type") in ("TurnCompleted", "TurnFailed", "TurnCancelled") or frame.get("type") == "error":
                assert frame.get("event_type") == "TurnCompleted", frame
                break
    assert first is not None and len(fake.requests) == before + 1
    return first - sent - api_time(fake, before)


ALONE_ARGS = ["-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--permission-mode",
              "plan"]


async def _first_text(argv: list[str], env: dict, cwd: str, fake: FakeAnthropic, started: float,
                      pass_fds: tuple = ()) -> float:
    before = len(fake.requests)
    fake.script = [("text", ["Hello", " there."], 0)]
    proc = await asyncio.create_subprocess_exec(
        *argv, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL,
        env=env, cwd=cwd, pass_fds=pass_fds)
    proc.stdin.write(b"hi")
    proc.stdin.close()
    first = None
    while line := await proc.stdout.readline():
        event = json.loads(line)
        if first is None and event.get("type") == "stream_event" and \
                event.get("event", {}).get("delta", {}).get("type") == "text_delta":
            first = time.perf_counter()
    await proc.wait()
    assert first is not None and len(fake.requests) == before + 1
    return first - started - api_time(fake, before)


async def alone(env: dict, cwd: str, fake: FakeAnthropic) -> float:
    """Seconds from starting Claude Code alone to its first text event, less the API's time."""
    started = time.perf_counter()
    return await _first_text([str(CLAUDE), *ALONE_ARGS, "--session-id", str(uuid.uuid4())], env, cwd, fake, started)


async def sandboxed(env: dict, cwd: str, fake: FakeAnthropic, home: str) -> float:
    """The same, Claude Code in the sandbox the daemon runs it in (from making the sandbox on)."""
    started = time.perf_counter()
    claude = os.path.realpath(CLAUDE)
    with tempfile.TemporaryDirectory(prefix="tamsel-claude-bench-") as folder:
        upstream = claude_sandbox.Upstream.of(env["ANTHROPIC_BASE_URL"])
        async with claude_sandbox.ApiRelay(upstream, folder):
            program = claude_sandbox.program(claude, [*ALONE_ARGS, "--session-id", str(uuid.uuid4())], upstream,
                                             folder)
            box = await commands.sandboxed(Workspace(cwd), program, search_path=env["PATH"], bounds=SANDBOX_BOUNDS,
                                           writable=[home], uid=claude_sandbox.sandbox_uid(),
                                           shown=[claude, folder, claude_sandbox.RELAY, KEEPER])
            inner = claude_sandbox.environment(env, home=home, search_path=env["PATH"], upstream=upstream)
            try:
                return await _first_text(box.argv, inner, cwd, fake, started, box.pass_fds)
            finally:
                await box.release()


async def main(port: int, data: Path, env: dict, cwd: str, fake: FakeAnthropic, home: str) -> None:
    token = await daemon_token(port, data)
    base = f"http://127.0.0.1:{port}"
    async with aiohttp.ClientSession(headers={"Authorization": f"Bearer {token}"}) as s:
        for slug, posture in (("planner", "plan"), ("asker", "default")):
            async with s.post(f"{base}/agents", json={"slug": slug, "start": False}) as r:
                assert r.status == 200, await r.text()
            async with s.patch(f"{base}/agents/{slug}/config", json={"permission_mode": posture}) as r:
                assert r.status == 200, await r.text()
            async with s.post(f"{base}/agents/{slug}/start") as r:
                assert r.status == 200, await r.text()
        # Warm-up: the first start of Claude Code and of each agent's path.
        await alone(env, cwd, fake)
        await sandboxed(env, cwd, fake, home)
        await daemon_turn(s, base, token, "planner", fake)
        await daemon_turn(s, base, token, "asker", fake)
        runs: dict[str, list[float]] = {"alone": [], "sandboxed": [], "planner": [], "asker": []}
        for _ in range(TURNS):
            runs["alone"].append(await alone(env, cwd, fake))
            runs["sandboxed"].append(await sandboxed(env, cwd, fake, home))
            runs["planner"].append(await daemon_turn(s, base, token, "planner", fake))
            runs["asker"].append(await daemon_turn(s, base, token, "asker", fake))
    median = {k: statistics.median(v) * 1000 for k, v in runs.items()}
    print(f"Claude Code {subprocess.run([str(CLAUDE), '--version'], capture_output=True, text=True, env=env).stdout.strip()}, "
          f"to the first text (fake API's own time excluded), median of {TURNS}:")
    print(f"  alone (claude -p):                      {median['alone']:8.1f} ms")
    print(f"  alone in the daemon's sandbox:          {median['sandboxed']:8.1f} ms   sandbox's cost "
          f"{median['sandboxed'] - median['alone']:+7.1f} ms ({median['sandboxed'] / median['alone']:.2f}x)")
    for key, label in (("planner", "through the daemon, Plan mode:"), ("asker", "through the daemon, Ask first:")):
        print(f"  {label:<40}{median[key]:8.1f} ms   daemon overhead {median[key] - median['alone']:+7.1f} ms "
              f"({median[key] / median['alone']:.2f}x)")


if not os.access(CLAUDE, os.X_OK):
    sys.exit(f"Claude Code is not installed for the daemon's tests: run `npm ci` in {DAEMON_DIR / 'tests'}")

with tempfile.TemporaryDirectory() as tmp:
    data, home, tools, cwd = (Path(tmp) / name for name in ("data", "home", "bin", "alone"))
    for folder in (home, tools, cwd):
        folder.mkdir()
    (tools / "claude").symlink_to(CLAUDE)
    loop = asyncio.new_event_loop()
    fake = loop.run_until_complete(FakeAnthropic().start())
    env = {**os.environ, "HOME": str(home), "ANTHROPIC_BASE_URL": fake.base_url, "CLAUDE_CODE_OAUTH_TOKEN": TOKEN,
           "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1", "DISABLE_AUTOUPDATER": "1",
           "PATH": f"{tools}:/usr/bin:/bin"}
    for name in ("ANTHROPIC_API_KEY", "QUORD_OPENAI_BASE_URL", "QUORD_OPENAI_API_KEY", "QUORD_OPENAI_MODEL"):
        env.pop(name, None)
    try:
        with quord_daemon(DAEMON_DIR, data, env) as (port, _):
            loop.run_until_complete(main(port, data, env, str(cwd), fake, str(home)))
    finally:
        loop.run_until_complete(fake.close())
        loop.close()
