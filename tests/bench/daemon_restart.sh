#!/usr/bin/env bash
# The daemon's recovery (run by `make bench`): from SIGKILL of the daemon the shell owns to a new
# daemon answering the identity probe, beside a plain cold start of the same daemon. See
# daemon_restart.py. Usage: tests/bench/daemon_restart.sh [build dir]. It holds the port lock of
# 127.0.0.1:9410 for the whole run.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for needed in "$build/testhooks-app/tamsel" "$build/app/python/bin/python3"; do
  [ -x "$needed" ] || { echo "daemon restart bench: no $needed; build first" >&2; exit 1; }
done
exec flock /tmp/tamsel-port-9410.lock \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  dbus-run-session -- /usr/bin/python3 "$here/daemon_restart.py" "$build"
