"""Runs the escape attempts of test_escapes.py through the Bash tool and prints what each one said.

    python3 escape_runner.py PLAN.json

PLAN.json holds the workspace, the forbidden folder, the search path and the attempts
({"id", "command", "timeout", "bounds"}). The answer is one JSON object on standard output:
"said", attempt id -> the text the model would have got back; "helper", the sandbox helper the
commands went through, beside "python helper", sandbox_exec.py's own place. A separate program, so that the
same attempts run as another (unprivileged) user too.
"""

import asyncio
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from quord.tools import Bounds, ToolBox, ToolError, Workspace, sandbox  # noqa: E402


async def run_plan(plan: dict) -> dict:
    ws = Workspace(plan["workspace"], forbidden_dirs=plan["forbidden"], data_root=plan["data_root"])
    said = {}
    for attempt in plan["attempts"]:
        box = ToolBox(ws, search_path=plan["search_path"], bounds=Bounds(**attempt.get("bounds", {})))
        try:
            said[attempt["id"]] = await box.run("Bash", {"command": attempt["command"],
                                                         "timeout": attempt.get("timeout", 20_000)})
        except ToolError as e:
            said[attempt["id"]] = str(e)
    return said


if __name__ == "__main__":
    said = asyncio.run(run_plan(json.loads(Path(sys.argv[1]).read_text())))
    print(json.dumps({"said": said, "helper": sandbox.helper().file, "python helper": sandbox.HELPER}))
