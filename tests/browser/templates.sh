#!/usr/bin/env bash
# Renders every page template of the default pack in headless Chromium: each page through a
# running selvaro-cli, checked for its expanded counters, and all of them over a busy,
# gameplay-like background at several sizes (they must stay readable and scale with the
# browser source). Keeps the screenshots as test artifacts.
# Usage: templates.sh SELVARO_CLI TEMPLATE_PACK ARTIFACT_DIR [SHARED_DIR]
set -euo pipefail
CLI="$1"
PACK="$2"
ARTIFACTS="$3"
SHARED="${4:-}"
BROWSER="$(command -v chromium || command -v chromium-browser || true)"
if [ -z "$BROWSER" ]; then echo "SKIP: Chromium is not installed"; exit 77; fi
if [ ! -f "$PACK" ]; then echo "SKIP: no template pack was built"; exit 77; fi
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/Accounts" "$WORK/Selvaro" "$ARTIFACTS"
REPLAY="$SHARED/replays/HanamuraTemple2_67679.StormReplay"
TAG="Player#1234"
if [ -f "$REPLAY" ]; then
  # The battle tag of the replay's first player, so that the session counts the game.
  TAG="$("$CLI" stats "$REPLAY" --json | python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["Players"][0]["BatleTag"]["BattleTag"])' 2>/dev/null || echo "Player#1234")"
fi
# The default templates arrive as on a first run (no update server is set: the pack built
# with the program), before the pages that use them are configured.
"$CLI" update --settings "$WORK/Selvaro" > "$WORK/first.txt" 2>&1 || { cat "$WORK/first.txt"; exit 1; }
grep -q "Page templates installed" "$WORK/first.txt" || { echo "FAIL: no templates installed"; cat "$WORK/first.txt"; exit 1; }
page() {  # section number, name, site, template
  cat <<INI
[EventOptions$1]
event.type=0
event.action=0
event.enabled=1
event.name=$2
Web.IsSimple=0
Web.name=$3
Template.Name=$4
INI
}
{
  printf '[main]\nbatletag=%s\nEnableWebServer=1\nevents.count=4\n' "$TAG"
  page 1 bar /bar selvaro-bar
  page 2 card /card selvaro-card
  page 3 session /session selvaro-session
  page 4 barcur /barcur selvaro-bar
  printf '[EventOptions4.Params]\nMODE=CUR\nLABEL=Лига нексуса\nSHOWDEATHS=1\n'
} > "$WORK/Selvaro/Settings.ini"
cat > "$WORK/Selvaro/Stats.ini" <<INI
[gmQuickMatch]
Death=14
Wins=12
Loses=8
[gmUnrankedDraft]
Death=5,5
Wins=3
Loses=4
[gmNexusLeague]
Death=21
Wins=25
Loses=19
[gmBrawl]
Death=2
Wins=1
Loses=2
INI
PORT=$(( 30000 + RANDOM % 1000 ))
# Our users' locale: the templates' Russian words (the English ones follow an English locale).
LC_ALL=ru_RU.UTF-8 "$CLI" watch --accounts "$WORK/Accounts" --settings "$WORK/Selvaro" --port "$PORT" > "$WORK/out.txt" 2>&1 &
PID=$!
for _ in $(seq 1 100); do grep -q "Ctrl-C" "$WORK/out.txt" 2>/dev/null && break; sleep 0.1; done
if [ -f "$REPLAY" ]; then
  cp "$REPLAY" "$WORK/Accounts/g.StormReplay"
  for _ in $(seq 1 150); do grep -q "] counted" "$WORK/out.txt" && break; sleep 0.1; done
fi
BASE="http://127.0.0.1:$PORT"
FLAGS=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$WORK/profile")
fail() { echo "FAIL: $*"; cat "$WORK/out.txt"; exit 1; }
dom() { timeout 60 "$BROWSER" "${FLAGS[@]}" --virtual-time-budget=2000 --dump-dom "$BASE$1/?noauto" 2>/dev/null; }

BAR="$(dom /bar)"
grep -q 'Победы</span> <span class="n">4[01]</span>' <<<"$BAR" || fail "bar: total wins not shown: $BAR"
grep -q 'data-rate="1"' <<<"$BAR" || fail "bar: parameters not applied"
CARD="$(dom /card)"
# Quick match 12:8 as stored, or 12:9 after the counted replay (a loss of its first player).
grep -Eq '<td class="w">12</td><td class="l">8</td><td>60[.,]0</td>|<td class="w">12</td><td class="l">9</td><td>57[.,]1</td>' <<<"$CARD" \
  || fail "card: quick match row wrong: $CARD"
grep -Eq 'style="width: (60|57\.14[0-9]*)%;"' <<<"$CARD" || fail "card: the win share bar was not drawn"
SESSION="$(dom /session)"
grep -q '<span class="big">[01]</span>' <<<"$SESSION" || fail "session: counts not shown: $SESSION"
if grep -q "] counted" "$WORK/out.txt"; then
  grep -Eq '<span class="big">1</span>' <<<"$SESSION" || fail "session: the counted game is missing: $SESSION"
fi
grep -q '{[A-Z]' <<<"$BAR$CARD$SESSION" && fail "a variable was left unexpanded"

# Each page over a gameplay-like background, at the size of a typical browser source.
shot() {  # name, site, width, height
  local W=$(( $3 + 80 < 640 ? 640 : $3 + 80 )) H=$(( $4 + 80 < 240 ? 240 : $4 + 80 ))
  cat > "$WORK/stage-$1.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { margin: 0; width: ${W}px; height: ${H}px; overflow: hidden;
  background: radial-gradient(circle at 20% 30%, #e8d27a 0, #7a5 18%, transparent 30%),
    radial-gradient(circle at 75% 60%, #f4f4f4 0, #8ab 12%, transparent 28%),
    repeating-linear-gradient(35deg, #3c6 0 14px, #274 14px 40px, #b93 40px 52px, #d8d8c8 52px 60px); }
iframe { position: absolute; left: 40px; top: 40px; width: $3px; height: $4px; border: 0; background: transparent; }
</style></head><body><iframe src="$BASE$2/?noauto"></iframe></body></html>
HTML
  rm -f "$ARTIFACTS/template-$1.png"
  timeout 60 "$BROWSER" "${FLAGS[@]}" --window-size=$W,$H --run-all-compositor-stages-before-draw \
    --virtual-time-budget=5000 --screenshot="$ARTIFACTS/template-$1.png" "file://$WORK/stage-$1.html" >/dev/null 2>&1 || true
  [ -s "$ARTIFACTS/template-$1.png" ] || fail "no screenshot of $1"
}
shot bar /bar 900 80
shot bar-small-current-mode /barcur 520 44
shot card /card 560 440
shot card-small /card 300 236
shot session /session 340 250
kill -TERM "$PID"; wait "$PID" || true; PID=""
echo "PASS: templates rendered; screenshots at $ARTIFACTS/template-*.png"
