#!/usr/bin/env bash
# Interface rooms and conversations: a room of 1,000 lines with two agents
# streaming (time to show it, commits and time per frame) and the
# conversations column of 500 chats and 50 routines polled with nothing
# changed (time per poll, commits). Not part of `make test`.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../ui"
npx vitest run --config "$here/rooms-ui.vitest.config.mjs" --reporter=dot
