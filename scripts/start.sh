#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder: its window on a
# desktop; without a display it records every channel at once (--record) and
# logs to standard output until Ctrl+C or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BIN=${KORD_BUILD_DIR:-build}/bin
DRIVERS=$(cd "$BIN/../lib/kord" && pwd)
# The signal driver (a card of test tones) is not enabled: it would record in
# place of a card that is missing. On a machine with no card at all it is
# taken for this run only, and said so first.
if [ -z "${KORD_DRIVER_REGISTRY:-}" ] && ! "$BIN/kordasio" --list-cards 2>/dev/null | grep -q '^card '; then
  echo "no sound card found: recording the built-in test signal; see --list-cards"
  export KORD_DRIVER_REGISTRY="$DRIVERS/drivers.d:${XDG_CONFIG_HOME:-$HOME/.config}/kord/drivers.d:$DRIVERS/drivers-available"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BIN/kordasio" "$@"
fi
exec "$BIN/kordasio" --headless --record "$@"
