/* Test fixture in plain C: a C test's table of cases and the main loop that
 * runs them. Each run of a case is a process of its own, in a process group
 * of its own, with the library as the program left it; one that is still
 * running after its time limit is killed with all it started, so a hang
 * fails, names itself, and the cases after it still run. A run passes when
 * nothing was reported and its process ended with status 0: run() returning
 * ends it with _exit(0), stdio unflushed; a case may exit() itself. Each
 * case's name goes to stderr before it runs, each failure with its name. */
#ifndef QJLOG_TEST_CASES_H
#define QJLOG_TEST_CASES_H

#include <stddef.h>

struct qjt_case {
    const char *name;
    void (*run)(void);
    /* Why the case cannot run in this build, or NULL; no function: it can. */
    const char *(*cannot_run)(void);
    /* How many processes run it, one after another (0: one); the case fails
     * at the first run that fails. */
    int runs;
};

/* How many times slower than natively a test runs in this build (valgrind,
 * an emulator, a sanitizer), as the build says (see tests/CMakeLists.txt);
 * it scales every time limit. */
#ifndef QJT_TIME_SCALE
#define QJT_TIME_SCALE 1
#endif

/* The time limit of a case, all its runs together: far more than it takes. */
#define QJT_CASE_SECONDS (30 * QJT_TIME_SCALE)

/* `full` repetitions of something slow (a fork, a signal's round trip), cut
 * by the same scale so that a case takes about as long in every build; at
 * least `least`. */
static inline int qjt_scaled(int full, int least)
{
    return full / QJT_TIME_SCALE > least ? full / QJT_TIME_SCALE : least;
}

/* In a case (or a process that it forked, or any of their threads): records
 * what is wrong; the first report of a run is the one shown. */
void qjt_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Whether this run of the case has failed so far. */
int qjt_failed(void);

/* Runs the cases whose names hold argv[1] (every case without it), each in
 * processes of its own; returns main's exit status. */
int qjt_run_cases(const struct qjt_case *cases, size_t count, int argc, char **argv);

#define QJT_RUN_CASES(cases, argc, argv) qjt_run_cases(cases, sizeof cases / sizeof cases[0], argc, argv)

#endif
