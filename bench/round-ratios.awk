# The library's time over a peer's, round by round, from the CSV that
# qjlog_bench writes with --benchmark_repetitions and random interleaving
# (--benchmark_out=FILE --benchmark_out_format=csv): for each case and
# destination the median of the rounds' ratios (the k-th repetition of
# both) and their range; last, the median of the cases' medians. The
# threads cases are named threads:N/DESTINATION.
# usage: awk -v peer=floor -f bench/round-ratios.awk FILE
BEGIN { FS = "," }
$1 ~ /^"[a-z0-9_]*\/[a-z]*\/(null|file)(\/real_time\/threads:[0-9]+)?"$/ {
    gsub(/"/, "", $1)
    split($1, part, "/")
    c = (part[1] == "threads" ? part[5] : part[1]) "/" part[3]
    sub(/^fmt_/, "", c)
    k = ++count[c, part[2]]
    t[c, part[2], k] = $3
    if (!(c in seen)) {
        seen[c] = 1
        order[++cases] = c
    }
}
function median(a, n,    i, j, x) {
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
            x = a[j]; a[j] = a[j - 1]; a[j - 1] = x
        }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
END {
    for (i = 1; i <= cases; i++) {
        c = order[i]
        if (!count[c, peer])
            continue
        lo = 99; hi = 0
        for (k = 1; k <= count[c, "qjlog"]; k++) {
            r[k] = t[c, "qjlog", k] / t[c, peer, k]
            if (r[k] < lo) lo = r[k]
            if (r[k] > hi) hi = r[k]
        }
        m[++n] = median(r, count[c, "qjlog"])
        printf "%-18s %5.2f  %4.2f..%4.2f\n", c, m[n], lo, hi
    }
    printf "median of the cases' medians %.2f\n", median(m, n)
}
