#!/usr/bin/env bash
# Records 16 stereo channels at 48000 Hz from a private PulseAudio server, once
# all from one device and once spread over four (four null sinks, each playing
# a counting ramp on both sides, captured from their monitors through ALSA's
# pulse device), with kordwdm; and the same streams with arecord writing
# 16-bit WAV (one arecord per device). Prints, for each run: CPU seconds per
# channel-minute (kordwdm: its CPU over its 16 channels; arecord: its CPU over
# the streams it wrote), peak memory, overruns and lost blocks in the log, and
# whether every file holds every frame contiguously.
#
#   bench/capture_system/record_bench.sh [build-dir] [seconds]
#
# Defaults: build, 60 s.
set -euo pipefail
. "$(dirname "$0")/../events.sh"
BUILD=$(realpath "${1:-build}")
SECONDS_TO_RECORD=${2:-60}
BIN=$BUILD/bin
for f in "$BIN/kordwdm" "$BIN/kord_wavcheck" "$BIN/kord_mksettings"; do
  [ -e "$f" ] || { echo "missing $f: build first (with the benchmarks)" >&2; exit 1; }
done
CHANNELS=16

WORK=$(mktemp -d /tmp/kordwdmbench-XXXXXX)
PAPID=""
PLAYERS=()
cleanup() {
  for p in "${PLAYERS[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$PAPID" ] && kill "$PAPID" 2>/dev/null && wait "$PAPID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The server: four null sinks that never rewind, so their monitors give back
# exactly what is played, in real time.
mkdir -p "$WORK/pa/home" "$WORK/pa/run" "$WORK/pa/state"
{
  echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$WORK/pa/native"
  for s in 0 1 2 3; do echo "load-module module-null-sink sink_name=sink$s rate=48000 channels=2 norewinds=1"; done
} > "$WORK/pa/rig.pa"
HOME=$WORK/pa/home XDG_RUNTIME_DIR=$WORK/pa/run PULSE_RUNTIME_PATH=$WORK/pa/run PULSE_STATE_PATH=$WORK/pa/state \
  pulseaudio -n -F "$WORK/pa/rig.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-target=stderr 2>"$WORK/pa/server.log" &
PAPID=$!
export PULSE_SERVER=unix:$WORK/pa/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

# A stereo counting ramp (both sides 1, 2, ... 32767, -32767, ...) long enough
# for a run and its start.
python3 - "$WORK/ramp.raw" $(( (SECONDS_TO_RECORD + 30) * 48000 )) <<'PY'
import struct, sys
n = int(sys.argv[2]); out = bytearray(); k = 1
period = bytearray()
for i in range(65535):
    period += struct.pack('<hh', k, k); k = -32767 if k == 32767 else k + 1
reps, rest = divmod(n, 65535)
with open(sys.argv[1], 'wb') as f:
    for _ in range(reps): f.write(period)
    f.write(period[:rest * 4])
PY

play_ramps() {  # sinks...
  PLAYERS=()
  for s in "$@"; do
    pacat -p --raw --format=s16le --rate=48000 --channels=2 -d "sink$s" "$WORK/ramp.raw" &
    PLAYERS+=($!)
  done
}
stop_ramps() { for p in "${PLAYERS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; PLAYERS=(); }

times_of() { awk '{printf "%.2f %d\n", $1 + $2, $3}' "$1"; }
check_files() {  # "ok"/"BREAKS" and the smallest ramp length in frames
  "$BIN/kord_wavcheck" "$@" > "$WORK/check.txt" && s=ok || s=BREAKS
  min=$(awk '{for (i = 1; i <= NF; i++) if ($i == "ramp-frames") print $(i + 1)}' "$WORK/check.txt" | sort -n | head -1)
  echo "$s ${min:-0}"
}
per_ch_min() { echo "$1 / $2 / ($SECONDS_TO_RECORD / 60)" | bc -l; }

printf "%-9s %8s %8s %14s %10s %16s %10s %12s\n" program devices streams "cpu s/ch-min" "peak MB" "overruns/lost" contiguous "min frames"
for DEVICES in 1 4; do
  sinks=$(seq 0 $((DEVICES - 1)))
  pcms=""; for s in $sinks; do pcms="$pcms pulse:sink$s.monitor"; done
  # --- kordwdm ---
  R=$WORK/kord-$DEVICES; mkdir -p "$R"
  export XDG_DATA_HOME=$R
  "$BIN/kord_mksettings" --wdm "$DEVICES" $CHANNELS "$R/rec"
  play_ramps $sinks
  sleep 1
  KORD_CAPTURE_DEVICES="${pcms# }" /usr/bin/time -f "%U %S %M" -o "$R/time.txt" \
    "$BIN/kordwdm" --headless > "$R/kord.out" 2>&1 &
  TPID=$!
  sleep "$SECONDS_TO_RECORD"
  pkill -TERM -P "$TPID" -x kordwdm || true
  wait "$TPID" || true
  stop_ramps
  read -r cpu kb < <(times_of "$R/time.txt")
  overruns=$(countEvents "Overrun on card" "$R/kord.out")
  lost=$(grep -cE "Blocks lost|is unavailable" "$R/kord.out" || true)
  read -r ok minframes < <(check_files $(find "$R/rec" -name '*.wav'))
  printf "%-9s %8d %8d %14.4f %10.1f %16s %10s %12d\n" kordwdm "$DEVICES" $CHANNELS \
    "$(per_ch_min "$cpu" $CHANNELS)" "$(echo "$kb / 1024" | bc -l)" "$overruns/$lost" "$ok" "$minframes"
  rm -rf "$R/rec"

  # --- arecord, one per device ---
  A=$WORK/arecord-$DEVICES; mkdir -p "$A"
  play_ramps $sinks
  sleep 1
  pids=()
  for s in $sinks; do
    /usr/bin/time -f "%U %S %M" -o "$A/time$s.txt" arecord -q -D "pulse:sink$s.monitor" -f S16_LE -c 2 \
      -r 48000 -d "$SECONDS_TO_RECORD" "$A/capture$s.wav" > "$A/arecord$s.out" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  stop_ramps
  cpu=0; kb=0
  for s in $sinks; do
    read -r c k < <(times_of "$A/time$s.txt")
    cpu=$(echo "$cpu + $c" | bc -l); kb=$(( k > kb ? k : kb ))
  done
  overruns=$(cat "$A"/arecord*.out | grep -ciE "overrun|xrun" || true)
  read -r ok minframes < <(check_files "$A"/capture*.wav)
  printf "%-9s %8d %8d %14.4f %10.1f %16s %10s %12d\n" arecord "$DEVICES" "$DEVICES" \
    "$(per_ch_min "$cpu" "$DEVICES")" "$(echo "$kb / 1024" | bc -l)" "$overruns/-" "$ok" "$minframes"
  rm -f "$A"/capture*.wav
done
