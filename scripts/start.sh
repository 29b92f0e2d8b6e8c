#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BIN=${KORD_BUILD_DIR:-build}/bin
if [ -x "$BIN/kordasio" ]; then
  exec "$BIN/kordasio" "$@"
fi
echo "start: the recorder program is not built yet; the engine libraries and tests are."
echo "start: run scripts/test.sh to exercise them."
