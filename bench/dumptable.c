/*
 * Two builds of the library side by side in one process, each loaded with
 * dlopen, on dumps of 16, 256 and 4096 bytes: for dumptable.sh, which
 * builds them from one tree with two versions of the hex dump's table.
 *
 * hot:  the dump again and again, as in a loop that does nothing else;
 * cold: before each dump, a read of a buffer four times the size of the
 *       core's L2 cache, as other work of a program would, then of the
 *       bytes to dump (a program dumps what it has just handled); only the
 *       dump is timed.
 * The repetitions alternate which build goes first; each figure is the
 * median over the repetitions.
 *
 * usage: qjlog_dumptable time LIB_A LIB_B [REPETITIONS]
 *        qjlog_dumptable icount LIB BYTES CALLS [cold]
 * icount calls icount_dump() CALLS times, for callgrind's --toggle-collect;
 * with cold, the eviction runs between the calls, outside icount_dump().
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <qjlog.h>

typedef void dump_fn(const char *, int32_t, const char *, const uint8_t *, uint64_t);

static uint8_t bytes[4096];
static volatile uint8_t sink;

static uint8_t *evictBuf;
static size_t evictLen;

static void evict_caches(void)
{
    unsigned sum = 0;
    for (size_t i = 0; i < evictLen; i += 64)
        sum += evictBuf[i];
    for (size_t i = 0; i < sizeof bytes; i += 64)
        sum += bytes[i];
    sink = (uint8_t)sum;
}

static dump_fn *load(const char *path)
{
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    int (*init)(void) = lib ? (int (*)(void))dlsym(lib, "nLog_Init") : NULL;
    dump_fn *dump = lib ? (dump_fn *)dlsym(lib, "nLog_au8") : NULL;
    Dl_info where;
    if (!init || !dump || !dladdr((void *)dump, &where) || strcmp(where.dli_fname, path) != 0) {
        fprintf(stderr, "%s: %s\n", path, lib ? "not its own nLog_au8" : dlerror());
        exit(2);
    }
    init();
    return dump;
}

__attribute__((noinline)) void icount_dump(dump_fn *dump, size_t n)
{
    dump("NET", NLOG_INFO, "rx", bytes, n);
}

static double now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

/* ns per dump of n bytes, over calls dumps */
static double time_dumps(dump_fn *dump, size_t n, int cold, int calls)
{
    double total = 0;
    if (!cold) {
        icount_dump(dump, n);
        double t0 = now_ns();
        for (int i = 0; i < calls; i++)
            icount_dump(dump, n);
        total = now_ns() - t0;
    } else {
        for (int i = 0; i < calls; i++) {
            evict_caches();
            double t0 = now_ns();
            icount_dump(dump, n);
            total += now_ns() - t0;
        }
    }
    return total / calls;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, by_value);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum { MAX_REPS = 101 };

static const struct {
    size_t bytes;
    int cold;
    int calls;
} cases[] = {
    {16, 0, 4000}, {256, 0, 1000}, {4096, 0, 100},
    {16, 1, 200},  {256, 1, 200},  {4096, 1, 100},
};
enum { CASES = sizeof cases / sizeof cases[0] };

static void time_both(dump_fn *a, dump_fn *b, int reps)
{
    static double t[CASES][2][MAX_REPS], ratio[CASES][MAX_REPS];
    for (int r = 0; r < reps; r++)
        for (int c = 0; c < CASES; c++) {
            for (int k = 0; k < 2; k++) {
                int side = (r + k) % 2;
                t[c][side][r] = time_dumps(side ? b : a, cases[c].bytes, cases[c].cold, cases[c].calls);
            }
            ratio[c][r] = t[c][1][r] / t[c][0][r];
        }
    fprintf(stderr, "Median ns per dump over %d repetitions; ratio: B / A (above 1, B is slower),\n"
                    "the median of the repetitions' ratios and their spread\n", reps);
    fprintf(stderr, "%-10s %6s %10s %10s %7s %13s\n", "case", "bytes", "A", "B", "ratio", "lowest..highest");
    for (int c = 0; c < CASES; c++) {
        double ta = median(t[c][0], reps), tb = median(t[c][1], reps), m = median(ratio[c], reps);
        fprintf(stderr, "%-10s %6zu %10.0f %10.0f %7.3f %6.2f..%.2f\n", cases[c].cold ? "cold" : "hot",
                cases[c].bytes, ta, tb, m, ratio[c][0], ratio[c][reps - 1]);
    }
}

int main(int argc, char **argv)
{
    for (size_t i = 0; i < sizeof bytes; i++)
        bytes[i] = (uint8_t)(i * 37 + 11);
    long l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    evictLen = 4 * (size_t)(l2 > 0 ? l2 : 1 << 20);
    evictBuf = malloc(evictLen);
    if (!evictBuf || !freopen("/dev/null", "w", stdout))
        return 2;
    memset(evictBuf, 1, evictLen);

    if (argc >= 4 && strcmp(argv[1], "time") == 0) {
        int reps = argc > 4 ? atoi(argv[4]) : 15;
        if (reps < 1 || reps > MAX_REPS)
            return 2;
        time_both(load(argv[2]), load(argv[3]), reps);
        return 0;
    }
    if (argc >= 5 && strcmp(argv[1], "icount") == 0) {
        dump_fn *dump = load(argv[2]);
        size_t n = (size_t)atol(argv[3]);
        long calls = atol(argv[4]);
        int cold = argc > 5 && strcmp(argv[5], "cold") == 0;
        if (n > sizeof bytes)
            return 2;
        for (long i = 0; i < calls; i++) {
            if (cold)
                evict_caches();
            icount_dump(dump, n);
        }
        return 0;
    }
    fprintf(stderr, "usage: qjlog_dumptable time LIB_A LIB_B [REPETITIONS]\n"
                    "       qjlog_dumptable icount LIB BYTES CALLS [cold]\n");
    return 2;
}
