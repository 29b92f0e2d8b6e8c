#!/usr/bin/env bash
# Records N mono channels at 48000 Hz for a while from a private JACK server
# (dummy backend), once with kordasio and once with jack_capture writing 16-bit
# WAV, every input fed a counting ramp. kordasio runs with the JACK driver file
# as it ships: the server has N physical capture ports, which its client
# connects to its N inputs (the dummy backend's zeros add nothing to the ramps).
# Prints, for each: CPU seconds per
# channel-minute, peak memory, lost or extra blocks, whether every file holds
# every frame contiguously, and kordasio's start-up (to "KORD System
# Activated.") and shutdown (SIGTERM to exit) times. Each N runs PAIRS
# back-to-back pairs (default 3); the summary gives the medians and the ratio
# of kordasio's to jack_capture's.
#
#   [PAIRS=3] bench/capture_asio/record_bench.sh [build-dir] [seconds] [N ...]
#
# Defaults: build, 60 s, N = 16 64 256.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
SECONDS_TO_RECORD=${2:-60}
shift $(( $# > 2 ? 2 : $# )) || true
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(16 64 256)
BIN=$BUILD/bin
PAIRS=${PAIRS:-3}
DRIVER=$BUILD/lib/kord/libkord_asio_jack.so
SHIPPED=$BUILD/lib/kord/drivers.d/jack.driver
for f in "$BIN/kordasio" "$BIN/kord_jacktone" "$BIN/kord_wavcheck" "$BIN/kord_mksettings" "$DRIVER" "$SHIPPED"; do
  [ -e "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/kordbench-XXXXXX)
. "$(dirname "$0")/jack.sh"
. "$(dirname "$0")/../events.sh"
cleanup() {
  stop_jack
  rm -rf "$WORK"
}
trap cleanup EXIT

# cpu-seconds peak-kB user-share from /usr/bin/time's output file
times_of() { awk '{printf "%.2f %d %.0f\n", $1 + $2, $3, 100 * $1 / ($1 + $2 + 1e-9)}' "$1"; }

check_files() {  # prints "ok" or "BREAKS", and the smallest ramp length in frames
  "$BIN/kord_wavcheck" "$@" > "$WORK/check.txt" && s=ok || s=BREAKS
  min=$(awk '{for (i = 1; i <= NF; i++) if ($i == "ramp-frames") print $(i + 1)}' "$WORK/check.txt" | sort -n | head -1)
  echo "$s ${min:-0}"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
SUMMARY=$WORK/summary.txt; : > "$SUMMARY"
printf "%-12s %5s %14s %7s %10s %12s %10s %12s %9s %9s\n" program N "cpu s/ch-min" "user %" "peak MB" "lost/extra" contiguous "min frames" "start s" "stop s"
for N in "${COUNTS[@]}"; do for PAIR in $(seq "$PAIRS"); do
  # --- kordasio ---
  R=$WORK/kord-$N; mkdir -p "$R/registry" "$R/config"
  export XDG_DATA_HOME=$R XDG_CONFIG_HOME=$R/config KORD_DRIVER_REGISTRY=$R/registry
  "$BIN/kord_mksettings" "$N" "$R/rec"
  start_jack "$N"
  cp "$SHIPPED" "$R/registry/jack.driver"
  T0=$(date +%s.%N)
  /usr/bin/time -f "%U %S %M" -o "$R/time.txt" "$BIN/kordasio" --headless > "$R/kord.out" 2>&1 &
  TPID=$!
  until grep -qs "KORD System Activated." "$R/kord.out"; do sleep 0.01; done
  STARTUP=$(echo "$(date +%s.%N) - $T0" | bc -l)
  wait_port "kord:in_$N"
  args=(); for i in $(seq "$N"); do args+=("ramp=kord:in_$i"); done
  # The driver connected the physical ports as it ships; the ramps take the
  # inputs over (--replace), since with both connected JACK would mix two
  # sources into every input, a cost no real set-up has. Another client
  # changing the graph is also what the card must ride out without a restart
  # (it may log one latency line).
  "$BIN/kord_jacktone" --replace tone "${args[@]}" > "$R/tone.out" 2>&1 &
  TONE=$!
  sleep "$SECONDS_TO_RECORD"
  T0=$(date +%s.%N)
  pkill -TERM -P "$TPID" -x kordasio || true
  wait "$TPID" || true
  SHUTDOWN=$(echo "$(date +%s.%N) - $T0" | bc -l)
  kill "$TONE"; wait "$TONE" 2>/dev/null || true
  stop_jack
  read -r cpu kb user < <(times_of "$R/time.txt")
  extra=$(countEvents "New buffer allocated" "$R/kord.out")
  lost=$(grep -ciE "lost|dropped" "$R/kord.out" || true)
  grep -iE "lost|dropped" "$R/kord.out" >&2 || true
  restarts=$(grep -cE "Reset Command|Sampling Rate changed|Buffer size changed" "$R/kord.out" || true)
  latency=$(countEvents "Latency changed" "$R/kord.out")
  echo "kordasio at $N: $restarts restarting notifications, $latency latency lines (at most 1 expected)" >&2
  read -r ok minframes < <(check_files $(find "$R/rec" -name '*.wav'))
  per=$(echo "$cpu / $N / ($SECONDS_TO_RECORD / 60)" | bc -l)
  printf "%-12s %5d %14.4f %7d %10.1f %12s %10s %12d %9.2f %9.2f\n" kordasio "$N" \
    "$per" "$user" "$(echo "$kb / 1024" | bc -l)" "$lost/$extra" "$ok" "$minframes" "$STARTUP" "$SHUTDOWN"
  echo "kord $N $per $kb $STARTUP $SHUTDOWN" >> "$SUMMARY"
  rm -rf "$R/rec"

  # --- jack_capture ---
  J=$WORK/jc-$N; mkdir -p "$J"
  start_jack
  args=(); for i in $(seq "$N"); do args+=("ramp"); done
  "$BIN/kord_jacktone" tone "${args[@]}" > "$J/tone.out" 2>&1 &
  TONE=$!
  wait_port "tone:out_$N"
  /usr/bin/time -f "%U %S %M" -o "$J/time.txt" jack_capture --daemon --bitdepth 16 --channels "$N" \
    --port 'tone:out_*' --recording-time "$SECONDS_TO_RECORD" "$J/capture.wav" > "$J/jc.out" 2>&1 || true
  kill "$TONE"; wait "$TONE" 2>/dev/null || true
  stop_jack
  read -r cpu kb user < <(times_of "$J/time.txt")
  lost=$(grep -ciE "overrun|xrun|lost" "$J/jc.out" || true)
  read -r ok minframes < <(check_files "$J/capture.wav")
  per=$(echo "$cpu / $N / ($SECONDS_TO_RECORD / 60)" | bc -l)
  printf "%-12s %5d %14.4f %7d %10.1f %12s %10s %12d\n" jack_capture "$N" \
    "$per" "$user" "$(echo "$kb / 1024" | bc -l)" "$lost/-" "$ok" "$minframes"
  echo "jc $N $per $kb" >> "$SUMMARY"
  rm -f "$J/capture.wav"
done; done

echo
echo "medians of $PAIRS pairs:"
printf "%5s %12s %12s %7s %10s %10s %7s %9s %9s\n" N "kord cpu" "jc cpu" ratio "kord MB" "jc MB" ratio "start s" "stop s"
for N in "${COUNTS[@]}"; do
  kc=$(awk -v n="$N" '$1 == "kord" && $2 == n {print $3}' "$SUMMARY" | median)
  jc=$(awk -v n="$N" '$1 == "jc" && $2 == n {print $3}' "$SUMMARY" | median)
  km=$(awk -v n="$N" '$1 == "kord" && $2 == n {print $4 / 1024}' "$SUMMARY" | median)
  jm=$(awk -v n="$N" '$1 == "jc" && $2 == n {print $4 / 1024}' "$SUMMARY" | median)
  st=$(awk -v n="$N" '$1 == "kord" && $2 == n {print $5}' "$SUMMARY" | median)
  sd=$(awk -v n="$N" '$1 == "kord" && $2 == n {print $6}' "$SUMMARY" | median)
  printf "%5d %12.4f %12.4f %7.2f %10.1f %10.1f %7.2f %9.2f %9.2f\n" "$N" "$kc" "$jc" "$(echo "$kc / $jc" | bc -l)" \
    "$km" "$jm" "$(echo "$km / $jm" | bc -l)" "$st" "$sd"
done
