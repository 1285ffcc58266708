#!/usr/bin/env bash
# Interface core: the chat controller and store under a long streamed reply.
# Prints store updates per second, main-thread time per 1,000 frames (first and
# last side by side) and heap growth. Not part of `make test`.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../ui"
npx vitest run --config "$here/ui-core.vitest.config.mjs" --reporter=dot
