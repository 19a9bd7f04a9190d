#!/bin/sh
# What a regular file's writes cost by their alignment alone: ROUNDS rounds,
# each three runs of dd writing 20000 blocks to a new file in the temporary
# folder, the same number of writes each time: 4096 bytes at offsets that
# are multiples of 4096, 4096 bytes from offset 37 (every write then spans
# two pages), and 4061 bytes (the size of a hex dump's write that ends at a
# line end). Prints the time per write of the aligned run and, for the other
# two, the median of the rounds' ratios to it with their quartiles.
# usage: bench/write-alignment.sh [ROUNDS]   (default 21)
set -eu
rounds=${1:-21}
file=$(mktemp "${TMPDIR:-/tmp}/qjlog-align-XXXXXX")
trap 'rm -f "$file"' EXIT

# ns_a_write BYTES OFFSET: one run's time per write
ns_a_write() {
    rm -f "$file"
    start=$(date +%s%N)
    dd if=/dev/zero of="$file" bs="$1" count=20000 seek="$2" oflag=seek_bytes status=none
    end=$(date +%s%N)
    echo $(((end - start) / 20000))
}

i=1
while [ "$i" -le "$rounds" ]; do
    echo "$(ns_a_write 4096 0) $(ns_a_write 4096 37) $(ns_a_write 4061 0)"
    i=$((i + 1))
done | awk '
    function sorted(a, n,    i, j, x) {
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && a[j - 1] > a[j]; j--) { x = a[j]; a[j] = a[j - 1]; a[j - 1] = x }
    }
    { n++; aligned[n] = $1; shifted[n] = $2 / $1; short[n] = $3 / $1 }
    function show(name, a) {
        sorted(a, n)
        printf "%-32s %5.2f  quartiles %4.2f..%4.2f\n", name, a[int((n + 1) / 2)], a[int((n + 3) / 4)], a[int((3 * n + 1) / 4)]
    }
    END {
        sorted(aligned, n)
        printf "%d rounds of 20000 writes; 4096 bytes at aligned offsets: %d ns a write (median)\n", n, aligned[int((n + 1) / 2)]
        print "time a write over the aligned time (median of the rounds):"
        show("4096 bytes from offset 37", shifted)
        show("4061 bytes", short)
    }'
