#!/usr/bin/env bash
# The shell benchmark (run by `make bench`): start-up and memory against a bare WebKitGTK window.
# Usage: tests/bench/shell.sh [build dir]. It binds 127.0.0.1:9410 and holds the port's lock
# while it runs.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$build/app/tamsel" ]; then
  echo "shell bench: no $build/app/tamsel; build first" >&2
  exit 1
fi
exec flock /tmp/tamsel-port-9410.lock xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 "$here/shell_bench.py" "$build"
