#!/usr/bin/env bash
# Pictures of the replay viewer and the match history window with real game data: the real game files of ../shared/gamedata
# are published as the build of a shared replay by `selvaro-cli cache export`, served by a
# plain static web server, and the viewer downloads them like any build it has not cached.
# Usage: scripts/screenshots-viewer.sh [OUT_DIR]   (default build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${SELVARO_BUILD_DIR:-build}"
OUT="${1:-$BUILD_DIR/screenshots}"
SHARED="${SELVARO_SHARED_DIR:-../shared}"
REPLAY="$SHARED/replays/HanamuraSL1_89566.StormReplay"
GAME="$SHARED/gamedata/game-files-96477.tar.xz"
if [ ! -f "$REPLAY" ] || [ ! -f "$GAME" ]; then echo "screenshots-viewer: shared data not found" >&2; exit 0; fi
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
WORK="$(mktemp -d)"
trap 'kill "${SERVER_PID:-}" 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/game"
tar -xJf "$GAME" -C "$WORK/game"
"$BUILD_DIR/src/selvaro-cli" cache export --data "$WORK/game" --build 89566 --lang ruRU --lang enUS --out "$WORK/tree"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$WORK/tree" >/dev/null 2>&1 &
SERVER_PID=$!
sleep 1
BOTS="$SHARED/replays/AIBraxisHoldout1_90670.StormReplay"
BOTS_PATH=""
if [ -f "$BOTS" ]; then BOTS_PATH="$(cd "$(dirname "$BOTS")" && pwd)/$(basename "$BOTS")"; fi
# In Russian (NAME.png) and in English (NAME_en.png).
for LANGUAGE_SHOWN in ru en; do
  QT_QPA_PLATFORM=offscreen SELVARO_SCREENSHOT_DIR="$OUT" SELVARO_SCREENSHOT_REPLAY="$(cd "$(dirname "$REPLAY")" && pwd)/$(basename "$REPLAY")" \
    SELVARO_SCREENSHOT_BOTS_REPLAY="$BOTS_PATH" SELVARO_SCREENSHOT_LANG="$LANGUAGE_SHOWN" \
    SELVARO_SCREENSHOT_CACHE_SERVER="http://127.0.0.1:$PORT/" "$BUILD_DIR/tests/test_ui" ReplayInfoScreenshot
done
# The match history window: the shared replays and a made-up season of the published build.
for LANGUAGE_SHOWN in ru en; do
  QT_QPA_PLATFORM=offscreen SELVARO_SCREENSHOT_DIR="$OUT" SELVARO_SCREENSHOT_BUILD=89566 SELVARO_SCREENSHOT_LANG="$LANGUAGE_SHOWN" \
    SELVARO_SCREENSHOT_CACHE_SERVER="http://127.0.0.1:$PORT/" "$BUILD_DIR/tests/test_ui" HistoryScreenshot
done
echo "screenshots-viewer: pictures in $OUT"
