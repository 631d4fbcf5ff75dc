#!/usr/bin/env bash
# Configures and builds Selvaro into build/ (or $SELVARO_BUILD_DIR): everything, or only the
# targets named in $SELVARO_TARGETS (e.g. "programs": the two programs and the template pack).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${SELVARO_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${SELVARO_BUILD_TYPE:-RelWithDebInfo}" "$@"
fi
TARGETS=()
for t in ${SELVARO_TARGETS:-}; do TARGETS+=(--target "$t"); done
cmake --build "$BUILD_DIR" --parallel "${SELVARO_JOBS:-$(nproc)}" "${TARGETS[@]}"
