/* fork() as daemons use it, in C so that it runs on every build, musl's
 * too: the child's own threads print, log and flush every stream after a
 * fork from a process with threads, and fork() returns while another thread
 * holds standard output, is blocked writing to a pipe that nobody reads, or
 * flushes every stream. Each case runs in a process of its own, with the
 * library as the program left it, under a time limit: a hang is a failure,
 * never a stuck run.
 *
 * Every thread that a case starts is settled before it forks: the thread
 * says that it runs its own code, and where it is to wait, that it sleeps
 * there. A child inherits whatever a thread that was still being created
 * held at the fork, such as AddressSanitizer's allocator lock, and a child
 * that starts a thread of its own would wait for that for ever. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <qjlog.h>

#include "support/cases.h"
#include "support/instrumentation.h"
#include "support/io.h"
#include "support/reap.h"
#include "support/settle.h"

/* The library's bounded waits nap with nanosleep(): this definition comes
 * before the C library's, so each thread counts its naps. A child that has
 * called exit() must not nap at all (see child_exits_at_once). */
static __thread int naps;
static volatile int child_exiting;

int nanosleep(const struct timespec *req, struct timespec *rem)
{
    naps++;
    if (child_exiting) {
        qjt_fail("a child's exit() napped: it waited for forks of its parent");
        _exit(5);
    }
    int e = clock_nanosleep(CLOCK_MONOTONIC, 0, req, rem);
    if (e) {
        errno = e;
        return -1;
    }
    return 0;
}

enum { SET_UP = 1, TORN_DOWN = 2, SET_UP_AGAIN = 4 };

static void set_up_as(int steps)
{
    if (steps & SET_UP)
        nLog_Init();
    if (steps & TORN_DOWN)
        nLog_DeInit();
    if (steps & SET_UP_AGAIN)
        nLog_Init();
}

/* What fd gives up to its end, as a string. */
static void read_text(int fd, char *buf, size_t size)
{
    buf[qjt_read_all(fd, buf, size - 1)] = '\0';
}

/* Waits for a child, which bounds itself with alarm(), and says how it
 * ended, if not with status 0. */
static const char *child_end(pid_t pid)
{
    return qjt_ending(qjt_reap(pid, -1));
}

/* Reads the child's output from fd to its end, then fails unless the child
 * exited with status 0 having written exactly `want` (anything, if NULL). */
static void expect_child(pid_t pid, int fd, const char *want)
{
    char got[512];
    read_text(fd, got, sizeof got);
    const char *end = child_end(pid);
    if (end)
        qjt_fail("the child %s", end);
    else if (want && strcmp(got, want) != 0)
        qjt_fail("the child wrote \"%s\"", got);
}

static double ms_since(const struct timespec *t0)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)(t.tv_sec - t0->tv_sec) * 1e3 + (double)(t.tv_nsec - t0->tv_nsec) / 1e6;
}

/* Forks a child that only exits; returns how it ended, as child_end(). */
static const char *fork_and_reap(void)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    return pid < 0 ? "was not forked" : child_end(pid);
}

/* Fails unless the calling thread can still be cancelled. */
static void expect_cancellable(const char *who)
{
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
    if (state != PTHREAD_CANCEL_ENABLE)
        qjt_fail("%s had cancellation disabled after the fork", who);
}

/* --- the child's own threads ---------------------------------------------
 * The child prints from its main thread first: a stream lock whose count
 * the fork left wrong is then kept for good by that thread, and the child's
 * next thread waits for it for ever. */

struct idler {
    int gate; /* read end of a pipe whose end of file lets it go */
    pid_t tid;
};

static void *idle(void *arg)
{
    struct idler *i = arg;
    char c;
    qjt_announce(&i->tid);
    if (read(i->gate, &c, 1) < 0)
        return NULL;
    return NULL;
}

/* fflush(NULL) takes the C library's list of streams, which a fork may
 * have left held by the thread that forked. */
static void *print_and_log(void *arg)
{
    (void)arg;
    nLog("CHILD", NLOG_INFO, "from its thread");
    printf("printf from its thread\n");
    fflush(NULL);
    return NULL;
}

static const char child_output[] = "printf from main\nCHILD :INFO :from main\n"
                                   "CHILD :INFO :from its thread\nprintf from its thread\n";

static void threads_of_child(int steps, int parent_threads)
{
    int gate[2], out[2];
    pthread_t other;
    if (pipe(gate) != 0 || pipe(out) != 0)
        { qjt_fail("no pipe"); return; }
    set_up_as(steps);
    struct idler idler = {gate[0], 0};
    if (parent_threads) {
        pthread_create(&other, NULL, idle, &idler);
        qjt_wait_until_asleep(qjt_announced(&idler.tid));
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        pthread_t t;
        alarm(5);
        qjt_stdout_to(out[1]);
        printf("printf from main\n");
        nLog("CHILD", NLOG_INFO, "from main");
        if (pthread_create(&t, NULL, print_and_log, NULL) != 0 || pthread_join(t, NULL) != 0)
            _exit(3);
        fflush(NULL);
        _exit(0);
    }
    close(out[1]);
    expect_child(pid, out[0], child_output);
    if (parent_threads) {
        close(gate[1]);
        pthread_join(other, NULL);
    }
}

/* --- fork while a writer is blocked --------------------------------------- */

static char big[4096];

static pid_t writer_tid;

static void *dump_into_full_pipe(void *arg)
{
    qjt_announce(&writer_tid);
    if (arg)
        printf("%s%s\n", big, big); /* more than the stream's buffer holds */
    else
        nLog_au8("BIG", NLOG_DEBUG, "blocked", (const uint8_t *)big, sizeof big);
    return NULL;
}

/* Fills the pipe until a write would block; fd is left blocking. */
static void fill_pipe(int fd)
{
    static const char block[4096];
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (write(fd, block, sizeof block) > 0)
        ;
    while (write(fd, block, 1) > 0)
        ;
    fcntl(fd, F_SETFL, 0);
}

/* Standard output on the full pipe p, set up as `steps`, and a thread
 * blocked writing to it: a log call's dump of `big`, or with printf_writer
 * the program's own printf of it. 0 if the writer did not block. */
static int block_a_writer(int p[2], pthread_t *writer, int steps, int printf_writer)
{
    fill_pipe(p[1]);
    fflush(stdout);
    qjt_stdout_to(p[1]);
    set_up_as(steps);
    pthread_create(writer, NULL, dump_into_full_pipe, printf_writer ? big : NULL);
    if (qjt_wait_until_asleep(qjt_announced(&writer_tid)))
        return 1;
    qjt_fail("the writer did not block");
    return 0;
}

/* Points `stdout` at f and returns the stream it pointed at. musl declares
 * `stdout` const, and cases that need this are skipped there. */
static FILE *point_stdout_at(FILE *f)
{
    FILE *was = stdout;
#ifdef __GLIBC__
    stdout = f;
#else
    (void)f;
#endif
    return was;
}

/* A writer blocked on a full pipe, then fork. printf_writer: the writer is
 * the program's own printf, not a log call. With stdout_moved, the program
 * points `stdout` at another stream before it forks, so the blocked call
 * holds a stream that fork does not wait for, and the mutex: the child must
 * still be able to log. fork() returns within its bound, well under a
 * second, or at once after tear-down, without a nap; and leaves the
 * writer's stream held by the writer. */
static void fork_beside_blocked_writer(int steps, int printf_writer, int stdout_moved)
{
    int p[2], q[2];
    pthread_t writer;
    if (pipe(p) != 0 || pipe(q) != 0)
        { qjt_fail("no pipe"); return; }
    memset(big, 'b', sizeof big - 1);
    signal(SIGPIPE, SIG_IGN);
    if (!block_a_writer(p, &writer, steps, printf_writer))
        return;

    FILE *moved = stdout_moved ? point_stdout_at(fdopen(q[1], "w")) : NULL;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    naps = 0;
    pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        if (moved) {
            nLog("CHILD", NLOG_INFO, "logs");
            fflush(stdout);
        }
        _exit(0);
    }
    double ms = ms_since(&t0);
    int napped = naps;
    char took[32];
    snprintf(took, sizeof took, "%.1f", ms);
    if (ms >= (steps & TORN_DOWN ? 500 : 1000))
        qjt_fail("fork() returned after %s ms", took);
    if (steps & TORN_DOWN && napped)
        qjt_fail("fork() napped for standard output after tear-down");
    if (!moved && ftrylockfile(stdout) == 0) {
        funlockfile(stdout);
        qjt_fail("fork() let go of standard output, which the writer held");
    }
    if (moved)
        fclose(point_stdout_at(moved));
    else
        close(q[1]);
    expect_child(pid, q[0], moved ? "CHILD :INFO :logs\n" : NULL);
    fprintf(stderr, "    fork() returned after %s ms\n", took);
    close(p[0]); /* the writer's write fails, and it ends */
    pthread_join(writer, NULL);
}

/* --- fork while a call holds its line for a moment -----------------------
 * A dump blocked on a full pipe, which a thread drains 2 ms later: fork()
 * waits for the call to end, so that the child's copy of the buffer ends
 * with the dump's last row; and the forking thread, and its child, can
 * still be cancelled after the naps. Row r of the dump holds r's byte. */

static struct {
    int fd;
    pid_t tid;
} drainer;

static void *drain_after_2_ms(void *arg)
{
    (void)arg;
    const struct timespec wait = {0, 2000000};
    char buf[4096];
    qjt_announce(&drainer.tid);
    nanosleep(&wait, NULL);
    while (read(drainer.fd, buf, sizeof buf) > 0)
        ;
    return NULL;
}

static const char last_row[] = "      FF FF FF FF    FF FF FF FF    FF FF FF FF    FF FF FF FF \n";

static void fork_beside_brief_holder(void)
{
    int p[2], out[2];
    pthread_t writer, reader;
    if (pipe(p) != 0 || pipe(out) != 0)
        { qjt_fail("no pipe"); return; }
    for (size_t i = 0; i < sizeof big; i++)
        big[i] = (char)(i / 16);
    if (!block_a_writer(p, &writer, SET_UP, 0))
        return;
    drainer.fd = p[0];
    pthread_create(&reader, NULL, drain_after_2_ms, NULL);
    qjt_wait_until_asleep(qjt_announced(&drainer.tid));
    pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        expect_cancellable("the child");
        qjt_stdout_to(out[1]);
        if (qjt_failed())
            _exit(4);
        fflush(stdout);
        _exit(0);
    }
    expect_cancellable("the forking thread");
    close(out[1]);
    char got[4200];
    read_text(out[0], got, sizeof got);
    const char *end = child_end(pid);
    size_t n = strlen(got), k = sizeof last_row - 1;
    if (end)
        qjt_fail("the child %s", end);
    else if (n < k || strcmp(got + n - k, last_row) != 0)
        qjt_fail("the child's copy of the buffer ends inside the dump: fork() did not wait for it");
    pthread_join(writer, NULL);
    fflush(stdout);
    qjt_stdout_to_path("/dev/null"); /* the pipe's last writer goes: the reader ends */
    close(p[1]);
    pthread_join(reader, NULL);
}

/* --- fork while another thread flushes every stream ----------------------
 * fflush(NULL) takes the C library's list of streams, then each stream in
 * turn; fork() takes the list too, after the prepare handlers, which hold
 * standard output. A prepare handler registered before the library's runs
 * after it, and keeps the fork there until the flusher waits. The flusher
 * then waits on `after_fork` until the fork has returned: a thread that
 * had ended unjoined at the fork would be reported by ThreadSanitizer at
 * the child's exit. */

static int flush_now, after_fork[2];
static pid_t flusher_tid;

static void *flush_every_stream(void *arg)
{
    char c;
    (void)arg;
    while (!__atomic_load_n(&flush_now, __ATOMIC_ACQUIRE))
        sched_yield();
    qjt_announce(&flusher_tid);
    fflush(NULL);
    if (read(after_fork[0], &c, 1) < 0)
        return NULL;
    return NULL;
}

static void flush_while_forking(void)
{
    __atomic_store_n(&flush_now, 1, __ATOMIC_RELEASE);
    qjt_wait_until_asleep(qjt_announced(&flusher_tid)); /* in the flush, or after it */
}

static void fork_beside_flush_of_every_stream(void)
{
    int out[2];
    pthread_t flusher;
    if (pipe(out) != 0 || pipe(after_fork) != 0)
        { qjt_fail("no pipe"); return; }
    pthread_atfork(flush_while_forking, NULL, NULL);
    set_up_as(SET_UP);
    pthread_create(&flusher, NULL, flush_every_stream, NULL);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        qjt_stdout_to(out[1]);
        nLog("CHILD", NLOG_INFO, "logs");
        fflush(NULL);
        _exit(0);
    }
    close(after_fork[1]);
    close(out[1]);
    expect_child(pid, out[0], "CHILD :INFO :logs\n");
    pthread_join(flusher, NULL);
}

/* The same race from its other side, many times over: one thread flushes
 * every stream in a loop, with many streams open so that it holds the list
 * for a while, another logs in a loop, and the process forks again and
 * again. Taking standard output before the list would deadlock with the
 * flusher, which holds the list and waits for standard output; that comes
 * within a few dozen forks. Where a fork is slow (a sanitizer, valgrind, an
 * emulator, a busy machine) the loop ends after LOOP_SECONDS instead. */
enum { EXTRA_STREAMS = 40, LOOPED_FORKS = 2000, LOOP_SECONDS = 2 };

/* The loops yield at every turn: where threads run one at a time
 * (valgrind), two that never block would keep the forking one from
 * running. */

static int loops_stop;
static pid_t looper_tids[2];

static void *flush_in_a_loop(void *arg)
{
    (void)arg;
    qjt_announce(&looper_tids[0]);
    while (!__atomic_load_n(&loops_stop, __ATOMIC_ACQUIRE)) {
        fflush(NULL);
        sched_yield();
    }
    return NULL;
}

static void *log_in_a_loop(void *tid)
{
    qjt_announce(tid);
    while (!__atomic_load_n(&loops_stop, __ATOMIC_ACQUIRE)) {
        nLog("LOOP", NLOG_INFO, "a line");
        sched_yield();
    }
    return NULL;
}

static void forks_beside_looped_flushes(void)
{
    FILE *extra[EXTRA_STREAMS];
    for (int i = 0; i < EXTRA_STREAMS; i++)
        if (!(extra[i] = fopen("/dev/null", "w")))
            { qjt_fail("no stream"); return; }
    qjt_stdout_to_path("/dev/null");
    set_up_as(SET_UP);
    pthread_t flusher, logger;
    pthread_create(&flusher, NULL, flush_in_a_loop, NULL);
    pthread_create(&logger, NULL, log_in_a_loop, &looper_tids[1]);
    qjt_announced(&looper_tids[0]);
    qjt_announced(&looper_tids[1]);
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < LOOPED_FORKS && !qjt_failed() && ms_since(&t0) < LOOP_SECONDS * 1e3; i++) {
        const char *end = fork_and_reap();
        if (end)
            qjt_fail("a child %s", end);
    }
    __atomic_store_n(&loops_stop, 1, __ATOMIC_RELEASE);
    pthread_join(flusher, NULL);
    pthread_join(logger, NULL);
    for (int i = 0; i < EXTRA_STREAMS; i++)
        fclose(extra[i]);
}

/* --- stdout's lock after forks on either side of tear-down ----------------
 * What a fork held is let go once: a later fork after tear-down, which
 * holds nothing, must not release standard output again. A count that went
 * below zero would leave the lock with the next thread that takes it. */

static void *print_from_a_thread(void *arg)
{
    (void)arg;
    printf("printf from a thread\n");
    nLog("T", NLOG_INFO, "from a thread");
    fflush(stdout);
    return NULL;
}

static void forks_around_tear_down(void)
{
    int out[2];
    if (pipe(out) != 0)
        { qjt_fail("no pipe"); return; }
    set_up_as(SET_UP);
    naps = 0;
    const char *first = fork_and_reap();
    if (naps)
        qjt_fail("fork() napped though nothing held standard output");
    nLog_DeInit();
    const char *second = fork_and_reap();
    if (first || second)
        { qjt_fail("a child %s", first ? first : second); return; }
    qjt_stdout_to(out[1]);
    close(out[1]);
    printf("printf from main\n");
    fflush(stdout);
    pthread_t t;
    pthread_create(&t, NULL, print_from_a_thread, NULL);
    pthread_join(t, NULL);
    nLog("T", NLOG_INFO, "from main");
    fflush(stdout);
    qjt_stdout_to_path("/dev/null");
    char got[256];
    read_text(out[0], got, sizeof got);
    if (strcmp(got, "printf from main\nprintf from a thread\nT     :INFO :from a thread\nT     :INFO :from main\n") != 0)
        qjt_fail("the process wrote \"%s\"", got);
}

/* --- errno across fork() ---------------------------------------------------
 * fork() reports its own failure through errno, so its handlers give the
 * caller's back: here with every descriptor in use (a handler that opened a
 * file, to count threads say, would leave EMFILE), and while a log call
 * blocked on a full pipe holds the gate, so that the prepare handler naps. */

static void fork_keeps_errno(void)
{
    int p[2];
    pthread_t writer;
    struct rlimit few;
    if (pipe(p) != 0 || getrlimit(RLIMIT_NOFILE, &few) != 0)
        { qjt_fail("no pipe, or no limit of descriptors"); return; }
    memset(big, 'b', sizeof big - 1);
    signal(SIGPIPE, SIG_IGN);
    if (!block_a_writer(p, &writer, SET_UP, 0))
        return;
    if (few.rlim_cur > 64)
        few.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &few);
    while (open("/dev/null", O_RDONLY) >= 0)
        ;
    naps = 0;
    errno = EDOM;
    pid_t pid = fork();
    int e = errno;
    if (pid == 0) {
        if (e != EDOM)
            qjt_fail("the child's errno after fork() is %d, not EDOM (%d)", e, EDOM);
        _exit(0);
    }
    if (pid < 0)
        { qjt_fail("fork() failed: %d", e); return; }
    if (e != EDOM)
        qjt_fail("errno after fork() is %d, not EDOM (%d)", e, EDOM);
    else if (!naps)
        qjt_fail("fork() did not nap for the blocked call's gate");
    const char *end = child_end(pid);
    if (end)
        qjt_fail("the child %s", end);
    close(p[0]); /* the writer's write fails, and it ends */
    pthread_join(writer, NULL);
}

/* --- forks beside many threads that log ------------------------------------
 * Twelve threads log in a loop while the main thread forks again and again;
 * each child logs, flushes and exits. On a pipe whose reader takes 4 KiB
 * every 20 ms, the loggers block in their writes holding the gate and the
 * mutex, so that many a fork goes on without the gate past its bound: each
 * child must find the gate and the mutex free all the same. */

enum { LOGGERS = 12, FORKS_BESIDE_LOGGERS = 200 };

static void *read_slowly(void *arg)
{
    const struct timespec pause = {0, 20000000};
    char buf[4096];
    while (read(*(int *)arg, buf, sizeof buf) > 0)
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, NULL);
    return NULL;
}

static void forks_beside_loggers(int slow_pipe)
{
    pthread_t loggers[LOGGERS], reader;
    static pid_t tids[LOGGERS];
    int p[2];
    if (slow_pipe && pipe(p) != 0)
        { qjt_fail("no pipe"); return; }
    if (slow_pipe) {
        qjt_stdout_to(p[1]);
        close(p[1]);
        pthread_create(&reader, NULL, read_slowly, &p[0]);
    } else {
        qjt_stdout_to_path("/dev/null");
    }
    set_up_as(SET_UP);
    for (int i = 0; i < LOGGERS; i++)
        pthread_create(&loggers[i], NULL, log_in_a_loop, &tids[i]);
    for (int i = 0; i < LOGGERS; i++)
        qjt_announced(&tids[i]);
    int forks = qjt_scaled(FORKS_BESIDE_LOGGERS, 10);
    for (int i = 0; i < forks && !qjt_failed(); i++) {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            qjt_stdout_to_path("/dev/null");
            nLog("CHILD", NLOG_INFO, "forked %d", i);
            fflush(stdout);
            _exit(0);
        }
        const char *end = pid < 0 ? "was not forked" : child_end(pid);
        if (end)
            qjt_fail("child %d of %d %s", i + 1, forks, end);
    }
    __atomic_store_n(&loops_stop, 1, __ATOMIC_RELEASE);
    for (int i = 0; i < LOGGERS; i++)
        pthread_join(loggers[i], NULL);
    if (slow_pipe) {
        qjt_stdout_to_path("/dev/null"); /* the pipe's last writer goes: the reader ends */
        pthread_join(reader, NULL);
    }
}

/* --- forks held between their handlers --------------------------------------
 * A program's own prepare handler, registered before nLog_Init(), runs after
 * the library's, while the forking thread holds the gate. The forks that a
 * thread marks are held there for HELD_FORK_MS, longer than another
 * thread's prepare handler waits for the gate: that one forks without it,
 * and is between its handlers all the while. */

enum { HELD_FORK_MS = 30 };

static __thread int hold_this_fork;

static void hold_marked_fork(void)
{
    const struct timespec held = {0, HELD_FORK_MS * QJT_TIME_SCALE * 1000000L};
    if (hold_this_fork)
        clock_nanosleep(CLOCK_MONOTONIC, 0, &held, NULL);
}

/* A thread that forks in a loop, `forks` times (0: until loops_stop), at
 * most LOOP_SECONDS; with hold_every, every such fork of it is held. */
struct forker {
    int forks, hold_every;
    pid_t tid;
};

static void *fork_in_a_loop(void *arg)
{
    struct forker *f = arg;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    qjt_announce(&f->tid);
    for (int i = 0; (!f->forks || i < f->forks) && !__atomic_load_n(&loops_stop, __ATOMIC_ACQUIRE) &&
                    !qjt_failed() && ms_since(&t0) < LOOP_SECONDS * 1e3;
         i++) {
        hold_this_fork = f->hold_every && i % f->hold_every == 0;
        const char *end = fork_and_reap();
        if (end)
            qjt_fail("a child %s", end);
    }
    return NULL;
}

/* --- threads that fork at once ----------------------------------------------
 * glibc runs the fork handlers without a lock of its own, so several threads
 * can be between their prepare and parent handlers at once: four threads
 * fork in a loop while another logs, one of them holding one fork in 50.
 * Each parent handler gives back what its own prepare handler took; a gate
 * left held stops the logger for good, and the case with it. */

enum { FORKERS = 4, FORKS_EACH = 2000, HOLD_EVERY = 50 };

static void forks_from_several_threads(void)
{
    pthread_t logger, forkers[FORKERS];
    struct forker f[FORKERS];
    qjt_stdout_to_path("/dev/null");
    pthread_atfork(hold_marked_fork, NULL, NULL);
    set_up_as(SET_UP);
    pthread_create(&logger, NULL, log_in_a_loop, &looper_tids[1]);
    qjt_announced(&looper_tids[1]);
    for (int i = 0; i < FORKERS; i++) {
        f[i].forks = qjt_scaled(FORKS_EACH, 10);
        f[i].hold_every = i ? 0 : HOLD_EVERY;
        f[i].tid = 0;
        pthread_create(&forkers[i], NULL, fork_in_a_loop, &f[i]);
    }
    for (int i = 0; i < FORKERS; i++)
        pthread_join(forkers[i], NULL);
    __atomic_store_n(&loops_stop, 1, __ATOMIC_RELEASE);
    pthread_join(logger, NULL);
}

/* --- a child's exit() beside its parent's forks ------------------------------
 * The exit function that nLog_Init() registers waits for the forks between
 * their prepare and parent handlers. A child is past its own fork's, and
 * the forks of its parent's other threads are not in it: its exit() waits
 * for none. The main thread's forks are held while another thread forks in
 * a loop, so that the other's fork is between its handlers; each child
 * calls exit(), where a nap fails the case (see nanosleep() above). */

enum { EXITING_CHILDREN = 50 };

static void child_exits_at_once(void)
{
    pthread_t other;
    struct forker f = {0, 0, 0};
    qjt_stdout_to_path("/dev/null");
    pthread_atfork(hold_marked_fork, NULL, NULL);
    set_up_as(SET_UP);
    pthread_create(&other, NULL, fork_in_a_loop, &f);
    qjt_announced(&f.tid);
    int children = qjt_scaled(EXITING_CHILDREN, 10);
    hold_this_fork = 1;
    for (int i = 0; i < children && !qjt_failed(); i++) {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            child_exiting = 1;
            exit(0);
        }
        const char *end = pid < 0 ? "was not forked" : child_end(pid);
        if (end)
            qjt_fail("child %d of %d %s", i + 1, children, end);
    }
    __atomic_store_n(&loops_stop, 1, __ATOMIC_RELEASE);
    pthread_join(other, NULL);
}

/* --- the cases ----------------------------------------------------------- */

static void threads_without_set_up(void) { threads_of_child(0, 1); }
static void threads_serialised(void) { threads_of_child(SET_UP, 1); }
static void threads_after_tear_down(void) { threads_of_child(SET_UP | TORN_DOWN, 1); }
static void threads_set_up_again(void) { threads_of_child(SET_UP | TORN_DOWN | SET_UP_AGAIN, 1); }
static void threads_single_threaded_parent(void) { threads_of_child(SET_UP, 0); }
/* glibc's fork() then resets the list of streams but not standard output. */
static void threads_stdout_locked_by_caller(void)
{
    __fsetlocking(stdout, FSETLOCKING_BYCALLER);
    threads_of_child(SET_UP, 1);
}
static void forks_beside_loggers_null(void) { forks_beside_loggers(0); }
static void forks_beside_loggers_slow(void) { forks_beside_loggers(1); }
static void blocked_call(void) { fork_beside_blocked_writer(SET_UP, 0, 0); }
static void blocked_printf(void) { fork_beside_blocked_writer(SET_UP, 1, 0); }
static void blocked_after_tear_down(void) { fork_beside_blocked_writer(SET_UP | TORN_DOWN, 0, 0); }
static void blocked_call_stdout_moved(void) { fork_beside_blocked_writer(SET_UP, 0, 1); }

/* Why fork beside a thread blocked in a write cannot be tried here, or NULL. */
static const char *blocked_writer(void)
{
    if (RUNNING_ON_VALGRIND)
        return "under valgrind the child is left in the blocked thread's write, every signal blocked";
    return NULL;
}

/* Why the case that assigns to `stdout` while another thread uses it cannot
 * run here, or NULL. */
static const char *moves_stdout(void)
{
#ifndef __GLIBC__
    return "musl declares stdout const";
#endif
    if (THREAD_SANITIZER)
        return "ThreadSanitizer rightly reports the program's own race on stdout";
    return blocked_writer();
}

/* Why a child of a process with threads cannot call exit() here, or NULL. */
static const char *exit_in_threaded_child(void)
{
    return THREAD_SANITIZER ? "ThreadSanitizer's exit() in the child reports the parent's other threads as leaked" : NULL;
}

/* Why a child of a process with threads cannot start one here, or NULL. */
static const char *threads_after_threaded_fork(void)
{
    return THREAD_SANITIZER ? "ThreadSanitizer does not support threads started after such a fork" : NULL;
}

static const struct qjt_case cases[] = {
    {"child's thread, parent with threads, no set-up", threads_without_set_up, threads_after_threaded_fork},
    {"child's thread, parent with threads, serialised", threads_serialised, threads_after_threaded_fork},
    {"child's thread, parent with threads, torn down", threads_after_tear_down, threads_after_threaded_fork},
    {"child's thread, parent with threads, set up, torn down, set up", threads_set_up_again, threads_after_threaded_fork},
    {"child's thread, single-threaded parent, serialised", threads_single_threaded_parent, NULL},
    {"child's thread, parent with threads, stdout locked by the caller", threads_stdout_locked_by_caller, threads_after_threaded_fork},
    {"fork beside a log call blocked on a full pipe", blocked_call, blocked_writer},
    {"fork beside a printf blocked on a full pipe", blocked_printf, blocked_writer},
    {"fork beside a blocked log call after tear-down", blocked_after_tear_down, blocked_writer},
    {"fork beside a blocked log call, stdout moved", blocked_call_stdout_moved, moves_stdout},
    {"fork while another thread flushes every stream", fork_beside_flush_of_every_stream, NULL},
    {"forks while threads flush every stream and log in a loop", forks_beside_looped_flushes, NULL},
    {"fork beside a dump that a reader lets through after 2 ms", fork_beside_brief_holder, blocked_writer},
    {"set up, fork, torn down, fork: stdout's lock passes between threads", forks_around_tear_down, NULL},
    {"fork with every descriptor in use beside a blocked log call keeps errno", fork_keeps_errno, blocked_writer},
    {"forks beside twelve threads that log: every child logs and ends", forks_beside_loggers_null, NULL},
    {"forks beside twelve threads blocked on a slow pipe: every child logs and ends", forks_beside_loggers_slow, NULL},
    {"four threads fork in a loop beside one that logs", forks_from_several_threads, NULL},
    {"a child's exit() does not wait for its parent's forks", child_exits_at_once, exit_in_threaded_child},
};

int main(int argc, char **argv)
{
    return QJT_RUN_CASES(cases, argc, argv);
}
