"""The sandbox's cost per command, measured side by side (see sandbox.sh)."""

from __future__ import annotations

import asyncio
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(sys.argv[1]).resolve()))

from quord.tools import ToolBox, Workspace  # noqa: E402

RUNS = 50
TARGET_MS = 25.0


async def bare() -> float:
    start = time.perf_counter()
    proc = await asyncio.create_subprocess_exec("bash", "-c", "true", stdin=asyncio.subprocess.DEVNULL,
                                                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT,
                                                start_new_session=True)
    await proc.communicate()
    return time.perf_counter() - start


async def sandboxed(box: ToolBox) -> float:
    start = time.perf_counter()
    await box.run("Bash", {"command": "true"})
    return time.perf_counter() - start


async def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "data"
        workspace = data / "agents" / "bench" / "workspace"
        workspace.mkdir(parents=True)
        box = ToolBox(Workspace(workspace, forbidden_dirs=[data / "auth"], data_root=data),
                      search_path=os.environ.get("PATH", "/usr/bin:/bin"))
        await sandboxed(box)  # the first command also checks that bubblewrap can make the sandbox
        await bare()
        tool, plain = [], []
        for _ in range(RUNS):
            tool.append(await sandboxed(box))
            plain.append(await bare())
    tool_ms, plain_ms = statistics.median(tool) * 1000, statistics.median(plain) * 1000
    added = tool_ms - plain_ms
    print(f"sandbox: `true` through the Bash tool {tool_ms:.1f} ms, `bash -c true` bare {plain_ms:.1f} ms "
          f"(medians of {RUNS}); the sandbox adds {added:.1f} ms per command "
          f"({'within' if added < TARGET_MS else 'OVER'} the {TARGET_MS:.0f} ms target)")


asyncio.run(main())
