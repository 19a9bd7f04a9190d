#!/bin/sh
# Worst-case stack of each exported call inside the library, from GCC's
# per-function frame sizes (-fstack-usage) and call graph
# (-fcallgraph-info=su): the deepest chain of the library's own frames. The
# C library's frames below it (stdio, vsnprintf) are not counted.
# usage: bench/stack-usage.sh [BUILD_TYPE]   (default RelWithDebInfo)
#   CC and CXX pick the GCC, e.g. CC=aarch64-linux-gnu-gcc CXX=aarch64-linux-gnu-g++
set -eu
cd "$(dirname "$0")/.."
type=${1:-RelWithDebInfo}
cc=${CC:-gcc} cxx=${CXX:-g++}
dir=build/stack-usage-$type-$("$cxx" -dumpmachine)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DQJLOG_BUILD_TESTS=OFF -DQJLOG_BUILD_EXAMPLES=OFF -DQJLOG_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fstack-usage -fcallgraph-info=su" >/dev/null
cmake --build "$dir" --target qjlog >/dev/null

cat "$dir"/src/CMakeFiles/qjlog_objects.dir/*.ci | awk '
    # node: { title: "NAME" label: "...\nFILE:LINE:COL\nN bytes (static)" }
    /^node:/ {
        split($0, q, "\""); name = q[2]
        if (match($0, /[0-9]+ bytes/)) frame[name] = substr($0, RSTART, RLENGTH - 6) + 0
    }
    /^edge:/ { split($0, q, "\""); calls[q[2]] = calls[q[2]] " " q[4] }
    function worst(f,    n, c, i, d, best, bestPath) {
        if (f in memo) return memo[f]
        memo[f] = 0; path[f] = f     # a cycle counts once
        best = 0; bestPath = ""
        n = split(calls[f], c, " ")
        for (i = 1; i <= n; i++) {
            if (!(c[i] in frame)) continue
            d = worst(c[i])
            if (d > best) { best = d; bestPath = path[c[i]] }
        }
        memo[f] = frame[f] + best
        path[f] = bestPath == "" ? f : f " > " bestPath
        return memo[f]
    }
    END {
        split("nLog nLog_au8 nLog_Init nLog_DeInit", exported, " ")
        for (i = 1; i <= 4; i++) {
            e = exported[i]
            printf "%-12s %5d bytes   %s\n", e, worst(e), path[e]
        }
    }' | sed "s|/[^ ]*:||g" | c++filt
