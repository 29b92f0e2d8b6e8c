#!/usr/bin/env bash
# Where kordasio's CPU goes while it records N mono channels from a private
# JACK server (as record_bench.sh sets it up): CPU milliseconds per second of
# each of its threads over a window after the start-up has settled, and the
# JACK server's own. With PERF=1 also the hottest functions (perf record).
#
#   [WARM=12] [PERF=1] bench/capture_drivers/thread_cpu.sh [build-dir] [N] [seconds]
#
# Defaults: build, 256 channels, 20 s measured after WARM (12) s.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
N=${2:-256}
S=${3:-20}
BIN=$BUILD/bin
W=$(mktemp -d /tmp/kordthreads-XXXXXX)
. "$(dirname "$0")/jack.sh"
KP="" TP=""
cleanup() {
  for p in $KP $TP; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  stop_jack
  rm -rf "$W"
}
trap cleanup EXIT
mkdir -p "$W/registry" "$W/config"
export XDG_DATA_HOME=$W XDG_CONFIG_HOME=$W/config KORD_DRIVER_REGISTRY=$W/registry
"$BIN/kord_mksettings" "$N" "$W/rec"
start_jack "$N"
cp "$BUILD/lib/kord/drivers.d/jack.driver" "$W/registry/"
"$BIN/kordasio" --headless > "$W/kord.out" 2>&1 &
KP=$!
wait_port "kord:in_$N"
args=(); for i in $(seq "$N"); do args+=("ramp=kord:in_$i"); done
"$BIN/kord_jacktone" --replace tone "${args[@]}" > /dev/null 2>&1 &
TP=$!
sleep "${WARM:-12}"

# Nanoseconds on the CPU (schedstat's first field): clock ticks are too coarse
# for a thread that runs a few milliseconds a second.
oncpu() { awk '{print $1}' "$1"; }
snap() { for t in /proc/"$KP"/task/*; do echo "$(basename "$t") $(tr ' ' _ < "$t/comm") $(oncpu "$t/schedstat")"; done; }
jackns() { local s=0; for t in /proc/"$JACKPID"/task/*; do s=$((s + $(oncpu "$t/schedstat"))); done; echo "$s"; }
snap > "$W/a"; JA=$(jackns)
if [ -n "${PERF:-}" ]; then
  perf record -F 999 -g -o "${PERFDATA:-$W/perf.data}" -p "$KP" -- sleep "$S" >/dev/null 2>&1
else
  sleep "$S"
fi
snap > "$W/b"; JB=$(jackns)
echo "kordasio at $N channels, ${S} s:"
join <(sort "$W/a") <(sort "$W/b") | awk -v s="$S" -v n="$N" '
  { d = ($5 - $3) / 1e6 / s; tot += d; if (d > 0) printf "  %-16s %7.1f ms/s\n", $2, d }
  END { printf "  %-16s %7.1f ms/s = %.4f CPU-s per channel-minute\n", "all threads", tot, tot / 1000 * 60 / n }'
echo "  jackd            $(echo "($JB - $JA) / 1000000 / $S" | bc -l | xargs printf '%7.1f') ms/s"
if [ -n "${PERF:-}" ]; then
  perf report -i "$W/perf.data" --no-children --sort comm,dso,sym --stdio 2>/dev/null | grep -E '^ +[0-9.]+%' | head -25
fi
