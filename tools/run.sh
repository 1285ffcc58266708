#!/usr/bin/env bash
# Starts Tamsel: `tools/run.sh path/to/tamsel` (what `make run` calls).
#
# With a display the app simply runs. Without one it runs on a virtual X server with its own
# session bus; once the main window has loaded the interface, a screenshot of the virtual screen
# is saved and its path printed. The app keeps running until interrupted (Ctrl-C), and then ends
# the way a user's quit would, so that it stops the daemon it started.
set -euo pipefail

app=${1:?usage: tools/run.sh path/to/tamsel}
if [ ! -x "$app" ]; then
  echo "run.sh: no executable at $app (build first: make build)" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$app"
fi

for tool in xvfb-run dbus-run-session import identify; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-run.XXXXXX")
log="$work/app.log"
screenshot="$work/tamsel-main-window.png"
: >"$log"

# The server and the app get a session of their own: Ctrl-C reaches only this script, which then
# asks the app to quit and waits for it, before the X server goes away under it. The log copier
# shares this script's process group, so it ignores the interrupt too: it ends when the app's
# output does, after the app has said how its daemon stopped.
setsid xvfb-run -a -s "-screen 0 1280x800x24" -f "$work/Xauthority" \
  dbus-run-session -- sh -c 'echo "$DISPLAY" >"$1/display"; echo $$ >"$1/app.pid"; exec "$2"' sh "$work" "$app" \
  2> >(trap '' INT TERM; exec tee -a "$log" >&2) &
session=$!

stop_app() {
  trap - INT TERM
  if [ -s "$work/app.pid" ]; then
    kill -TERM "$(cat "$work/app.pid")" 2>/dev/null || true
  fi
  wait "$session" 2>/dev/null || true
  exit 0
}
trap stop_app INT TERM

# The shell logs one line when the main window has first loaded the interface.
for _ in $(seq 1 600); do
  if grep -q '^\[shell\] main window loaded ' "$log"; then break; fi
  if ! kill -0 "$session" 2>/dev/null; then
    echo "run.sh: the app ended before its window loaded (log: $log)" >&2
    wait "$session" || exit $?
    exit 1
  fi
  sleep 0.1
done

if grep -q '^\[shell\] main window loaded ' "$log"; then
  # The virtual screen trails the page: until the window's first paint it is one flat colour.
  # Wait for a picture with some detail (up to 15 s), then let the paint settle for the one kept.
  shoot() { DISPLAY=$(cat "$work/display") XAUTHORITY="$work/Xauthority" import -window root "$screenshot"; }
  for _ in $(seq 1 30); do
    sleep 0.5
    shoot || true
    if [ "$(identify -format %k "$screenshot" 2>/dev/null || echo 0)" -gt 16 ]; then break; fi
  done
  sleep 1
  # A failed screenshot is reported; the app keeps running all the same.
  if shoot; then
    echo "Screenshot of the main window: $screenshot"
  else
    echo "run.sh: could not take a screenshot of the virtual display" >&2
  fi
else
  echo "run.sh: the main window did not load within 60 s (log: $log)" >&2
fi
echo "Tamsel is running on a virtual display; press Ctrl-C to quit."

wait "$session"
