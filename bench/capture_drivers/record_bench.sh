#!/usr/bin/env bash
# Records N mono channels at 48000 Hz for a while from a private JACK server
# (dummy backend), once with kordasio and once with jack_capture writing 16-bit
# WAV, every input fed a counting ramp. kordasio runs with the JACK driver file
# as it ships: the server has N physical capture ports, which its client
# connects to its N inputs (the dummy backend's zeros add nothing to the ramps).
# Prints, for each: CPU seconds per
# channel-minute, peak memory, lost or extra blocks, whether every file holds
# every frame contiguously, and kordasio's start-up (to "KORD System
# Activated.") and shutdown (SIGTERM to exit) times. Also, for both: the CPU
# of the steady state alone (from 10 s after the recording starts to 10 s
# before it stops, in ms per second), the program's own peak memory (RssAnon
# + RssFile sampled every 0.2 s: the JACK server's shared segment, which every
# client maps whole, is left out) and how much of the page cache its
# recordings hold just before the stop. Each N runs PAIRS back-to-back pairs
# (default 3); the summary gives the medians and the ratio of kordasio's to
# jack_capture's.
#
#   [PAIRS=3] bench/capture_drivers/record_bench.sh [build-dir] [seconds] [N ...]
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
times_of() { awk '{printf "%.2f %d %.0f\n", $1 + $2, $3, 100 * $1 / ($1 + $2 + 0.000000001)}' "$1"; }

check_files() {  # prints "ok" or "BREAKS", and the smallest ramp length in frames
  "$BIN/kord_wavcheck" "$@" > "$WORK/check.txt" && s=ok || s=BREAKS
  min=$(awk '{for (i = 1; i <= NF; i++) if ($i == "ramp-frames") print $(i + 1)}' "$WORK/check.txt" | sort -n | head -1)
  echo "$s ${min:-0}"
}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# MB of the page cache the recordings hold (the whole system's cache moves
# with whatever else runs).
cached_mb() { find "$@" -type f -name '*.wav' -print0 | xargs -0 -r fincore -b -n -o RES | awk '{s += $1} END {printf "%d\n", s / 1048576}'; }
# Samples a process's own resident memory until it ends; the peak (kB) goes
# into the file.
own_peak() {  # pid file
  local peak=0 kb
  while kill -0 "$1" 2>/dev/null; do
    kb=$(awk '$1 == "RssAnon:" || $1 == "RssFile:" {s += $2} END {print s + 0}' "/proc/$1/status" 2>/dev/null || echo 0)
    [ "$kb" -gt "$peak" ] && peak=$kb
    sleep 0.2
  done
  echo "$peak" > "$2"
}
# The steady-state CPU of a recording of S seconds that began just now: ms of
# CPU per second from 10 s in to 10 s before its end. Sleeps until then.
steady_ms() {  # pid
  local c0 c1 w=$((SECONDS_TO_RECORD - 20))
  [ "$w" -gt 0 ] || { sleep "$SECONDS_TO_RECORD"; echo 0; return; }
  sleep 10; c0=$(ticks "$1")
  sleep "$w"; c1=$(ticks "$1")
  sleep 10
  echo "($c1 - $c0) * 1000 / $(getconf CLK_TCK) / $w" | bc -l
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
SUMMARY=$WORK/summary.txt; : > "$SUMMARY"
printf "%-12s %5s %14s %7s %10s %12s %10s %12s %9s %9s %9s %8s %9s\n" program N "cpu s/ch-min" "user %" "peak MB" "lost/extra" contiguous "min frames" "start s" "stop s" "steady" "own MB" "cache MB"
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
  KP=$(pgrep -P "$TPID" -x kordasio)
  own_peak "$KP" "$R/own.txt" &
  SAMPLER=$!
  STEADY=$(steady_ms "$KP")
  CACHE=$(cached_mb "$R/rec")
  T0=$(date +%s.%N)
  pkill -TERM -P "$TPID" -x kordasio || true
  wait "$TPID" || true
  SHUTDOWN=$(echo "$(date +%s.%N) - $T0" | bc -l)
  wait "$SAMPLER" 2>/dev/null || true
  OWN=$(cat "$R/own.txt")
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
  printf "%-12s %5d %14.4f %7d %10.1f %12s %10s %12d %9.2f %9.2f %9.1f %8.1f %9d\n" kordasio "$N" \
    "$per" "$user" "$(echo "$kb / 1024" | bc -l)" "$lost/$extra" "$ok" "$minframes" "$STARTUP" "$SHUTDOWN" \
    "$STEADY" "$(echo "$OWN / 1024" | bc -l)" "$CACHE"
  echo "kord $N $per $kb $STARTUP $SHUTDOWN $STEADY $OWN $CACHE" >> "$SUMMARY"
  rm -rf "$R/rec"

  # --- jack_capture ---
  J=$WORK/jc-$N; mkdir -p "$J"
  start_jack
  args=(); for i in $(seq "$N"); do args+=("ramp"); done
  "$BIN/kord_jacktone" tone "${args[@]}" > "$J/tone.out" 2>&1 &
  TONE=$!
  wait_port "tone:out_$N"
  /usr/bin/time -f "%U %S %M" -o "$J/time.txt" jack_capture --daemon --bitdepth 16 --channels "$N" \
    --port 'tone:out_*' --recording-time "$SECONDS_TO_RECORD" "$J/capture.wav" > "$J/jc.out" 2>&1 &
  JT=$!
  JP=""; until [ -n "$JP" ]; do JP=$(pgrep -P "$JT" -x jack_capture || true); sleep 0.01; done
  own_peak "$JP" "$J/own.txt" &
  SAMPLER=$!
  STEADY=$(steady_ms "$JP")
  CACHE=$(cached_mb "$J")
  wait "$JT" || true
  wait "$SAMPLER" 2>/dev/null || true
  OWN=$(cat "$J/own.txt")
  kill "$TONE"; wait "$TONE" 2>/dev/null || true
  stop_jack
  read -r cpu kb user < <(times_of "$J/time.txt")
  lost=$(grep -ciE "overrun|xrun|lost" "$J/jc.out" || true)
  read -r ok minframes < <(check_files "$J/capture.wav")
  per=$(echo "$cpu / $N / ($SECONDS_TO_RECORD / 60)" | bc -l)
  printf "%-12s %5d %14.4f %7d %10.1f %12s %10s %12d %9s %9s %9.1f %8.1f %9d\n" jack_capture "$N" \
    "$per" "$user" "$(echo "$kb / 1024" | bc -l)" "$lost/-" "$ok" "$minframes" - - \
    "$STEADY" "$(echo "$OWN / 1024" | bc -l)" "$CACHE"
  echo "jc $N $per $kb - - $STEADY $OWN $CACHE" >> "$SUMMARY"
  rm -f "$J/capture.wav"
done; done

echo
echo "medians of $PAIRS pairs:"
printf "%5s %12s %12s %7s %10s %10s %7s %9s %9s %8s %8s %7s %8s %8s %7s %9s %9s\n" N "kord cpu" "jc cpu" ratio "kord MB" "jc MB" ratio "start s" "stop s" \
  "k steady" "jc stdy" ratio "k own" "jc own" ratio "k cache" "jc cache"
# The median over the pairs of one summary column (divided by a scale).
med() { awk -v n="$N" -v k="$1" -v f="$2" -v d="${3:-1}" '$1 == k && $2 == n {print $f / d}' "$SUMMARY" | median; }
for N in "${COUNTS[@]}"; do
  kc=$(med kord 3); jc=$(med jc 3); km=$(med kord 4 1024); jm=$(med jc 4 1024)
  st=$(med kord 5); sd=$(med kord 6); ks=$(med kord 7); js=$(med jc 7)
  ko=$(med kord 8 1024); jo=$(med jc 8 1024); kk=$(med kord 9); jk=$(med jc 9)
  printf "%5d %12.4f %12.4f %7.2f %10.1f %10.1f %7.2f %9.2f %9.2f %8.1f %8.1f %7.2f %8.1f %8.1f %7.2f %9.0f %9.0f\n" \
    "$N" "$kc" "$jc" "$(echo "$kc / $jc" | bc -l)" "$km" "$jm" "$(echo "$km / $jm" | bc -l)" "$st" "$sd" \
    "$ks" "$js" "$(echo "$ks / ($js + 0.000000001)" | bc -l)" "$ko" "$jo" "$(echo "$ko / ($jo + 0.000000001)" | bc -l)" "$kk" "$jk"
done
