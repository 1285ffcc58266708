#!/usr/bin/env bash
# What the daemon adds to a Claude Code turn: the real Claude Code of the daemon's tests against a
# fake Messages API, through the daemon and alone (see daemon_claude_bench.py). Runs the real daemon
# on an ephemeral loopback port with a throw-away data folder and home.
# Usage: tests/bench/daemon_claude.sh [build dir]; the build's compiled sandbox helper is used as the
# app uses it, where the build has one.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
build=${1:-build}
case $build in /*) ;; *) build=$ROOT/$build ;; esac
if [ -x "$build/app/libexec/sandbox-exec" ]; then export QUORD_SANDBOX_EXEC=$build/app/libexec/sandbox-exec; fi
exec /usr/bin/python3 "$ROOT/tests/bench/daemon_claude_bench.py" "$ROOT/daemon"
