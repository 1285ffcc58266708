#!/bin/sh
# The daemon's interpreter, installed as <app folder>/python/bin/python3: Debian's python3 in
# isolated mode (the user's PYTHON* variables, user site-packages and working folder cannot
# change what the daemon runs) with <app folder>/daemon as the one addition to its path. The app
# folder is found from this file's own place, symbolic links resolved, so the same file serves
# the build's app folder, /usr/lib/tamsel and a copy anywhere else; it names no build path.
# No bytecode is written (-B): the daemon compiles in a fraction of a second, and a cache written
# into /usr/lib/tamsel by a root user would outlive the package's removal.
# It runs a module, the way the shell starts the daemon: python3 -m quord --port 9410.
python=/usr/bin/python3
self=$(readlink -f -- "$0") || exit 1
app=$(dirname -- "$(dirname -- "$(dirname -- "$self")")")

if [ ! -x "$python" ]; then
  echo "Tamsel's engine needs Python 3 at $python, which is missing. Install the python3 package, then click Retry." >&2
  exit 127
fi
if [ ! -r "$app/daemon/quord/__main__.py" ]; then
  echo "Tamsel's engine is missing from $app/daemon (no readable quord/__main__.py there). Reinstall Tamsel." >&2
  exit 1
fi
if [ "$#" -lt 2 ] || [ "$1" != "-m" ]; then
  echo "usage: $0 -m MODULE [ARGUMENT...]" >&2
  exit 2
fi

# The sandbox of agents' commands is finished by the compiled helper beside the daemon; the daemon
# runs its own sandbox_exec.py instead where that is missing. Commands never see this variable.
export QUORD_SANDBOX_EXEC="$app/libexec/sandbox-exec"

exec "$python" -I -B -c '
import importlib.util, runpy, sys
daemon, module = sys.argv[1], sys.argv[3]
sys.path.insert(0, daemon)
missing = [package for name, package in (("aiohttp", "python3-aiohttp"), ("yaml", "python3-yaml"),
                                         ("pyte", "python3-pyte"))
           if importlib.util.find_spec(name) is None]
if missing:
    sys.exit("Tamsel'"'"'s engine needs the Python packages of " + " and ".join(missing) +
             ", which are not installed. Install them, then click Retry.")
sys.argv = [module] + sys.argv[4:]
runpy.run_module(module, run_name="__main__", alter_sys=True)
' "$app/daemon" "$@"
