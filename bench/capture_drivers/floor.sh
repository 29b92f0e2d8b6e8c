#!/usr/bin/env bash
# The floor under kordasio's figures at N channels (see floor.cpp): what a JACK
# client pays to read every sample of N inputs fed as record_bench.sh feeds
# them, and what writing N files a third of a second at a time from memory
# costs, each measured over SECONDS. Compare with thread_cpu.sh.
#
#   bench/capture_drivers/floor.sh [build-dir] [N] [seconds]
#
# Defaults: build, 256 channels, 20 s.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
N=${2:-256}
S=${3:-20}
BIN=$BUILD/bin
W=$(mktemp -d /tmp/kordfloor-XXXXXX)
. "$(dirname "$0")/jack.sh"
FP="" TP=""
cleanup() {
  for p in $TP $FP; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  stop_jack
  rm -rf "$W"
}
trap cleanup EXIT
start_jack "$N"
"$BIN/kord_floor" jack "$N" "$S" > "$W/jack.out" 2>&1 &
FP=$!
wait_port "kord:in_$N"
args=(); for i in $(seq "$N"); do args+=("ramp=kord:in_$i"); done
"$BIN/kord_jacktone" --replace tone "${args[@]}" > /dev/null 2>&1 &
TP=$!
wait "$FP"; FP=""
cat "$W/jack.out"
kill "$TP"; wait "$TP" 2>/dev/null || true; TP=""
mkdir -p "$W/files"
"$BIN/kord_floor" files "$N" "$S" "$W/files"
