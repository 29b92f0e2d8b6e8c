#!/usr/bin/env bash
# What the alarms and the status cost: two kordasio recorders run at the same
# time on one private JACK server (dummy backend, 48000 Hz), each recording N
# mono channels fed a counting ramp: one with every alarm off and no metrics
# endpoint, one with every alarm on at its default and its metrics endpoint
# scraped once a second as a monitoring system would: by a private Prometheus
# server (Debian's, installed or unpacked into .tools/ by install-deps.sh
# --tests), which keeps its connection, else by curl. `--status`, for people,
# is asked once at the end to see that it answers.
#
# Run side by side, both see the same machine at the same moments, so what
# the machine does besides (another job, the CPU's clock) cancels out of the
# ratio; recorded one after the other, that noise was ±10 %, five times the
# goal. Each pair swaps which recorder is "on" (the first started, or the
# second), so an advantage of one place in JACK's graph cancels too.
#
# Prints each pair's CPU seconds of both recorders while they record (from 5 s
# after the inputs are fed to the stop: start-up and shutdown, the same in
# both, do not blur the figure), the ratio, and the median ratio of "on" to
# "off"; the goal is at most 1.02.
#
#   [PAIRS=4] [SCRAPE=0] [INTERVAL=s] bench/capture_drivers/alarms_bench.sh [build-dir] [seconds] [N]
#
# SCRAPE=0 leaves the endpoint on but unasked, to tell its cost from the
# alarms'; INTERVAL=0.05 scrapes with curl 20 times a second, to tell one
# scrape's cost. ALIKE=1 runs both recorders "off": the ratio's own noise.
# THREADS=1 also prints each pair's CPU per thread name, off and on.
#
# Defaults: build, 60 s, 256 channels.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
S=${2:-60}
N=${3:-256}
PAIRS=${PAIRS:-4}
BIN=$BUILD/bin
SHIPPED=$BUILD/lib/kord/drivers.d/jack.driver
for f in "$BIN/kordasio" "$BIN/kord_jacktone" "$BIN/kord_mksettings" "$SHIPPED"; do
  [ -e "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed to scrape the metrics" >&2; exit 1; }
WORK=$(mktemp -d /tmp/kordalarms-XXXXXX)
. "$(dirname "$0")/jack.sh"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null || true
  stop_jack
  rm -rf "$WORK"
}
trap cleanup EXIT
PROM=""
for p in /usr/bin/prometheus "$(dirname "$0")/../../.tools/prometheus/usr/bin/prometheus"; do
  [ -x "$p" ] && { PROM=$p; break; }
done
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORT=$(freeport)
WEBPORT=$(freeport)

cpu_of() {  # the process's user + system clock ticks so far
  awk '{print $14 + $15}' "/proc/$1/stat"
}
# Nanoseconds on the CPU of each thread (schedstat's first field), summed by
# the thread's name: where a difference between the two recorders goes.
threads_of() {  # pid -> "name ns" lines
  for t in /proc/"$1"/task/*; do
    echo "$(tr ' ' _ < "$t/comm" 2>/dev/null) $(awk '{print $1}' "$t/schedstat" 2>/dev/null)"
  done | awk 'NF == 2 {ns[$1] += $2} END {for (n in ns) print n, ns[n]}' | sort
}

# One recorder in its own data folder and its own JACK client (kordA or
# kordB); its pid in LASTPID. (Started from this shell, not in a $(...), so
# that `wait` can reap it.)
start_recorder() {  # A|B off|on
  local who=$1 mode=$2 R=$WORK/$1
  rm -rf "$R"; mkdir -p "$R/registry" "$R/config"
  if [ "$mode" = on ]; then
    XDG_CONFIG_HOME=$R/config XDG_DATA_HOME=$R "$BIN/kord_mksettings" --alarms "127.0.0.1:$PORT" "$N" "$R/rec"
  else
    XDG_CONFIG_HOME=$R/config XDG_DATA_HOME=$R "$BIN/kord_mksettings" --alarms off "$N" "$R/rec"
  fi
  { cat "$SHIPPED"; echo "client      = kord$who"; } > "$R/registry/jack.driver"
  XDG_DATA_HOME=$R XDG_CONFIG_HOME=$R/config KORD_DRIVER_REGISTRY=$R/registry \
    "$BIN/kordasio" --headless > "$R/kord.out" 2>&1 &
  LASTPID=$!
}

feed() {  # A|B: a ramp into every input of that recorder
  local args=(); for i in $(seq "$N"); do args+=("ramp=kord$1:in_$i"); done
  "$BIN/kord_jacktone" --replace "tone$1" "${args[@]}" > /dev/null 2>&1 &
  LASTPID=$!
}

start_scraper() {
  local R=$WORK/scrape
  rm -rf "$R"; mkdir -p "$R"
  if [ -n "$PROM" ] && [ -z "${INTERVAL:-}" ]; then
    printf 'global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: kord\n    static_configs:\n      - targets: ["127.0.0.1:%s"]\n' \
      "$PORT" > "$R/prometheus.yml"
    "$PROM" --config.file="$R/prometheus.yml" --storage.tsdb.path="$R/data" \
      --web.listen-address="127.0.0.1:$WEBPORT" > "$R/log" 2>&1 &
  else
    ( while sleep "${INTERVAL:-1}"; do
        curl -fsS "http://127.0.0.1:$PORT/metrics" > "$R/scrape.txt" 2>> "$R/log" && mv "$R/scrape.txt" "$R/metrics.txt"
      done ) &
  fi
  LASTPID=$!
}

# One pair: A and B at once, `onside` (A or B) with the alarms on. Sets
# OFFCPU and ONCPU (seconds).
pair() {
  local onside=$1 modeA=off modeB=off
  [ "${ALIKE:-0}" = 1 ] || { [ "$onside" = A ] && modeA=on || modeB=on; }
  start_jack "$N"
  local KA KB TA TB SC=""
  start_recorder A "$modeA"; KA=$LASTPID; PIDS+=("$KA")
  start_recorder B "$modeB"; KB=$LASTPID; PIDS+=("$KB")
  for who in A B; do
    until grep -qs "KORD System Activated." "$WORK/$who/kord.out"; do sleep 0.01; done
    wait_port "kord$who:in_$N"
  done
  feed A; TA=$LASTPID; feed B; TB=$LASTPID; PIDS+=("$TA" "$TB")
  if [ "${ALIKE:-0}" != 1 ] && [ "${SCRAPE:-1}" = 1 ]; then start_scraper; SC=$LASTPID; PIDS+=("$SC"); fi
  sleep 5
  local a0 b0 a1 b1
  a0=$(cpu_of "$KA"); b0=$(cpu_of "$KB")
  threads_of "$KA" > "$WORK/A.t0"; threads_of "$KB" > "$WORK/B.t0"
  sleep "$S"
  a1=$(cpu_of "$KA"); b1=$(cpu_of "$KB")
  threads_of "$KA" > "$WORK/A.t1"; threads_of "$KB" > "$WORK/B.t1"
  local on=$onside off=B
  [ "$onside" = A ] || off=A
  # ms/s per thread name, off and on (threads that started in the window
  # count from 0).
  join -a2 -e 0 -o 0,1.2,2.2 "$WORK/$off.t0" "$WORK/$off.t1" > "$WORK/off.d"
  join -a2 -e 0 -o 0,1.2,2.2 "$WORK/$on.t0" "$WORK/$on.t1" > "$WORK/on.d"
  join -a1 -a2 -e 0 -o 0,1.2,1.3,2.2,2.3 "$WORK/off.d" "$WORK/on.d" |
    awk -v s="$S" '{ f = ($3 - $2) / 1e6 / s; o = ($5 - $4) / 1e6 / s
                     printf "      %-14s off %6.2f  on %6.2f ms/s\n", $1, f, o }' >> "$WORK/threads"
  if [ "${ALIKE:-0}" != 1 ]; then
    XDG_DATA_HOME=$WORK/$onside XDG_CONFIG_HOME=$WORK/$onside/config "$BIN/kordasio" --status > "$WORK/status.json" ||
      { echo "--status did not answer" >&2; exit 1; }
  fi
  if [ -n "$SC" ]; then
    kill -0 "$SC" 2>/dev/null || { echo "the scraper ended early:" >&2; cat "$WORK/scrape/log" >&2; exit 1; }
    curl -fsS "http://127.0.0.1:$PORT/metrics" > "$WORK/metrics.txt" 2>> "$WORK/scrape/log" || true
    grep -q '^kord_channel_recording{channel="Channel0"} 1' "$WORK/metrics.txt" ||
      { echo "the metrics did not say Channel0 records:" >&2; head -c 2000 "$WORK/metrics.txt" "$WORK/scrape/log" >&2; exit 1; }
    kill "$SC"; wait "$SC" 2>/dev/null || true
  fi
  kill -TERM "$KA" "$KB" || true
  wait "$KA" "$KB" || true
  kill "$TA" "$TB"; wait "$TA" "$TB" 2>/dev/null || true
  PIDS=()
  stop_jack
  grep -hE "Alarm|lost|not recording" "$WORK/A/kord.out" "$WORK/B/kord.out" >&2 || true
  local ta tb
  ta=$(echo "($a1 - $a0) / $(getconf CLK_TCK)" | bc -l)
  tb=$(echo "($b1 - $b0) / $(getconf CLK_TCK)" | bc -l)
  if [ "$onside" = A ]; then OFFCPU=$tb ONCPU=$ta; else OFFCPU=$ta ONCPU=$tb; fi
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
: > "$WORK/ratios"
[ "${ALIKE:-0}" = 1 ] && echo "ALIKE=1: both recorders off; 'on' is only the place"
printf "%5s %5s %10s %10s %8s\n" pair "on is" "off cpu s" "on cpu s" ratio
for p in $(seq "$PAIRS"); do
  side=A; [ $((p % 2)) = 1 ] || side=B
  : > "$WORK/threads"
  pair "$side"; off=$OFFCPU on=$ONCPU
  r=$(echo "$on / $off" | bc -l)
  echo "$r" >> "$WORK/ratios"
  printf "%5d %5s %10.2f %10.2f %8.4f\n" "$p" "$side" "$off" "$on" "$r"
  [ -z "${THREADS:-}" ] || cat "$WORK/threads"
done
echo "median ratio on/off at $N channels over $S s, side by side: $(median < "$WORK/ratios")"
