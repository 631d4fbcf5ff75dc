#!/usr/bin/env bash
# Pictures of the match pages (scoreboard, lobby, session strip) with real game data, in Russian
# and in English, at two browser-source sizes each: the real game files of ../shared/gamedata are
# published by `selvaro-cli cache export` as the builds of a few shared replays and served by a
# plain static web server; `selvaro-cli watch` counts the replays, reads a lobby file and serves
# the pages, which headless Chromium renders over a busy, gameplay-like background.
# Usage: scripts/screenshots-stream.sh [OUT_DIR]   (default build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${SELVARO_BUILD_DIR:-build}"
OUT="${1:-$BUILD_DIR/screenshots}"
SHARED="${SELVARO_SHARED_DIR:-../shared}"
CLI="$BUILD_DIR/src/selvaro-cli"
GAME="$SHARED/gamedata/game-files-96477.tar.xz"
LOBBY="$SHARED/replays/lobby/replay.server.StormLeague1_89566.battlelobby"
BROWSER="$(command -v chromium || command -v chromium-browser || true)"
if [ ! -f "$GAME" ] || [ ! -f "$LOBBY" ]; then echo "screenshots-stream: shared data not found" >&2; exit 0; fi
if [ -z "$BROWSER" ]; then echo "screenshots-stream: Chromium is not installed" >&2; exit 0; fi
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# mumz0rsf#1442 played HanamuraSL1 (the lobby file is of that match); lavakill#1316 played the
# others (AIBraxisHoldout1 against the computer).
declare -A BUILDS=([HanamuraSL1_89566]=89566 [HanamuraTemple1_75132]=75132 [LostCavernNonSingleUnit1_76517]=76517
                   [VolskayaFoundry1_77548]=77548 [AIBraxisHoldout1_90670]=90670)
mkdir -p "$WORK/game"
tar -xJf "$GAME" -C "$WORK/game"
for b in "${BUILDS[@]}"; do
  "$CLI" cache export --data "$WORK/game" --build "$b" --lang ruRU --lang enUS --out "$WORK/tree" >/dev/null
done
rm -rf "$WORK/game"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
DATA_PORT=$(free_port)
python3 -m http.server "$DATA_PORT" --bind 127.0.0.1 --directory "$WORK/tree" >/dev/null 2>&1 &
PIDS+=($!)

# The browser takes its picture when the stage has loaded; a picture on the stage that arrives
# only after a few seconds gives the page in the frame time to fetch and draw its objects.
SLOW_PORT=$(free_port)
python3 - "$SLOW_PORT" >/dev/null 2>&1 <<'PY' &
import http.server, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep(3)
        self.send_response(204)
        self.end_headers()
    def log_message(self, *a):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Slow).serve_forever()
PY
PIDS+=($!)

FLAGS=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$WORK/profile")
shot() {  # base address, site, picture name, width, height
  local W=$(( $4 + 80 )) H=$(( $5 + 80 ))
  cat > "$WORK/stage.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { margin: 0; width: ${W}px; height: ${H}px; overflow: hidden;
  background: radial-gradient(circle at 20% 30%, #e8d27a 0, #7a5 18%, transparent 30%),
    radial-gradient(circle at 75% 60%, #f4f4f4 0, #8ab 12%, transparent 28%),
    repeating-linear-gradient(35deg, #3c6 0 14px, #274 14px 40px, #b93 40px 52px, #d8d8c8 52px 60px); }
iframe { position: absolute; left: 40px; top: 40px; width: $4px; height: $5px; border: 0; background: transparent; }
</style></head><body><iframe src="$1$2/"></iframe><img src="http://127.0.0.1:$SLOW_PORT/wait" alt=""></body></html>
HTML
  rm -f "$OUT/$3.png"
  # Real time, not a virtual time budget: the pages keep an event stream open, which would
  # hold virtual time still.
  timeout 90 "$BROWSER" "${FLAGS[@]}" --window-size=$W,$H --run-all-compositor-stages-before-draw \
    --timeout=5000 --screenshot="$OUT/$3.png" "file://$WORK/stage.html" >/dev/null 2>&1 || true
  [ -s "$OUT/$3.png" ] || { echo "screenshots-stream: no picture $3" >&2; exit 1; }
}
wait_for() {  # address, python condition on the JSON object j
  for _ in $(seq 1 300); do
    if curl -sf -m 5 "$1" 2>/dev/null | python3 -c "import json,sys; j=json.load(sys.stdin); sys.exit(0 if ($2) else 1)" 2>/dev/null; then
      return 0
    fi
    sleep 0.2
  done
  echo "screenshots-stream: timed out waiting for $1" >&2
  exit 1
}

# One run of the program: LANG (ru, en), battle tag, replays; pages served at BASE.
run() {
  local lang="$1" tag="$2" name="$3"; shift 3
  local dir="$WORK/$name-$lang" port
  port=$(free_port)
  mkdir -p "$dir/Accounts" "$dir/tmp"
  "$CLI" update --settings "$dir/Selvaro" >/dev/null
  local loc=ruRU; [ "$lang" = en ] && loc=enUS
  page() { printf '[EventOptions%s]\nevent.type=0\nevent.action=0\nevent.enabled=1\nevent.name=%s\nWeb.IsSimple=0\nWeb.name=/%s\nTemplate.Name=%s\n' "$1" "$2" "$2" "$3"; }
  {
    printf '[main]\nbatletag=%s\nserver.port=%s\ncache.server=http://127.0.0.1:%s/\nInGameLoc=%s\nui.language=%s\nevents.count=3\n' \
      "$tag" "$port" "$DATA_PORT" "$loc" "$lang"
    page 1 scoreboard selvaro-scoreboard
    page 2 lobby selvaro-lobby
    page 3 strip selvaro-session-strip
  } > "$dir/Selvaro/Settings.ini"
  # The match history knows the replays, so that the lobby says who was met before.
  "$CLI" history add "${@/#/$SHARED/replays/}" --settings "$dir/Selvaro" --offline >/dev/null 2>&1 || true
  TMPDIR="$dir/tmp" "$CLI" watch --accounts "$dir/Accounts" --settings "$dir/Selvaro" > "$dir/out.txt" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do grep -q "Ctrl-C" "$dir/out.txt" 2>/dev/null && break; sleep 0.1; done
  BASE="http://127.0.0.1:$port"
  LOBBYFILE="$(sed -n 's/^  lobby file: //p' "$dir/out.txt" | head -1)"
  RUNDIR="$dir"
}

for lang in ru en; do
  # The loading match, then its replay.
  run "$lang" "mumz0rsf#1442" first HanamuraSL1_89566.StormReplay
  mkdir -p "$(dirname "$LOBBYFILE")"
  cp "$LOBBY" "$LOBBYFILE"
  wait_for "$BASE/api/lobby.json" 'j["state"] == "loading"'
  shot "$BASE" /lobby "stream_lobby_${lang}" 1280 720
  shot "$BASE" /lobby "stream_lobby_small_${lang}" 640 360
  kill "${PIDS[-1]}"; wait "${PIDS[-1]}" 2>/dev/null || true
  # The match's replay, counted by a program whose history does not hold it yet (a replay the
  # history holds counts as counted before).
  run "$lang" "mumz0rsf#1442" second
  cp "$SHARED/replays/HanamuraSL1_89566.StormReplay" "$RUNDIR/Accounts/a.StormReplay"
  wait_for "$BASE/api/last-match.json" 'j["game_data"] and j["file"] == "a.StormReplay"'
  shot "$BASE" /scoreboard "stream_scoreboard_${lang}" 1280 720
  shot "$BASE" /scoreboard "stream_scoreboard_small_${lang}" 640 360
  kill "${PIDS[-1]}"; wait "${PIDS[-1]}" 2>/dev/null || true

  # A match against the computer: lavakill#1316 and nine computer players.
  run "$lang" "lavakill#1316" bots
  cp "$SHARED/replays/AIBraxisHoldout1_90670.StormReplay" "$RUNDIR/Accounts/ai.StormReplay"
  wait_for "$BASE/api/last-match.json" 'j["game_data"] and j["file"] == "ai.StormReplay"'
  shot "$BASE" /scoreboard "stream_scoreboard_bots_${lang}" 1280 720
  kill "${PIDS[-1]}"; wait "${PIDS[-1]}" 2>/dev/null || true

  # A session of three matches of one player.
  run "$lang" "lavakill#1316" session
  n=0
  for r in HanamuraTemple1_75132 LostCavernNonSingleUnit1_76517 VolskayaFoundry1_77548; do
    n=$((n + 1))
    cp "$SHARED/replays/$r.StormReplay" "$RUNDIR/Accounts/s$n.StormReplay"
    wait_for "$BASE/api/last-match.json" "j[\"game_data\"] and j[\"file\"] == \"s$n.StormReplay\""
  done
  wait_for "$BASE/api/session.json" 'len(j["matches"]) == 3'
  shot "$BASE" /strip "stream_session_strip_${lang}" 900 120
  shot "$BASE" /strip "stream_session_strip_small_${lang}" 450 60
  shot "$BASE" /scoreboard "stream_scoreboard_session_${lang}" 1280 720
  kill "${PIDS[-1]}"; wait "${PIDS[-1]}" 2>/dev/null || true
done
echo "screenshots-stream: pictures in $OUT"
