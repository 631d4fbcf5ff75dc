#!/usr/bin/env bash
# Loads the overlay page of a running selvaro-cli in headless Chromium and checks the
# counters the browser renders. Keeps a screenshot as a test artifact.
# Usage: overlay_page.sh SELVARO_CLI ARTIFACT_DIR
set -euo pipefail
CLI="$1"
ARTIFACTS="$2"
BROWSER="$(command -v chromium || command -v chromium-browser || true)"
if [ -z "$BROWSER" ]; then
  echo "SKIP: Chromium is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/Accounts" "$WORK/Selvaro" "$ARTIFACTS"
cat > "$WORK/Selvaro/Settings.ini" <<INI
[main]
batletag=Player#1234
EnableWebServer=1
events.count=1
[EventOptions1]
event.type=0
event.action=0
event.enabled=1
event.name=overlay
Web.IsSimple=1
Web.name=/
Font.Height=48
Font.Color=ff
Font.Style=fsBold
Template.Text=<span id="c">Wins {ALLWIN} Losses {ALLLOSE}</span>
INI
cat > "$WORK/Selvaro/Stats.ini" <<INI
[gmQuickMatch]
Death=2
Wins=3
Loses=1
[gmHeroLeague]
Death=0
Wins=2
Loses=0
INI
PORT=$(( 29000 + RANDOM % 1000 ))
"$CLI" watch --accounts "$WORK/Accounts" --settings "$WORK/Selvaro" --port "$PORT" > "$WORK/out.txt" 2>&1 &
PID=$!
for _ in $(seq 1 100); do
  grep -q "Ctrl-C" "$WORK/out.txt" 2>/dev/null && break
  sleep 0.1
done
URL="http://127.0.0.1:$PORT/"
FLAGS=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$WORK/profile")
DOM="$(timeout 60 "$BROWSER" "${FLAGS[@]}" --dump-dom "$URL?noauto" 2>/dev/null)"
timeout 60 "$BROWSER" "${FLAGS[@]}" --window-size=640,200 --screenshot="$ARTIFACTS/overlay.png" "$URL?noauto" >/dev/null 2>&1 || true
echo "rendered: $DOM"
if ! grep -q '<span id="c">Wins 5 Losses 1</span>' <<<"$DOM"; then
  echo "FAIL: the page did not render the counters"
  cat "$WORK/out.txt"
  exit 1
fi
if [ ! -s "$ARTIFACTS/overlay.png" ]; then
  echo "FAIL: no screenshot"
  exit 1
fi
kill -TERM "$PID"
wait "$PID"
PID=""
echo "PASS: counters rendered; screenshot at $ARTIFACTS/overlay.png"
