#!/usr/bin/env bash
# Installs what is missing, builds the two programs (not the tests and benchmarks: test.sh
# builds those), and runs Selvaro: the desktop app when a display exists, otherwise headless
# watching and serving. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
SELVARO_TARGETS=programs ./scripts/build.sh
BUILD_DIR="${SELVARO_BUILD_DIR:-build}"
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x "$BUILD_DIR/src/selvaro" ]; then
  exec "$BUILD_DIR/src/selvaro" "$@"
fi
if [ $# -gt 0 ]; then
  exec "$BUILD_DIR/src/selvaro-cli" "$@"
fi
if "$BUILD_DIR/src/selvaro-cli" watch --help >/dev/null 2>&1; then
  exec "$BUILD_DIR/src/selvaro-cli" watch
fi
exec "$BUILD_DIR/src/selvaro-cli" --help
