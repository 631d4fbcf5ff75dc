#!/usr/bin/env bash
# Renders every window of the desktop program, filled with a few sample events, into
# build/screenshots/*.png (or $SELVARO_BUILD_DIR/screenshots). Needs no display: the windows
# are drawn on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${SELVARO_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${SELVARO_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$BUILD_DIR" --target ui_screenshots --parallel "${SELVARO_JOBS:-2}"
OUT="$BUILD_DIR/screenshots"
mkdir -p "$OUT"
# Every window in Russian (NAME.png) and in English (NAME_en.png).
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tests/ui_screenshots" "$OUT" ru
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tests/ui_screenshots" "$OUT" en
