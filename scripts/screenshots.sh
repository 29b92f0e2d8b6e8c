#!/usr/bin/env bash
# Renders screenshots of the main window into docs/: the recorder runs on a
# private X server (Xvfb) and records from the signal card, a virtual card whose
# inputs play tones or silence, so no sound hardware is needed.
#
#   bash scripts/screenshots.sh      (after scripts/build.sh; KORD_BUILD_DIR picks the build)
#
# Shots: main-idle.png, main-recording.png and main-listening.png (four
# channels, idle / armed and recording / waiting for voice), main-waiting.png
# (two of the four waiting for cards that are not there), main-1.png and
# main-16.png and main-256.png (one, sixteen and 256 channels); scheduler.png and
# addschedule.png (the scheduler window and the schedule editor, rendered by their
# window test); browser.png and progress.png (the recordings browser listing
# recordings with one playing into a private PulseAudio server, and its progress
# window with its Cancel button, rendered by the browser's window test);
# settings-general.png, settings-channels.png, settings-recording.png,
# settings-alarms.png, settings-about.png, channel-properties.png,
# mp3options-cbr.png, mp3options-vbr.png, mp3options-abr.png, format-list.png
# and naming-rules.png (the settings dialogs, rendered by theirs), and
# main-alarm.png (the main window with two panels showing an alarm, rendered
# by the same test).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${KORD_BUILD_DIR:-build}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
BIN=$BUILD/bin/kordasio
SIGNAL=$BUILD/lib/kord/libkord_asio_signal.so
OUT=$ROOT/docs
for f in "$BIN" "$SIGNAL"; do
  [ -e "$f" ] || { echo "screenshots: $f is missing; run scripts/build.sh first" >&2; exit 1; }
done
for tool in Xvfb ffmpeg xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing; run scripts/install-deps.sh --tests" >&2; exit 1; }
done

WORK=$(mktemp -d)
XVFB_PID=
# Every recorder started here, so that none outlives the script, whatever stops it.
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# A display number nobody uses.
NUM=${KORD_SHOT_DISPLAY:-}
if [ -z "$NUM" ]; then
  for n in $(seq 140 199); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { NUM=$n; break; }
  done
fi
Xvfb ":$NUM" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$NUM" ] && break; sleep 0.1; done
export DISPLAY=":$NUM"

# The signal card alone, with one source per input ("sine:Hz:amplitude" or "silence").
write_driver() { # folder, sources...
  local dir=$1; shift
  mkdir -p "$dir"
  {
    echo "name        = KORD Signal"
    echo "description = KORD Signal Generator"
    echo "interface   = 2"
    echo "library     = $SIGNAL"
    echo "inputs      = $#"
    echo "rate        = 48000"
    echo "buffersize  = 512"
    echo "sampletype  = Int32LSB"
    local i=1
    for s in "$@"; do echo "input.$i = $s"; i=$((i + 1)); done
  } >"$dir/signal.driver"
}

# Settings with one row per "name|mode|voxlevel[|card]" (mode 1 manual, 0 voice
# activation; a card name the signal card does not have makes the row wait for it).
write_settings() { # base, columns, autostart, rows...
  local base=$1 columns=$2 autostart=$3; shift 3
  local rec=$base/Recordings
  {
    cat <<XML
<?xml version="1.0" encoding="UTF-8"?>
<KORD Version="4">
  <Password Key="" Settings="0" Exit="0" Browser="0" />
  <Output Path="$rec" />
  <Autonames Mask="%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%" />
  <AGC Enabled="0" />
  <Window Status="1" Toolbar="1" Stayontop="0" Columns="$columns" />
  <MP3 Bitrate="5" AvgBitrate="5" Mode="0" VBRMax="0" VBRQuality="5" CRC="1" />
  <Recording SamplingRate="5" Codec="0" Autostart="$autostart" SplitInterval="4" TimeAlign="0" Overlap="0" />
  <Playback Card="0" Volume="-3000" />
  <Cleanup Days="100" />
  <Display Width="230" Height="100" />
  <Channels Number="$#">
XML
    local i=0 row name mode vox card
    for row in "$@"; do
      IFS='|' read -r name mode vox card <<<"$row"
      cat <<XML
    <Channel Name="$name">
      <Card Value="0"${card:+ Name=\"$card\"} />
      <Volume Value="32768" />
      <Folder Value="$rec" />
      <Mode Value="$mode" />
      <VOXLevel Value="$vox" />
      <VOXTime Value="2" />
      <DelIfSmaller Value="1" />
      <Chnum Value="$i" />
      <Stereo Value="false" />
    </Channel>
XML
      i=$((i + 1))
    done
    echo "  </Channels>"
    echo "  <Cards>"
    for _ in $(seq 256); do echo '    <Card MixerLine="0" />'; done
    echo "  </Cards>"
    echo "</KORD>"
  } >"$base/config.xml"
}

# The defaults of a first start give the stored output format ("format.dat").
FORMAT=
make_format() {
  local home=$WORK/defaults
  mkdir -p "$home/data" "$home/config"
  write_driver "$home/drivers" "silence"
  XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config KORD_DRIVER_REGISTRY=$home/drivers \
    "$BIN" --headless >"$home/run.log" 2>&1 &
  local pid=$!
  PIDS+=("$pid")
  sleep 1
  kill -TERM "$pid"
  wait "$pid" || true
  FORMAT=$home/data/Tarnwick/KORD/4.0/format.dat
  [ -s "$FORMAT" ] || { echo "screenshots: the recorder did not save its settings" >&2; cat "$home/run.log" >&2; exit 1; }
}

# shot NAME COLUMNS AUTOSTART "name|mode|voxlevel|source[|card]"...
shot() {
  local name=$1 columns=$2 autostart=$3; shift 3
  local home=$WORK/$name base rows=() sources=() spec n m v s c
  base=$home/data/Tarnwick/KORD/4.0
  mkdir -p "$base" "$home/config"
  for spec in "$@"; do
    IFS='|' read -r n m v s c <<<"$spec"
    rows+=("$n|$m|$v|$c")
    sources+=("$s")
  done
  write_driver "$home/drivers" "${sources[@]}"
  write_settings "$base" "$columns" "$autostart" "${rows[@]}"
  cp "$FORMAT" "$base/format.dat"
  XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config KORD_DRIVER_REGISTRY=$home/drivers \
    "$BIN" >"$home/run.log" 2>&1 &
  local pid=$! geometry=
  PIDS+=("$pid")
  for _ in $(seq 100); do
    geometry=$(xwininfo -root -tree 2>/dev/null | awk '/"Tarnwick KORD/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { print $i; exit } }')
    [ -n "$geometry" ] && break
    sleep 0.1
  done
  [ -n "$geometry" ] || { echo "screenshots: no window for $name" >&2; cat "$home/run.log" >&2; exit 1; }
  sleep 2  # the meters settle and the status lines follow the channels
  local size=${geometry%%+*} pos=${geometry#*+}
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "$size" -i "$DISPLAY+${pos/+/,}" -frames:v 1 "$OUT/$name.png"
  kill -TERM "$pid"
  wait "$pid" || true
  echo "screenshots: $OUT/$name.png ($size)"
}

mkdir -p "$OUT"
make_format
shot main-idle 2 0 \
  "Studio A|1|5|sine:220:0.7" "Studio B|1|5|sine:330:0.4" "Lobby|0|20|sine:440:0.45" "Hotline|0|20|silence"
shot main-recording 2 1 \
  "Studio A|1|5|sine:220:0.7" "Studio B|1|5|sine:330:0.4" "Lobby|0|20|sine:440:0.45" "Hotline|0|20|silence"
shot main-listening 2 1 \
  "Studio A|0|30|sine:220:0.2" "Studio B|0|30|sine:330:0.1" "Lobby|0|30|sine:440:0.05" "Hotline|0|30|silence"
# Two channels whose cards are not here: they keep their panels and say why.
shot main-waiting 2 1 \
  "Studio A|1|5|sine:220:0.7" "Studio B|1|5|silence|KORD JACK" "Lobby|0|20|sine:440:0.45" \
  "Hotline|1|5|silence|USB Phone"
shot main-1 1 0 "Channel0|1|5|sine:220:0.5"
rows=()
for i in $(seq 16); do
  case $((i % 4)) in
    1) rows+=("Line $i|1|5|sine:$((100 + 37 * i)):0.$((i % 9 + 1))") ;;
    2) rows+=("Line $i|0|25|sine:$((100 + 37 * i)):0.6") ;;
    3) rows+=("Line $i|0|40|sine:$((100 + 37 * i)):0.15") ;;
    0) rows+=("Line $i|1|5|silence") ;;
  esac
done
shot main-16 4 1 "${rows[@]}"
rows=()
for i in $(seq 256); do
  case $((i % 3)) in
    1) rows+=("Line $i|1|5|sine:$((100 + 7 * i)):0.$((i % 9 + 1))") ;;
    2) rows+=("Line $i|0|25|sine:$((100 + 7 * i)):0.5") ;;
    0) rows+=("Line $i|1|5|silence") ;;
  esac
done
# More panels than the screen holds: the window stays on the screen and scrolls.
shot main-256 4 1 "${rows[@]}"

# The scheduler window and the schedule editor: their window test renders them
# on the offscreen platform with four schedules.
[ -x "$BUILD/bin/ui_tests" ] || { echo "screenshots: $BUILD/bin/ui_tests is missing" >&2; exit 1; }
KORD_SHOT_DIR=$OUT QT_QPA_PLATFORM=offscreen "$BUILD/bin/ui_tests" \
  --gtest_filter=SchedulerWindowTest.Screenshots >"$WORK/shots.log" 2>&1 ||
  { cat "$WORK/shots.log" >&2; exit 1; }
echo "screenshots: $OUT/scheduler.png, $OUT/addschedule.png"

# The recordings browser, one recording playing, and its progress window: the
# browser's window test renders them with its own data folder and PulseAudio server.
[ -x "$BUILD/bin/browser_ui_tests" ] || { echo "screenshots: $BUILD/bin/browser_ui_tests is missing" >&2; exit 1; }
KORD_SHOT_DIR=$OUT QT_QPA_PLATFORM=offscreen "$BUILD/bin/browser_ui_tests" \
  --gtest_filter=BrowserPlayer.Screenshots >"$WORK/browsershots.log" 2>&1 ||
  { cat "$WORK/browsershots.log" >&2; exit 1; }
grep -q "1 test.*PASSED\|PASSED.*1 test" "$WORK/browsershots.log" ||
  { echo "screenshots: the browser shots did not run" >&2; cat "$WORK/browsershots.log" >&2; exit 1; }
echo "screenshots: $OUT/browser.png, $OUT/progress.png"

# The settings dialog's pages and the dialogs it opens, and the main window
# with alarms on two panels, rendered by their window test on the offscreen
# platform with four channels.
KORD_SHOT_DIR=$OUT QT_QPA_PLATFORM=offscreen "$BUILD/bin/ui_tests" \
  --gtest_filter=SettingsTest.Screenshots >"$WORK/settings-shots.log" 2>&1 ||
  { cat "$WORK/settings-shots.log" >&2; exit 1; }
echo "screenshots: $OUT/settings-*.png, channel-properties.png, mp3options-*.png, format-list.png, naming-rules.png, main-alarm.png"
