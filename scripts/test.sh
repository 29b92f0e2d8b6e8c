#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd "${KORD_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)"
# Every reader of stored data, fuzzed for a few seconds each (skipped without clang).
cd - >/dev/null
bash scripts/fuzz.sh "${KORD_FUZZ_SECONDS:-10}"
