#!/bin/sh
# The hex dump of this tree against the hex dump of REF, everything else
# alike: REF's src/hexdump.cpp is built into a copy of this tree (with its
# uncommitted changes and new files) by the same bench preset, and
# qjlog_dumptable loads the two libraries side by side (A: REF's dump, B:
# this tree's). Then the instructions per dump, counted by callgrind inside
# icount_dump() as in callgrind.sh, and the first-level data cache's read
# misses per cold dump in callgrind's cache model (with the eviction
# between the dumps).
# usage: bench/dumptable.sh REF [REPETITIONS]   (default 15)
set -eu
cd "$(dirname "$0")/.."
. bench/count.sh
ref=$1 reps=${2:-15}
build=build/bench
prog=$build/bench/qjlog_dumptable
[ -x "$prog" ] || { echo "build it first: cmake --build --preset bench" >&2; exit 1; }

copy=$PWD/build/dumptable-$(git rev-parse --short "$ref")
tmp=$(mktemp -d)
trap 'rm -rf "$copy" "$tmp"' EXIT
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$copy"
git show "$ref:src/hexdump.cpp" >"$copy/src/hexdump.cpp"
(cd "$copy" && cmake --preset bench >/dev/null && cmake --build --preset bench --target qjlog >/dev/null)
a=$copy/$build/src/libqjlog.so
b=$PWD/$build/src/libqjlog.so

for lib in "$a" "$b"; do
    strip -o "$tmp/stripped" "$lib"
    echo "$lib: $(stat -c %s "$tmp/stripped") bytes stripped"
done
echo
"$prog" time "$a" "$b" "$reps"

# count LIB BYTES: instructions and D1 read misses per cold dump; the
# instructions are those of a hot dump too.
count() {
    summary=$(counted --cache-sim=yes icount_dump "$prog" icount "$1" "$2" 200 cold)
    # Ir Dr Dw I1mr D1mr ...
    echo "$summary" | awk '{ printf "%d %.1f", $1 / 200, $5 / 200 }'
}

echo
echo "Instructions per dump (callgrind) and first-level data cache read misses per cold dump"
printf '%6s %10s %10s %7s %12s %12s\n' bytes "A instr" "B instr" ratio "A misses" "B misses"
for n in 16 256 4096; do
    set -- $(count "$a" $n) $(count "$b" $n)
    printf '%6d %10d %10d %7.3f %12s %12s\n' $n "$1" "$3" "$(awk -v a="$1" -v b="$3" 'BEGIN { print b / a }')" "$2" "$4"
done
