#!/usr/bin/env bash
# What the daemon adds to a Claude Code turn: the real Claude Code of the daemon's tests against a
# fake Messages API, through the daemon and alone (see daemon_claude_bench.py). Runs the real daemon
# on an ephemeral loopback port with a throw-away data folder and home.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
exec /usr/bin/python3 "$ROOT/tests/bench/daemon_claude_bench.py" "$ROOT/daemon"
