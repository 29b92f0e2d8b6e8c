#!/usr/bin/env bash
# Exporting a day of one channel from 1-minute files: kord-export next to
# FFmpeg's concat demuxer (`ffmpeg -f concat -i list -c copy`) joining the same
# files into one WAV, both reading the files from the page cache. Prints each
# run's wall-clock time, and the ratio of the medians (goal: at most 2).
#
#   bench/export/export_bench.sh [build-dir] [hours] [rate] [pairs]
#
# Defaults: build, 24 hours, 44100 Hz, 3 pairs. Needs twice the day's size
# (24 h at 44.1 kHz: 7.6 GB) free under $TMPDIR (default /var/tmp).
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HOURS=${2:-24}
RATE=${3:-44100}
PAIRS=${4:-3}
W=$(mktemp -d "${TMPDIR:-/var/tmp}/kordexport-XXXXXX")
trap 'rm -rf "$W"' EXIT
export XDG_DATA_HOME=$W/xdg
BASE=$XDG_DATA_HOME/Tarnwick/KORD/4.0
"$BUILD/bin/kord_export_bench_data" "$BASE" "$HOURS" "$RATE"
TO=$(date -d "2026-03-05 00:00:00 $(echo "$HOURS * 3600" | bc | cut -d. -f1) seconds" "+%Y-%m-%d %H:%M:%S")
cat "$BASE"/Recordings/*.wav > /dev/null  # both read from the page cache
secs() { /usr/bin/time -f %e -o "$W/t" "$@" > /dev/null 2>&1; cat "$W/t"; }
k=() f=()
for i in $(seq "$PAIRS"); do
  k+=("$(secs "$BUILD/bin/kord-export" --channel Bench --from "2026-03-05 00:00:00" --to "$TO" \
         --output "$W/kord.wav")")
  f+=("$(secs ffmpeg -y -loglevel error -f concat -safe 0 -i "$BASE/concat.txt" -c copy "$W/ffmpeg.wav")")
  echo "pair $i: kord-export ${k[-1]} s, ffmpeg concat ${f[-1]} s"
  rm -f "$W/kord.wav" "$W/ffmpeg.wav"
done
med() { printf "%s\n" "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
km=$(med "${k[@]}") fm=$(med "${f[@]}")
echo "$HOURS h at $RATE Hz from 1-minute files: kord-export $km s, ffmpeg concat $fm s, ratio $(echo "scale=2; $km / $fm" | bc)"
