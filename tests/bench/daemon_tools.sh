#!/usr/bin/env bash
# The daemon's agent loop: overhead per tool call, frames per second and first-token latency
# against a scripted OpenAI-compatible server (see daemon_tools_bench.py). Runs the real daemon
# on an ephemeral loopback port with a throw-away data directory.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
exec /usr/bin/python3 "$ROOT/tests/bench/daemon_tools_bench.py" "$ROOT/daemon"
