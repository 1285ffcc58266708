#!/usr/bin/env bash
# What the sandbox costs per command: `true` through the agents' Bash tool (bubblewrap, the helper
# with its bounds and Landlock, the daemon's capture of the output) beside `bash -c true` started
# bare the same way, median of 50 each, taken in turns. The figure is the app's, with the build's
# compiled helper; the same commands through sandbox_exec.py (the daemon run from its source) are
# taken in the same turns, for the two side by side. Target: under 25 ms added.
# Usage: tests/bench/sandbox.sh [build dir]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
build=${1:-build}
case $build in /*) ;; *) build=$ROOT/$build ;; esac
helper=$build/app/libexec/sandbox-exec
[ -x "$helper" ] || { echo "sandbox bench: no $helper; build first" >&2; exit 1; }
exec /usr/bin/python3 "$ROOT/tests/bench/sandbox_bench.py" "$ROOT/daemon" "$helper"
