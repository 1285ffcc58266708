#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks live beside the code
# they measure; each is a script named bench*.sh / bench*.py / bench*.mjs.
set -uo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
status=0
for b in tests/bench/*.sh; do
  [ -e "$b" ] || continue
  echo "== $b"
  bash "$b" "$BUILD" || status=1
done
exit $status
