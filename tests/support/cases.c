#define _GNU_SOURCE
#include "cases.h"
#include "reap.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* The report of the run going on, in memory shared with the run's process
 * and whatever it forks, so that a report survives a crash or a hang. */
enum { REPORT_SIZE = 2048 };
static char *report;

void qjt_fail(const char *fmt, ...)
{
    if (!report || report[0])
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(report, REPORT_SIZE, fmt, ap);
    va_end(ap);
}

int qjt_failed(void)
{
    return report && report[0];
}

/* Runs c once in a process of its own; returns what went wrong, or NULL. */
static const char *run_once(const struct qjt_case *c)
{
    static char why[64];
    report[0] = '\0';
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        c->run();
        _exit(0);
    }
    if (pid < 0)
        return "was not forked";
    int status = qjt_reap(pid, QJT_CASE_SECONDS * 1000);
    kill(-pid, SIGKILL); /* what the run left running, hung or not */
    if (report[0])
        return report;
    if (status == QJT_HUNG) {
        snprintf(why, sizeof why, "hung: still running after %d s", QJT_CASE_SECONDS);
        return why;
    }
    return qjt_ending(status);
}

/* Runs c as many times as it says; returns 1 if it failed. */
static int run_case(const struct qjt_case *c)
{
    int runs = c->runs > 0 ? c->runs : 1;
    for (int run = 0; run < runs; run++) {
        const char *wrong = run_once(c);
        if (!wrong)
            continue;
        if (runs > 1)
            fprintf(stderr, "FAIL %s: run %d of %d: %s\n", c->name, run + 1, runs, wrong);
        else
            fprintf(stderr, "FAIL %s: %s\n", c->name, wrong);
        return 1;
    }
    return 0;
}

int qjt_run_cases(const struct qjt_case *cases, size_t count, int argc, char **argv)
{
    report = mmap(NULL, REPORT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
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
