#!/usr/bin/env bash
# Records N channels (default 64) from the signal card with MP3 output and
# one-minute files, so the compression queue converts while every channel
# records, and reports what the card lost: periods the host had no room for,
# blocks allocated beyond the pool, slow periods and slow storage rounds.
#
#   bench/processing/convert_while_recording.sh [build-dir] [seconds] [N]
set -euo pipefail
. "$(dirname "$0")/../events.sh"
BUILD=$(realpath "${1:-build}")
SECS=${2:-180}
N=${3:-64}
BIN=$BUILD/bin
R=$(mktemp -d /tmp/kordconv-XXXXXX)
trap 'rm -rf "$R"' EXIT
mkdir -p "$R/registry" "$R/config"
export XDG_DATA_HOME=$R XDG_CONFIG_HOME=$R/config KORD_DRIVER_REGISTRY=$R/registry
"$BIN/kord_mksettings" "$N" "$R/rec" mp3
# The signal driver file as it ships, with one key changed on purpose: it has
# eight inputs, and the benchmark needs N (a later key wins).
cp "$BUILD/lib/kord/drivers-available/signal.driver" "$R/registry/signal.driver"
echo "inputs = $N" >> "$R/registry/signal.driver"
"$BIN/kordasio" --headless > "$R/kord.out" 2>&1 &
PID=$!
sleep "$SECS"
kill -TERM "$PID"
wait "$PID" || true
conv=$(countEvents "compressed." "$R/kord.out")
lost=$(countEvents "Periods lost" "$R/kord.out")
extra=$(countEvents "New buffer allocated" "$R/kord.out")
slow=$(countEvents "=========" "$R/kord.out")
echo "channels $N, ${SECS} s: conversions finished $conv, periods-lost lines $lost, extra blocks $extra, timing warnings $slow"
grep "=========" "$R/kord.out" | head -5 || true
