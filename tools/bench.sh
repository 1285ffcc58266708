#!/usr/bin/env bash
# Runs every benchmark and prints its figures: each tests/bench/*.sh in turn,
# given the build folder.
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
