#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under CTest; then builds
# the parts whose threads share state (both capture editions, the engine, the
# converter and cleanup, the browser's scan and the player's stream, the update
# check, the scheduler, the event log, the alarm command and webhook, the status
# and metrics servers, the catalogue's worker) with
# ThreadSanitizer and runs their tests (label "tsan") once more there;
# then fuzzes every reader of stored data for a few seconds each.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true  # see build.sh
bash scripts/install-deps.sh --tests
bash scripts/build.sh
(cd "${KORD_BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)")

TSAN_DIR=${KORD_TSAN_DIR:-build-tsan}
if [ ! -f "$TSAN_DIR/build.ninja" ]; then
  cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORD_SANITIZE=thread \
    -DKORD_BUILD_UI=OFF -DKORD_BUILD_BENCH=OFF
fi
cmake --build "$TSAN_DIR" -j "$(nproc)" --target capture_device_tests capture_drivers_host_tests alsacapture_tests engine_tests \
  engine_live_tests engine_capture_tests processing_tests retention_tests planted_links_tests \
  access_tests scheduler_tests capture_shared_tests capture_system_tests browser_tests playback_tests \
  core_shared_tests alarms_tests monitor_systemd_tests monitor_tests catalogue_server_tests engine_catalogue_tests
(cd "$TSAN_DIR" &&
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest -L tsan --output-on-failure -j "$(nproc)")

# Every reader of stored data, fuzzed for a few seconds each (skipped without clang).
bash scripts/fuzz.sh "${KORD_FUZZ_SECONDS:-10}"
