#!/bin/sh
# The library of this tree against that of an earlier commit, side by side:
# REF's libqjlog.so is built from a temporary worktree, and the benchmark
# binary of this tree runs alternately on the two (LD_LIBRARY_PATH comes
# before the binary's run path), round after round, so that a slow spell of
# the machine falls on both alike. Only the library's own cases run; the
# peers' figures would be the same in both. Then the instruction counts of
# callgrind.sh, the same way.
# usage: bench/compare.sh [REF [ROUNDS]]   (default main 5)
set -eu
cd "$(dirname "$0")/.."
ref=${1:-main} rounds=${2:-5}
build=build/bench
for prog in qjlog_bench qjlog_icount; do
    [ -x "$build/bench/$prog" ] || { echo "build it first: cmake --build --preset bench" >&2; exit 1; }
done

scratch=$PWD/build/compare-$(git rev-parse --short "$ref")
tmp=$(mktemp -d)
trap 'git worktree remove --force "$scratch" 2>/dev/null; rm -rf "$scratch" "$tmp"; git worktree prune' EXIT
git worktree add --quiet --detach "$scratch" "$ref"
# REF's own bench preset, so that both libraries are built alike.
(cd "$scratch" && cmake --preset bench >/dev/null && cmake --build --preset bench --target qjlog >/dev/null)
old=$scratch/build/bench/src
new=$PWD/$build/src

# Each binary must load the library it is given, not the one of its run path.
for lib in "$old" "$new"; do
    for prog in qjlog_bench qjlog_icount; do
        got=$(LD_LIBRARY_PATH=$lib ldd "$build/bench/$prog" | awk '$1 == "libqjlog.so" { print $3 }')
        [ "$got" = "$lib/libqjlog.so" ] || { echo "$prog loads $got, not $lib/libqjlog.so" >&2; exit 1; }
    done
done

# run SIDE LIB: one line per case, SIDE CASE NS (for threads: wall time / all
# threads' lines), appended to $tmp/times.
run() {
    LD_LIBRARY_PATH=$2 "$build/bench/qjlog_bench" --benchmark_filter=/qjlog/ \
        --benchmark_out="$tmp/run.csv" --benchmark_out_format=csv >/dev/null 2>&1
    awk -F, -v side="$1" '/^"/ {
        name = $1; gsub(/"|\/qjlog|\/real_time/, "", name)
        print side, name, $3
    }' "$tmp/run.csv" >>"$tmp/times"
}
i=1
while [ "$i" -le "$rounds" ]; do
    run old "$old"
    run new "$new"
    i=$((i + 1))
done

echo "Median ns per call over $rounds rounds (threads: wall time / all threads' lines);"
echo "ratio: $ref's time / this tree's (above 1, this tree is faster); lowest and highest"
echo "ratio of one round's pair."
awk -v ref="$ref" '
    function median(s,    v, n, i, j, t) {
        n = split(s, v, " ")
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    !($2 in seen) { seen[$2] = 1; order[++cases] = $2 }
    { t[$1, $2] = t[$1, $2] " " $3 }
    $1 == "old" { last[$2] = $3 }
    $1 == "new" {   # a round runs old, then new
        r = last[$2] / $3
        if (!($2 in lo) || r < lo[$2]) lo[$2] = r
        if (!($2 in hi) || r > hi[$2]) hi[$2] = r
    }
    END {
        printf "%-24s %10s %10s %7s %13s\n", "case", ref, "current", "ratio", "round ratios"
        for (i = 1; i <= cases; i++) {
            c = order[i]; a = median(t["old", c]); b = median(t["new", c])
            printf "%-24s %10.0f %10.0f %7.2f %6.2f..%.2f\n", c, a, b, a / b, lo[c], hi[c]
        }
    }' "$tmp/times"

echo
echo "Instructions per call (callgrind.sh):"
LD_LIBRARY_PATH=$old bench/callgrind.sh "$build" >"$tmp/icount.old"
LD_LIBRARY_PATH=$new bench/callgrind.sh "$build" >"$tmp/icount.new"
# The library's count is the first after the 36 characters of a line's
# name, in the table of cases and in that of the formats alike.
awk -v ref="$ref" '
    function count(line) { line = substr(line, 38, 10); return line ~ /^ *[0-9]+$/ ? line + 0 : -1 }
    NR == FNR { old[FNR] = count($0); next }
    FNR == 1 { printf "%-36s %10s %10s\n", "case", ref, "current" }
    count($0) >= 0 { printf "%-36s %10d %10d\n", substr($0, 1, 36), old[FNR], count($0) }' \
    "$tmp/icount.old" "$tmp/icount.new"
