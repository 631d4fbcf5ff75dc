#!/usr/bin/env bash
# Installs what is missing, builds everything (programs, tests, benchmarks), and runs every
# test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR="${SELVARO_BUILD_DIR:-build}"
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "${SELVARO_JOBS:-$(nproc)}" "$@"
