#!/usr/bin/env bash
# Instruction counts (valgrind's callgrind) of whole processes, start-up and output included;
# they do not depend on what else runs on the machine.
# 1. Loading the real hero data of one build (selvaro-cli heroes --data: catalogs, English
#    texts, name and tooltip of every talent) against xmllint --noout over the XML files that
#    load reads, and the peak resident memory of both.
# 2. selvaro-cli stats on each shared replay against decompressing every inner file of it
#    (bench/floor_decompress), per replay and summed.
#   bench/instructions.sh [BUILD_DIR] [gamedata|stats]   (default: build, both; needs valgrind,
#   xmllint)
# The unpacked game files come from bench_real_gamedata (kept in the temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
PART="${2:-all}"
CLI="$BUILD/src/selvaro-cli"
BENCH="$BUILD/bench/bench_real_gamedata"
FLOOR="$BUILD/bench/floor_decompress"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Sum of the instructions of every process callgrind reported in its log.
irs() { grep -h "Collected :" "$@" | awk "{ s += \$4 } END { printf \"%.0f\\n\", s }"; }
count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$WORK/one.log" "$@" >/dev/null 2>&1 || true; irs "$WORK/one.log"; }

if [ "$PART" = all ] || [ "$PART" = stats ]; then
    REPLAYS="$(dirname "$PWD")/shared/replays"
    printf "%-52s %14s %14s %7s\n" "stats on one replay" "instructions" "inflate all" "ratio"
    total_s=0 total_f=0
    for r in "$REPLAYS"/*.StormReplay; do
        s=$(count "$CLI" stats "$r")
        f=$(count "$FLOOR" "$r")
        total_s=$((total_s + s)) total_f=$((total_f + f))
        awk -v n="$(basename "$r")" -v a="$s" -v b="$f" 'BEGIN { printf "%-52s %14.0f %14.0f %7.2f\n", n, a, b, a / b }'
    done
    awk -v a="$total_s" -v b="$total_f" 'BEGIN { printf "%-52s %14.0f %14.0f %7.2f\n", "ALL", a, b, a / b }'
    [ "$PART" = stats ] && exit 0
fi

"$BENCH" --read-files >"$WORK/files.txt"
FILES="${TMPDIR:-/tmp}/selvaro_bench_gamedata96477/files"

valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$WORK/load.log" \
    "$CLI" heroes --data "$FILES" >/dev/null
xargs -a "$WORK/files.txt" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    --log-file="$WORK/xmllint.%p.log" xmllint --noout
load=$(irs "$WORK/load.log")
xml=$(irs "$WORK"/xmllint.*.log)

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
load_kb=$(peak "$CLI" heroes --data "$FILES")
xml_kb=$(peak xargs -a "$WORK/files.txt" xmllint --noout)

echo "xml files read:           $(wc -l <"$WORK/files.txt")"
echo "heroes --data:            $load instructions, peak $((load_kb / 1024)) MB"
echo "xmllint --noout:          $xml instructions, peak $((xml_kb / 1024)) MB (largest run)"
awk -v a="$load" -v b="$xml" 'BEGIN { printf "instructions vs xmllint:  %.2f\n", a / b }'
