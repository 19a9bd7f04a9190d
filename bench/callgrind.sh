#!/bin/sh
# Instructions per call, counted by callgrind inside each case's function:
# the library against a plain printf of the same line (and the same plus the
# terminal test), a cut line against printf of the same bytes, a 16-byte
# dump, a 4 KiB dump against one printf per byte, and the common formats of
# bench/formats.h against printf after the terminal test. Unlike times,
# the counts do not move with the machine's load.
# usage: bench/callgrind.sh [BUILD_DIR]   (default build/bench)
set -eu
cd "$(dirname "$0")/.."
. bench/count.sh
prog=${1:-build/bench}/bench/qjlog_icount
[ -x "$prog" ] || { echo "build it first: cmake --build --preset bench" >&2; exit 1; }
count() { # case, calls
    per_call "$prog" "$1" "$2"
}

line=$(count qjlog_line 10000)
printf_line=$(count printf_line 10000)
literal_line=$(count printf_literal_line 10000)
floor_line=$(count floor_line 10000)
cut=$(count qjlog_cut 10000)
printf_cut=$(count printf_cut 10000)
dump16=$(count qjlog_dump16 10000)
dump=$(count qjlog_dump 200)
printf_dump=$(count printf_dump 200)

printf '%-36s %10s\n' "case" "instr/call"
printf '%-36s %10d\n' "short line, qjlog" "$line" \
    "short line, printf" "$printf_line" \
    "short line, printf, literal prefix" "$literal_line" \
    "short line, printf + isatty" "$floor_line" \
    "300 chars cut to 254, qjlog" "$cut" \
    "300 chars cut to 254, printf" "$printf_cut" \
    "16-byte dump, qjlog" "$dump16" \
    "4 KiB dump, qjlog" "$dump" \
    "4 KiB dump, printf per byte" "$printf_dump"
awk -v a="$line" -v b="$printf_line" -v e="$literal_line" -v f="$cut" -v g="$printf_cut" \
    -v c="$dump" -v d="$printf_dump" 'BEGIN {
    printf "short line: qjlog / printf = %.2f (literal prefix: %.2f)\n", a / b, a / e
    printf "cut line: qjlog / printf = %.2f\n", f / g
    printf "4 KiB dump: printf per byte / qjlog = %.1f\n", d / c
}'

# The common formats (bench/formats.h): each line against the short line's
# count, and against printf of the same line after the terminal test.
echo
printf '%-36s %10s %10s %8s %8s\n' "common format" "qjlog" "floor" "/short" "/floor"
"$prog" --formats | while read -r name format; do
    case=${name#qjlog_}
    q=$(count "qjlog_$case" 10000)
    f=$(count "floor_$case" 10000)
    awk -v n="$format" -v q="$q" -v f="$f" -v s="$line" \
        'BEGIN { printf "%-36s %10d %10d %8.2f %8.2f\n", n, q, f, q / s, q / f }'
done
