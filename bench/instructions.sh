#!/usr/bin/env bash
# Instructions of loading the real hero data of one build (selvaro-cli heroes --data: catalogs,
# English texts, name and tooltip of every talent, start-up and output included) against
# xmllint --noout over the XML files that load reads, and the peak resident memory of both.
# Instruction counts (valgrind's callgrind) do not depend on what else runs on the machine.
#   bench/instructions.sh [BUILD_DIR]     (default: build; needs valgrind, xmllint)
# The unpacked game files come from bench_real_gamedata (kept in the temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
CLI="$BUILD/src/selvaro-cli"
BENCH="$BUILD/bench/bench_real_gamedata"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

"$BENCH" --read-files >"$WORK/files.txt"
FILES="${TMPDIR:-/tmp}/selvaro_bench_gamedata96477/files"

# Sum of the instructions of every process callgrind reported in its log.
irs() { grep -h "Collected :" "$@" | awk "{ s += \$4 } END { printf \"%.0f\\n\", s }"; }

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
