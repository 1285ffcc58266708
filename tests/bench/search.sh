#!/usr/bin/env bash
# Search benchmarks: 100,000 stored messages across 20 agents; the index built from nothing (time
# and size), search latency (median and 95th percentile, in the index and through GET /search),
# and what indexing adds to storing a reply (on the event loop, and on the index's own thread).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
exec nice /usr/bin/python3 "$ROOT/tests/bench/search_bench.py" "$ROOT/daemon"
