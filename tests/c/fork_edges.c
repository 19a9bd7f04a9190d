/* fork() at the edges of a process's life, in C so that it runs on every
 * build, musl's too:
 *  - a program with one thread forks from a 1 kHz SIGALRM handler while its
 *    main code opens and closes streams, flushes every stream or logs, so that
 *    the signal often lands while that code holds, or is taking, a lock of
 *    the C library's stdio;
 *  - exit() while one thread forks in a loop and another logs.
 * Built twice: linked with the library, and (qjlog_c_fork_edges_dlopen)
 * loading it with dlopen() by path, where exit() also races an unloading
 * with dlclose(); the signal cases also run with /proc hidden
 * (without_proc.sh). Every run is a process of its own under a time limit: a
 * hang is a failure, never a stuck test. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <qjlog.h>

#include "support/cases.h"
#include "support/instrumentation.h"
#include "support/io.h"
#include "support/reap.h"

#ifdef QJLOG_LIBRARY_PATH
#include <dlfcn.h>
#endif

/* The library's calls, linked or looked up in the loaded library. */
static struct {
    int32_t (*init)(void);
    int32_t (*deinit)(void);
    void (*log)(const char *tag, int32_t level, const char *format, ...);
    void *handle; /* from dlopen() */
} lib;

static const char *load_library(void)
{
#ifdef QJLOG_LIBRARY_PATH
    lib.handle = dlopen(QJLOG_LIBRARY_PATH, RTLD_NOW);
    if (!lib.handle)
        return dlerror();
    *(void **)&lib.init = dlsym(lib.handle, "nLog_Init");
    *(void **)&lib.deinit = dlsym(lib.handle, "nLog_DeInit");
    *(void **)&lib.log = dlsym(lib.handle, "nLog");
    if (!lib.init || !lib.deinit || !lib.log)
        return "a call is missing";
#else
    lib.init = nLog_Init;
    lib.deinit = nLog_DeInit;
    lib.log = nLog;
#endif
    return NULL;
}

enum { SET_UP = 1, TORN_DOWN = 2, UNLOADED = 4 };

/* Every case starts here. Log lines go nowhere: the cases are about locks,
 * not bytes. */
static void set_up_as(int steps)
{
    qjt_stdout_to_path("/dev/null");
    const char *why = load_library();
    if (why) {
        qjt_fail("cannot load the library: %s", why);
        _exit(2);
    }
    if (steps & SET_UP)
        lib.init();
    if (steps & TORN_DOWN)
        lib.deinit();
}

/* --- fork from a signal handler, one thread --------------------------------
 * Signals arrive every millisecond; each handler forks a child that ends
 * at once, and reaps it. fork(), _exit() and waitpid() are all it calls. */

enum { SIGNAL_FORKS = 300 };

static volatile sig_atomic_t signal_forks;

static void fork_from_handler(int sig)
{
    (void)sig;
    int saved = errno;
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    if (pid > 0)
        qjt_reap(pid, -1);
    signal_forks++;
    errno = saved;
}

/* A stream in memory: opening and closing it make no system call, so most
 * signals land in the C library's list of streams. */
static void open_and_close_a_stream(int i)
{
    (void)i;
    static char text[16];
    FILE *f = fmemopen(text, sizeof text, "r");
    if (f)
        fclose(f);
}

static void flush_every_stream(int i)
{
    (void)i;
    fflush(NULL);
}

static void log_a_line(int i)
{
    lib.log("MAIN", NLOG_INFO, "line %d", i);
}

static void forks_from_signal_handler(void (*main_step)(int))
{
    set_up_as(SET_UP);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fork_from_handler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, NULL);
    const struct itimerval every_ms = {{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, NULL);
    for (int i = 0; signal_forks < SIGNAL_FORKS; i++)
        main_step(i);
    const struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
}

static void signal_open_close(void) { forks_from_signal_handler(open_and_close_a_stream); }
static void signal_flush(void) { forks_from_signal_handler(flush_every_stream); }
static void signal_log(void) { forks_from_signal_handler(log_a_line); }

/* --- exit() while another thread forks ------------------------------------ */

static int loop_forks;

static void *fork_in_a_loop(void *arg)
{
    (void)arg;
    for (;;) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        if (pid > 0)
            qjt_reap(pid, -1);
        __atomic_add_fetch(&loop_forks, 1, __ATOMIC_RELEASE);
    }
    return NULL;
}

static void *log_in_a_loop(void *arg)
{
    (void)arg;
    for (int i = 0;; i++)
        lib.log("LOOP", NLOG_INFO, "line %d", i);
    return NULL;
}

/* Under valgrind, exit() beside a fork can wait for good for glibc's
 * atfork_lock, held by a forking thread that is no longer in the process:
 * about one run in a thousand, 8 at once on two CPUs, with the library set
 * up or not. There a run is a child bounded by VALGRIND_RUN_MS, and one
 * that hangs is valgrind's and not counted; memcheck's errors still fail.
 * Elsewhere a hang can only be the library's, and fails the case. */
enum { VALGRIND_RUN_MS = 60000 };

static void bound_for_valgrind(void)
{
    pid_t pid = RUNNING_ON_VALGRIND ? fork() : 0;
    if (pid == 0)
        return;
    int status = pid < 0 ? QJT_UNWAITED : qjt_reap(pid, VALGRIND_RUN_MS);
    if (status == QJT_HUNG)
        fprintf(stderr, "    a run hung, not counted: under valgrind exit() beside a fork hangs without the library too\n");
    else if (qjt_ending(status))
        qjt_fail("the process %s", qjt_ending(status));
    _exit(0);
}

/* The forks and the logging start together; exit() comes once a couple of
 * forks have gone through, at a moment that differs from run to run. With
 * UNLOADED, the library is unloaded first while the forks go on (the logger
 * does not run then: its code would go with the library). */
static void exit_while_forking(int steps)
{
    pthread_t forker, logger;
    bound_for_valgrind();
    set_up_as(steps);
    if (!(steps & UNLOADED))
        pthread_create(&logger, NULL, log_in_a_loop, NULL);
    pthread_create(&forker, NULL, fork_in_a_loop, NULL);
    while (__atomic_load_n(&loop_forks, __ATOMIC_ACQUIRE) < 2)
        sched_yield();
#ifdef QJLOG_LIBRARY_PATH
    if (steps & UNLOADED) {
        dlclose(lib.handle);
        int seen = __atomic_load_n(&loop_forks, __ATOMIC_ACQUIRE);
        while (__atomic_load_n(&loop_forks, __ATOMIC_ACQUIRE) < seen + 2)
            sched_yield();
    }
#endif
    exit(0);
}

static void exit_without_set_up(void) { exit_while_forking(0); }
static void exit_serialised(void) { exit_while_forking(SET_UP); }
static void exit_after_tear_down(void) { exit_while_forking(SET_UP | TORN_DOWN); }
static void exit_after_unloading(void) { exit_while_forking(SET_UP | UNLOADED); }

/* musl's own exit() can deadlock beside a fork in another thread, library
 * or not: its exit() keeps its list of exit functions locked and then waits
 * for its dynamic linker's lock, and its fork() takes them in the other
 * order. There the case counts the runs that hang, each a process of its
 * own under a limit, without set-up and after it, and fails where set-up
 * hangs clearly more often (a wait of the library's inside exit(), say,
 * or a lock of musl's that a fork handler keeps). */
enum { HANG_MS = 2000, COUNTED_RUNS = 100 };

static int hung_runs(int steps, int runs)
{
    int hung = 0;
    for (int i = 0; i < runs && !qjt_failed(); i++) {
        pid_t pid = fork();
        if (pid == 0)
            exit_while_forking(steps);
        int status = pid < 0 ? QJT_UNWAITED : qjt_reap(pid, HANG_MS * QJT_TIME_SCALE);
        if (status == QJT_HUNG)
            hung++;
        else if (qjt_ending(status))
            qjt_fail("a run %s", qjt_ending(status));
    }
    return hung;
}

static void exit_hangs_no_more_often_after_set_up(void)
{
    int runs = qjt_scaled(COUNTED_RUNS, 5);
    int without = hung_runs(0, runs), with = hung_runs(SET_UP, runs);
    fprintf(stderr, "    hung: %d of %d runs without set-up, %d of %d after it\n", without, runs, with, runs);
    if (with > 2 * without + 4)
        qjt_fail("%d of %d runs hung after set-up, against %d of %d without", with, runs, without, runs);
}

static const char *counted_exits_unsupported(void)
{
#ifdef __GLIBC__
    return "glibc's exit() does not deadlock beside a fork: the cases above allow no hang";
#endif
    return NULL;
}

/* --- the cases ----------------------------------------------------------- */

/* Why a case cannot run in this build, or NULL. The program starts no
 * thread of its own for these cases, whatever /proc shows: an emulator's
 * threads (qemu's user mode) are not the program's, and /proc may be
 * missing; the library reads neither. */
static const char *signal_forks_unsupported(void)
{
    if (RUNNING_ON_VALGRIND)
        return "under valgrind a fork takes longer than the timer's period, and signals wait for its scheduler";
    if (THREAD_SANITIZER)
        return "ThreadSanitizer runs a thread of its own, and does not support fork() from a signal handler";
    /* Its interceptors of fclose() and the like hold its own locks, which
     * the child, forked by the interrupting handler, then waits for. */
    if (ADDRESS_SANITIZER)
        return "AddressSanitizer's interceptors are not async-signal-safe";
    return NULL;
}

static const char *exit_forks_unsupported(void)
{
#ifndef __GLIBC__
    return "musl's exit() deadlocks with a fork() in another thread, library or not: counted below";
#endif
    return THREAD_SANITIZER ? "ThreadSanitizer does not support threads that fork while others run" : NULL;
}

static const char *needs_dlopen(void)
{
#ifdef QJLOG_LIBRARY_PATH
    return exit_forks_unsupported();
#else
    return "the library is linked, not loaded";
#endif
}

/* A run of an exit case costs a few milliseconds natively; where every
 * process is slow (valgrind, an emulator: the time scale of cases.h) a few
 * runs must do. */
enum { RUNS = 100, SLOW_RUNS = 5, SLOW_SCALE = 5 };

static struct qjt_case cases[] = {
    {"fork from a signal handler, main code opening and closing streams", signal_open_close, signal_forks_unsupported, 1},
    {"fork from a signal handler, main code flushing every stream", signal_flush, signal_forks_unsupported, 1},
    {"fork from a signal handler, main code logging", signal_log, signal_forks_unsupported, 1},
    {"exit while another thread forks, no set-up", exit_without_set_up, exit_forks_unsupported, RUNS},
    {"exit while another thread forks, serialised", exit_serialised, exit_forks_unsupported, RUNS},
    {"exit while another thread forks, after tear-down", exit_after_tear_down, exit_forks_unsupported, RUNS},
    {"exit while another thread forks, after dlclose", exit_after_unloading, needs_dlopen, RUNS},
    {"exit while another thread forks: hangs counted, no more after set-up", exit_hangs_no_more_often_after_set_up,
     counted_exits_unsupported, 1},
};

int main(int argc, char **argv)
{
    if (QJT_TIME_SCALE >= SLOW_SCALE)
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
            if (cases[i].runs > SLOW_RUNS)
                cases[i].runs = SLOW_RUNS;
    return QJT_RUN_CASES(cases, argc, argv);
}
