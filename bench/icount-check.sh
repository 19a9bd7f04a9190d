#!/bin/sh
# Fails when a guarded case costs more than 5% above its ceiling in
# bench/icount-ceilings: instructions per call, counted by callgrind as
# callgrind.sh counts them. The counts are exact for a given binary, so this
# is no timed test. The ceilings hold for the bench preset's build with the
# compiler they name; with another compiler or processor the check says so
# and passes. A change that costs instructions on purpose raises its
# ceiling in the same commit.
# usage: bench/icount-check.sh [BUILD_DIR]   (default build/bench)
set -eu
cd "$(dirname "$0")/.."
. bench/count.sh
build=${1:-build/bench}
prog=$build/bench/qjlog_icount
ceilings=bench/icount-ceilings
[ -x "$prog" ] || { echo "build it first: cmake --build --preset bench" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

here=$(cat "$build/bench/compiler")
taken=$(sed -n 's/^# taken on: *//p' "$ceilings")
if [ "$here" != "$taken" ]; then
    echo "instruction ceilings are for $taken, this build is $here: not checked"
    exit 0
fi

grep -v '^#' "$ceilings" | while read -r name calls ceiling; do
    count=$(per_call "$prog" "$name" "$calls")
    limit=$((ceiling + ceiling / 20))
    if [ "$count" -le "$limit" ]; then
        echo "ok   $name: $count instructions a call (ceiling $ceiling)"
    else
        echo "FAIL $name: $count instructions a call, above $limit (ceiling $ceiling + 5%)"
        echo fail >"$out/failed"
    fi
done
[ ! -e "$out/failed" ]
