#!/usr/bin/env bash
# The app benchmark (run by `make bench`): the Tamsel window as a user feels it (start-up, idle CPU
# focused and not, a long streamed reply, memory over many replies, opening a long chat) beside
# the bare WebKitGTK window and the same interface in Chromium. See app_bench.py.
# Usage: tests/bench/app.sh [build dir] [scenario...]   (scenarios: bare startup firstrun screens stream memory
# history search restart chromium; all by default). It holds the port lock of 127.0.0.1:9410 for the whole run.
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
for tool in xdotool import xvfb-run dbus-run-session flock node; do
  command -v "$tool" >/dev/null || { echo "app bench: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done
exec flock /tmp/tamsel-port-9410.lock \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  dbus-run-session -- /usr/bin/python3 "$here/app_bench.py" "$build" "$@"
