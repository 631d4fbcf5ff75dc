#!/usr/bin/env bash
# Resident memory of the real programs as a player runs them: `selvaro-cli watch` (or the
# desktop program, offscreen) counting every shared replay with the game's names from a local
# cache server, measured from outside the process at start, after the first replay is served
# with game data, after every replay, and a minute later. The cache server is a plain static
# web server (python3 -m http.server) over the tree `cache export` writes for each replay's
# build from the shared game files.
#   bench/watch_memory.sh [BUILD_DIR] [watch|desktop]      (default: build, watch)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="$(realpath "${1:-build}")"
WHAT="${2:-watch}"
CLI="$BUILD/src/selvaro-cli"
SHARED="$(dirname "$PWD")/shared"
REPLAYS="$SHARED/replays"
ARCHIVE="$SHARED/gamedata/game-files-96477.tar.xz"
[ -f "$ARCHIVE" ] || { echo "shared game files not found; nothing measured"; exit 0; }
WORK="$(mktemp -d)"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rss() { awk '/^VmRSS:/ { printf "%.1f MB", $2 / 1024 }' "/proc/$1/status"; }

mkdir -p "$WORK/game" "$WORK/tree"
tar -xJf "$ARCHIVE" -C "$WORK/game"
mapfile -t FILES < <(ls "$REPLAYS"/*.StormReplay)
for f in "${FILES[@]}"; do
    b=$("$CLI" show --json "$f" 2>/dev/null | python3 -c 'import json,sys; print(json.load(sys.stdin)["build"])' || true)
    [ -n "$b" ] && [ ! -d "$WORK/tree/get/$b" ] &&
        "$CLI" cache export --data "$WORK/game" --build "$b" --out "$WORK/tree" --lang ruRU >/dev/null 2>&1 || true
done
CACHE_PORT=$(free_port)
(cd "$WORK/tree" && exec python3 -m http.server "$CACHE_PORT" --bind 127.0.0.1 >/dev/null 2>&1) &
PIDS+=($!)

HOMEDIR="$WORK/home"
TOON="$HOMEDIR/.wine/drive_c/users/player/Documents/Heroes of the Storm/Accounts/5551234/1-Hero-1-1527252"
mkdir -p "$TOON/Replays/Multiplayer" "$HOMEDIR/Documents/Selvaro"
PORT=$(free_port)
printf '[main]\nbatletag=lavakill#1316\ndepot.server=\nserver.port=%s\ncache.server=http://127.0.0.1:%s/\n' \
    "$PORT" "$CACHE_PORT" >"$HOMEDIR/Documents/Selvaro/Settings.ini"
if [ "$WHAT" = desktop ]; then
    HOME="$HOMEDIR" QT_QPA_PLATFORM=offscreen "$BUILD/src/selvaro" >"$WORK/out.txt" 2>&1 &
else
    HOME="$HOMEDIR" "$CLI" watch >"$WORK/out.txt" 2>&1 &
fi
PID=$!
PIDS+=("$PID")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/api/session.json" && break; sleep 0.2; done
echo "$WHAT: resident memory (${#FILES[@]} replays)"
echo "  at start                         $(rss "$PID")"
n=0
for f in "${FILES[@]}"; do
    n=$((n + 1))
    name="m$n.StormReplay"
    cp "$f" "$TOON/Replays/Multiplayer/$name"
    for _ in $(seq 200); do
        curl -s "http://127.0.0.1:$PORT/api/last-match.json" |
            python3 -c "import json,sys; d=json.load(sys.stdin); sys.exit(0 if d.get('file')=='$name' and d.get('game_data') else 1)" \
            2>/dev/null && break
        sleep 0.1
    done
    [ "$n" = 1 ] && echo "  after the first replay served    $(rss "$PID")"
done
sleep 2
echo "  after every replay               $(rss "$PID")"
sleep 60
echo "  60 s later                       $(rss "$PID")"
