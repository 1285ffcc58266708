#!/usr/bin/env bash
# What the sandbox costs per command: `true` through the agents' Bash tool (bubblewrap, the helper
# with its bounds and Landlock, the daemon's capture of the output) beside `bash -c true` started
# bare the same way, median of 50 each, taken in turns. Target: under 25 ms added.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
exec /usr/bin/python3 "$ROOT/tests/bench/sandbox_bench.py" "$ROOT/daemon"
