#define _GNU_SOURCE
#include "cases.h"
#include "reap.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

/* The report of the run going on, in memory shared with the run's process
 * and whatever it forks, so that a report survives a crash or a hang. The
 * first of several threads or processes that fail claims it. */
enum { REPORT_SIZE = 2048 };
static struct report {
    int claimed;
    char text[REPORT_SIZE];
} *report;

void qjt_fail(const char *fmt, ...)
{
    if (!report || __atomic_exchange_n(&report->claimed, 1, __ATOMIC_ACQ_REL))
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(report->text, REPORT_SIZE, fmt, ap);
    va_end(ap);
}

int qjt_failed(void)
{
    return report && __atomic_load_n(&report->claimed, __ATOMIC_ACQUIRE);
}

static long long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Runs c once in a process of its own, for at most limit_ms; returns its
 * wait status as qjt_reap's. */
static int run_once(const struct qjt_case *c, long long limit_ms)
{
    report->claimed = 0;
    report->text[0] = '\0';
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        c->run();
        _exit(0);
    }
    if (pid < 0)
        return QJT_UNWAITED;
    int status = qjt_reap(pid, limit_ms > 0 ? (int)limit_ms : 0);
    kill(-pid, SIGKILL); /* what the run left running, hung or not */
    return status;
}

/* Runs c as many times as it says, all within QJT_CASE_SECONDS; returns 1
 * if it failed. A case that passes after more than half of its time says
 * so, before a slower machine fails it. */
static int run_case(const struct qjt_case *c)
{
    int runs = c->runs > 0 ? c->runs : 1;
    long long start = now_ms(), deadline = start + QJT_CASE_SECONDS * 1000LL;
    for (int run = 1; run <= runs; run++) {
        int status = run_once(c, deadline - now_ms());
        const char *ending = qjt_ending(status);
        if (!report->claimed && !ending)
            continue;
        fprintf(stderr, "FAIL %s: ", c->name);
        if (runs > 1)
            fprintf(stderr, "run %d of %d: ", run, runs);
        if (report->claimed)
            fprintf(stderr, "%s\n", report->text);
        else if (status == QJT_HUNG)
            fprintf(stderr, "hung: still running when the case's %d s were up\n", QJT_CASE_SECONDS);
        else
            fprintf(stderr, "the process %s\n", ending);
        return 1;
    }
    long long took = now_ms() - start;
    if (took > QJT_CASE_SECONDS * 500LL)
        fprintf(stderr, "SLOW %s: %.1f s of its %d s\n", c->name, took / 1e3, QJT_CASE_SECONDS);
    return 0;
}

int qjt_run_cases(const struct qjt_case *cases, size_t count, int argc, char **argv)
{
    report = mmap(NULL, sizeof *report, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (report == MAP_FAILED)
        return 2;
    int ran = 0, skipped = 0, failed = 0;
    for (const struct qjt_case *c = cases; c < cases + count; c++) {
        if (argc > 1 && !strstr(c->name, argv[1]))
            continue;
        const char *why = c->cannot_run ? c->cannot_run() : NULL;
        if (why) {
            fprintf(stderr, "skip %s: %s\n", c->name, why);
            skipped++;
            continue;
        }
        fprintf(stderr, "%s\n", c->name);
        failed += run_case(c);
        ran++;
    }
    fprintf(stderr, "%d cases run, %d failed, %d skipped\n", ran, failed, skipped);
    return failed != 0;
}
