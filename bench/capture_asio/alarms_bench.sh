#!/usr/bin/env bash
# What the alarms and the status cost: kordasio records N mono channels at
# 48000 Hz from a private JACK server (dummy backend, every input fed a
# counting ramp) for SECONDS, once with every alarm off and no metrics
# endpoint, once with every alarm on at its default and the metrics endpoint
# scraped once a second as a monitoring system would: by a private
# Prometheus server (Debian's, installed or unpacked into .tools/ by
# install-deps.sh --tests), which keeps its connection, else by curl
# (`--status`, for people, is asked once at the end to see that it
# answers), in PAIRS
# back-to-back pairs. Prints each run's CPU seconds while it records (from
# 5 s after the inputs are fed to the stop, so start-up and shutdown, the
# same in both, do not blur the figure) and the median ratio of "on" to
# "off"; the goal is at most 1.02.
#
#   [PAIRS=3] [SCRAPE=0] bench/capture_asio/alarms_bench.sh [build-dir] [seconds] [N]
#
# SCRAPE=0 leaves the endpoint on but unasked, to tell its cost from the
# alarms'; INTERVAL=0.05 scrapes 20 times a second, to tell one scrape's cost.
#
# Defaults: build, 60 s, 256 channels.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
S=${2:-60}
N=${3:-256}
PAIRS=${PAIRS:-3}
BIN=$BUILD/bin
SHIPPED=$BUILD/lib/kord/drivers.d/jack.driver
for f in "$BIN/kordasio" "$BIN/kord_jacktone" "$BIN/kord_mksettings" "$SHIPPED"; do
  [ -e "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed to scrape the metrics" >&2; exit 1; }
WORK=$(mktemp -d /tmp/kordalarms-XXXXXX)
. "$(dirname "$0")/jack.sh"
SCRAPER=""
cleanup() {
  [ -n "$SCRAPER" ] && kill "$SCRAPER" 2>/dev/null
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

run() {  # off|on -> prints CPU seconds
  local mode=$1 R=$WORK/$1
  rm -rf "$R"; mkdir -p "$R/registry" "$R/config"
  export XDG_DATA_HOME=$R XDG_CONFIG_HOME=$R/config KORD_DRIVER_REGISTRY=$R/registry
  if [ "$mode" = on ]; then "$BIN/kord_mksettings" --alarms "127.0.0.1:$PORT" "$N" "$R/rec"
  else "$BIN/kord_mksettings" --alarms off "$N" "$R/rec"; fi
  start_jack "$N"
  cp "$SHIPPED" "$R/registry/jack.driver"
  "$BIN/kordasio" --headless > "$R/kord.out" 2>&1 &
  local TPID=$!
  until grep -qs "KORD System Activated." "$R/kord.out"; do sleep 0.01; done
  wait_port "kord:in_$N"
  local args=(); for i in $(seq "$N"); do args+=("ramp=kord:in_$i"); done
  "$BIN/kord_jacktone" --replace tone "${args[@]}" > /dev/null 2>&1 &
  local TONE=$!
  if [ "$mode" = on ] && [ "${SCRAPE:-1}" = 1 ] && [ -n "$PROM" ] && [ -z "${INTERVAL:-}" ]; then
    mkdir -p "$R/prom"
    printf 'global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: kord\n    static_configs:\n      - targets: ["127.0.0.1:%s"]\n' \
      "$PORT" > "$R/prom/prometheus.yml"
    "$PROM" --config.file="$R/prom/prometheus.yml" --storage.tsdb.path="$R/prom/data" \
      --web.listen-address="127.0.0.1:$WEBPORT" > "$R/prom/log" 2>&1 &
    SCRAPER=$!
  elif [ "$mode" = on ] && [ "${SCRAPE:-1}" = 1 ]; then
    ( while sleep "${INTERVAL:-1}"; do
        curl -fsS "http://127.0.0.1:$PORT/metrics" > "$R/scrape.txt" 2>> "$R/scrape.err" &&
          mv "$R/scrape.txt" "$R/metrics.txt"
      done ) &
    SCRAPER=$!
  fi
  sleep 5
  local c0; c0=$(cpu_of "$TPID")
  sleep "$S"
  local c1; c1=$(cpu_of "$TPID")
  if [ "$mode" = on ]; then
    "$BIN/kordasio" --status > "$R/status.json" ||
      { echo "--status did not answer" >&2; exit 1; }
  fi
  if [ "$mode" = on ] && [ "${SCRAPE:-1}" = 1 ]; then
    kill -0 "$SCRAPER" 2>/dev/null || { echo "the scraper ended early:" >&2; cat "$R/prom/log" >&2; exit 1; }
    curl -fsS "http://127.0.0.1:$PORT/metrics" > "$R/metrics.txt" 2>> "$R/scrape.err" || true
    grep -q '^kord_channel_recording{channel="Channel0"} 1' "$R/metrics.txt" ||
      { echo "the metrics did not say Channel0 records:" >&2; head -c 2000 "$R/metrics.txt" "$R/scrape.err" >&2; exit 1; }
  fi
  if [ -n "$SCRAPER" ]; then kill "$SCRAPER"; wait "$SCRAPER" 2>/dev/null || true; SCRAPER=""; fi
  kill -TERM "$TPID" || true
  wait "$TPID" || true
  kill "$TONE"; wait "$TONE" 2>/dev/null || true
  stop_jack
  grep -E "^.*Alarm" "$R/kord.out" >&2 || true
  echo "($c1 - $c0) / $(getconf CLK_TCK)" | bc -l
}

cpu_of() {  # the process's user + system clock ticks so far
  awk '{print $14 + $15}' "/proc/$1/stat"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
: > "$WORK/ratios"
printf "%5s %10s %10s %8s\n" pair "off cpu s" "on cpu s" ratio
# Alternating which goes first keeps a drift of the machine out of the ratio.
for p in $(seq "$PAIRS"); do
  if [ $((p % 2)) = 1 ]; then off=$(run off); on=$(run on); else on=$(run on); off=$(run off); fi
  r=$(echo "$on / $off" | bc -l)
  echo "$r" >> "$WORK/ratios"
  printf "%5d %10.2f %10.2f %8.4f\n" "$p" "$off" "$on" "$r"
done
echo "median ratio on/off at $N channels over $S s: $(median < "$WORK/ratios")"
