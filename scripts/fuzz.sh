#!/usr/bin/env bash
# Runs every fuzz target for a bounded time (default 10 s each) on a copy of
# its seed corpus in tests/fuzz/<target>/. The fuzz build (clang, libFuzzer,
# AddressSanitizer) lives in ./build-fuzz and is configured on first use;
# without clang and its fuzzer run-time the script says so and succeeds.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
# Exit status: non-zero when a target finds a crash; the input that caused it
# is kept in build-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-10}
shift || true
BUILD_DIR=${KORD_FUZZ_BUILD_DIR:-build-fuzz}
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(settings format descriptor queuefile registry wavheader recovery protected outbox)

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: clang with libFuzzer is not installed; skipped"
  exit 0
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORD_BUILD_FUZZ=ON -DKORD_BUILD_TESTS=OFF -DKORD_BUILD_UI=OFF -DKORD_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${TARGETS[@]/%/_fuzz}"

status=0
for t in "${TARGETS[@]}"; do
  work="$BUILD_DIR/corpus/$t"
  findings="$BUILD_DIR/findings/$t"
  mkdir -p "$work" "$findings"
  cp -n tests/fuzz/"$t"/* "$work"/ 2>/dev/null || true
  echo "fuzz: $t for ${SECONDS_EACH}s"
  if ! "$BUILD_DIR/fuzz/${t}_fuzz" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$work" 2>"$BUILD_DIR/fuzz-$t.log"; then
    echo "fuzz: $t FAILED; see $BUILD_DIR/fuzz-$t.log and $findings/"
    tail -40 "$BUILD_DIR/fuzz-$t.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$BUILD_DIR/fuzz-$t.log" | tr '\n' ' '
    echo
  fi
done
exit $status
