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

from quord.tools import ToolBox, Workspace, sandbox  # noqa: E402

RUNS = 50
TARGET_MS = 25.0
# Commands come between a model's replies, not back to back; a computer that was idle a moment does
# some of the kernel's work for a new sandbox slower (control groups, namespaces), so each command is
# measured after a pause.
PAUSE = 0.1
COMPILED = sandbox.choose_helper({sandbox.COMPILED_HELPER_VARIABLE: sys.argv[2]})
PYTHON = sandbox.choose_helper({})


async def bare() -> float:
    await asyncio.sleep(PAUSE)
    start = time.perf_counter()
    proc = await asyncio.create_subprocess_exec("bash", "-c", "true", stdin=asyncio.subprocess.DEVNULL,
                                                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT,
                                                start_new_session=True)
    await proc.communicate()
    return time.perf_counter() - start


async def sandboxed(box: ToolBox, helper: sandbox.Helper) -> float:
    # The daemon chooses its helper once; here each command names the one it goes through.
    sandbox.helper = lambda: helper
    await asyncio.sleep(PAUSE)
    start = time.perf_counter()
    await box.run("Bash", {"command": "true"})
    return time.perf_counter() - start


async def main() -> None:
    assert COMPILED != PYTHON, f"{sys.argv[2]} is not a program"
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "data"
        workspace = data / "agents" / "bench" / "workspace"
        workspace.mkdir(parents=True)
        box = ToolBox(Workspace(workspace, forbidden_dirs=[data / "auth"], data_root=data),
                      search_path=os.environ.get("PATH", "/usr/bin:/bin"))
        await sandboxed(box, COMPILED)  # the first command also checks that bubblewrap can make the sandbox
        await sandboxed(box, PYTHON)
        await bare()
        compiled, python, plain = [], [], []
        for _ in range(RUNS):
            compiled.append(await sandboxed(box, COMPILED))
            python.append(await sandboxed(box, PYTHON))
            plain.append(await bare())
    tool_ms, python_ms, plain_ms = (statistics.median(series) * 1000 for series in (compiled, python, plain))
    added, python_added = tool_ms - plain_ms, python_ms - plain_ms
    print(f"sandbox: `true` through the Bash tool {tool_ms:.1f} ms, `bash -c true` bare {plain_ms:.1f} ms "
          f"(medians of {RUNS}, each after {PAUSE * 1000:.0f} ms idle); the sandbox adds {added:.1f} ms per command "
          f"({'within' if added < TARGET_MS else 'OVER'} the {TARGET_MS:.0f} ms target)")
    print(f"sandbox: with sandbox_exec.py in place of the compiled helper (the daemon run from its source) "
          f"{python_ms:.1f} ms, adding {python_added:.1f} ms: the compiled helper's sandbox costs "
          f"{added / python_added:.2f} of it")


asyncio.run(main())
