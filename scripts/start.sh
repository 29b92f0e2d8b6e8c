#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder: its window on a
# desktop; without a display it records every channel at once (--record) and
# logs to standard output until Ctrl+C or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BIN=${KORD_BUILD_DIR:-build}/bin
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BIN/kordasio" "$@"
fi
exec "$BIN/kordasio" --headless --record "$@"
