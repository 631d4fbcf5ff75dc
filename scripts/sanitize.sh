#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer into build-asan/ and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
SELVARO_BUILD_DIR=build-asan SELVARO_BUILD_TYPE=Debug ./scripts/build.sh -DSELVARO_SANITIZE=ON -DSELVARO_BUILD_BENCH=OFF -DSELVARO_BUILD_GUI=OFF
cd build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --parallel "$(nproc)" "$@"
