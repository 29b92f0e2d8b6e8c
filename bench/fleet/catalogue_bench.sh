#!/usr/bin/env bash
# What reporting to the fleet catalogue costs a recorder, and how far behind
# it falls: two kordasio recorders record N mono channels in 1-minute files
# at the same time on one private JACK server (as alarms_bench.sh runs them),
# one reporting to a private PostgreSQL server, one not. Each pair swaps which
# one reports, so the place in JACK's graph cancels out. Prints each pair's
# CPU seconds of both while they record (from 5 s after the inputs are fed to
# the stop), the ratio (goal: at most 1.02), and the lag of the catalogue: for
# every recording that finished, how long after its last frame its finished
# row was in the database (goal: under 5 s).
#
#   [PAIRS=2] bench/fleet/catalogue_bench.sh [build-dir] [seconds] [N]
#
# Defaults: build, 130 s (two minute boundaries), 256 channels.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
S=${2:-130}
N=${3:-256}
PAIRS=${PAIRS:-2}
BIN=$BUILD/bin
SHIPPED=$BUILD/lib/kord/drivers.d/jack.driver
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
for f in "$BIN/kordasio" "$BIN/kord_jacktone" "$BIN/kord_mksettings" "$SHIPPED" "$PGBIN/initdb"; do
  [ -e "$f" ] || { echo "missing $f: build first (and install-deps.sh --tests)" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/kordcatalogue-XXXXXX)
chmod 755 "$WORK"
. "$(dirname "$0")/../capture_drivers/jack.sh"
PIDS=()
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null || true
  stop_jack
  [ -d "$WORK/pg/data" ] && as_pg "$PGBIN/pg_ctl" -D "$WORK/pg/data" -m fast -w stop > /dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# The catalogue's server: private, on a Unix socket in the work folder only.
mkdir -p "$WORK/pg"
[ "$(id -u)" = 0 ] && chown nobody "$WORK/pg"
as_pg "$PGBIN/initdb" -D "$WORK/pg/data" -A trust -U kord > "$WORK/pg/initdb.log"
as_pg "$PGBIN/pg_ctl" -D "$WORK/pg/data" -l "$WORK/pg/log" -w \
  -o "-c listen_addresses='' -k $WORK/pg -c fsync=on" start > /dev/null
CONN="host=$WORK/pg dbname=postgres user=kord"
sql() { psql -X -q -t -A "$CONN" -c "$1"; }

cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }

start_recorder() {  # A|B off|on
  local who=$1 mode=$2 R=$WORK/$1 extra=()
  rm -rf "$R"; mkdir -p "$R/registry" "$R/config"
  [ "$mode" = on ] && extra=(--catalogue "$CONN")
  XDG_CONFIG_HOME=$R/config XDG_DATA_HOME=$R "$BIN/kord_mksettings" --alarms off --minute "${extra[@]}" "$N" "$R/rec"
  { cat "$SHIPPED"; echo "client      = kord$who"; } > "$R/registry/jack.driver"
  XDG_DATA_HOME=$R XDG_CONFIG_HOME=$R/config KORD_DRIVER_REGISTRY=$R/registry \
    "$BIN/kordasio" --headless > "$R/kord.out" 2>&1 &
  LASTPID=$!
}

feed() {
  local args=(); for i in $(seq "$N"); do args+=("ramp=kord$1:in_$i"); done
  "$BIN/kord_jacktone" --replace "tone$1" "${args[@]}" > /dev/null 2>&1 &
  LASTPID=$!
}

pair() {  # A|B: the side that reports; sets OFFCPU ONCPU LAG ROWS
  local onside=$1 modeA=off modeB=off
  [ "$onside" = A ] && modeA=on || modeB=on
  sql "DROP TABLE IF EXISTS kord_recordings; DROP TABLE IF EXISTS kord_schema;" > /dev/null 2>&1 || true
  start_jack "$N"
  local KA KB TA TB
  start_recorder A "$modeA"; KA=$LASTPID; PIDS+=("$KA")
  start_recorder B "$modeB"; KB=$LASTPID; PIDS+=("$KB")
  for who in A B; do
    until grep -qs "KORD System Activated." "$WORK/$who/kord.out"; do
      kill -0 "$KA" "$KB" 2>/dev/null || { echo "a recorder ended at start-up:" >&2; cat "$WORK"/*/kord.out >&2; exit 1; }
      sleep 0.01
    done
    wait_port "kord$who:in_$N"
  done
  feed A; TA=$LASTPID; feed B; TB=$LASTPID; PIDS+=("$TA" "$TB")
  sleep 5
  local a0 b0 a1 b1
  a0=$(cpu_of "$KA"); b0=$(cpu_of "$KB")
  sleep "$S"
  a1=$(cpu_of "$KA"); b1=$(cpu_of "$KB")
  # The lag of every recording that finished while both recorded.
  read -r ROWS LAG < <(sql "SELECT count(*), coalesce(round(max(extract(epoch FROM updated - started)
                              - frames::float8 / sample_rate)::numeric, 2), -1)
                            FROM kord_recordings WHERE status <> 'recording'" | tr '|' ' ')
  kill -TERM "$KA" "$KB" || true
  wait "$KA" "$KB" || true
  kill "$TA" "$TB"; wait "$TA" "$TB" 2>/dev/null || true
  PIDS=()
  stop_jack
  grep -hE "Catalogue|lost|not recording" "$WORK/A/kord.out" "$WORK/B/kord.out" >&2 || true
  local ta tb
  ta=$(echo "($a1 - $a0) / $(getconf CLK_TCK)" | bc -l)
  tb=$(echo "($b1 - $b0) / $(getconf CLK_TCK)" | bc -l)
  if [ "$onside" = A ]; then OFFCPU=$tb ONCPU=$ta; else OFFCPU=$ta ONCPU=$tb; fi
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
: > "$WORK/ratios"
printf "%5s %8s %10s %10s %8s %9s %8s\n" pair "reports" "off cpu s" "on cpu s" ratio "finished" "lag s"
for p in $(seq "$PAIRS"); do
  side=A; [ $((p % 2)) = 1 ] || side=B
  pair "$side"
  r=$(echo "$ONCPU / $OFFCPU" | bc -l)
  echo "$r" >> "$WORK/ratios"
  printf "%5d %8s %10.2f %10.2f %8.4f %9s %8s\n" "$p" "$side" "$OFFCPU" "$ONCPU" "$r" "$ROWS" "$LAG"
done
echo "median ratio reporting/not at $N channels over $S s, side by side: $(median < "$WORK/ratios")"
