/* What a signal handler's call writes when it goes around the stream, in C
 * so that it runs on every build, musl's too:
 *  - handlers at 10 Hz and 2 kHz on a full non-blocking pipe that nobody
 *    reads: the program runs to its end, errno kept;
 *  - a crash handler's call inside a dump: short writes continued where
 *    they stopped, cancellation left as the handler had it, the bytes on
 *    the descriptor of the stream that `stdout` names;
 *  - with musl, a handler inside its own thread's blocked fwrite while
 *    another thread waits for the stream (the lock word's waiters bit).
 * Each run is a process of its own under a time limit: a hang (a frozen
 * program) is a failure, never a stuck test. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qjlog.h>

#include "support/cases.h"
#include "support/instrumentation.h"
#include "support/io.h"
#include "support/reap.h"
#include "support/settle.h"

/* The library writes around the stream with write(2), through its PLT: this
 * definition comes before the C library's. glibc's stdio writes through its
 * own internal entry point and musl's through bare system calls (glibc 2.36
 * and musl 1.2.3: a printf and fflush never reach a write() that the program
 * defines), so only the library's direct writes and this program's own come
 * here. Each writes at most write_limit bytes (0: all). */
static size_t write_limit;
static int writes;

ssize_t write(int fd, const void *p, size_t n)
{
    writes++;
    if (write_limit && n > write_limit)
        n = write_limit;
    return syscall(SYS_write, fd, p, n);
}

/* Fills the pipe whose write end is fd until a write would block; returns
 * how many bytes that took, and leaves fd blocking. */
static size_t fill_with_x(int fd)
{
    char block[4096];
    size_t filled = 0;
    ssize_t w;
    memset(block, 'x', sizeof block);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while ((w = write(fd, block, sizeof block)) > 0 || (w = write(fd, block, 1)) > 0)
        filled += (size_t)w;
    fcntl(fd, F_SETFL, 0);
    return filled;
}

static void on_signal(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigaction(sig, &sa, NULL);
}

/* --- handlers on a full non-blocking pipe -----------------------------------
 * Standard output is a pipe that nobody reads, filled and non-blocking; the
 * main thread logs until the timer's handler, which logs too, has run
 * `calls` times. A handler that waited for room would still be waiting when
 * the next signal came, the main thread would never run again, and the
 * case would hang. Such a wait begins only where the signal lands while the
 * main thread's call holds the stream: at 2 kHz the stream keeps its buffer
 * (which glibc empties at each failed write), and one signal in many does;
 * at 10 Hz, with fewer signals, the stream is unbuffered, and nearly every
 * signal lands in its write. */

static volatile sig_atomic_t handler_calls, handler_errno_lost;

static void log_on_timer(int sig)
{
    (void)sig;
    int saved = errno;
    errno = EDOM;
    nLog("TIMER", NLOG_WARN, "call %d", (int)handler_calls);
    if (errno != EDOM)
        handler_errno_lost = 1;
    handler_calls++;
    errno = saved;
}

static void set_timer(int hz)
{
    struct itimerval every = {{0, hz ? 1000000 / hz : 0}, {0, hz ? 1000000 / hz : 0}};
    setitimer(ITIMER_REAL, &every, NULL);
}

static void full_nonblocking_stdout(void)
{
    int p[2];
    if (pipe(p) != 0) {
        qjt_fail("no pipe");
        _exit(1);
    }
    signal(SIGPIPE, SIG_IGN);
    fill_with_x(p[1]);
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    qjt_stdout_to(p[1]);
}

static void handlers_on_full_pipe(int hz, int calls, int set_up)
{
    full_nonblocking_stdout();
    if (hz < 100)
        setvbuf(stdout, NULL, _IONBF, 0);
    if (set_up)
        nLog_Init();
    on_signal(SIGALRM, log_on_timer, SA_RESTART);
    set_timer(hz);
    for (int i = 0; handler_calls < calls; i++) {
        errno = ERANGE;
        nLog("MAIN", NLOG_INFO, "line %d", i);
        if (errno != ERANGE) {
            qjt_fail("the main thread's call changed errno to %d", errno);
            break;
        }
    }
    set_timer(0);
    if (handler_errno_lost)
        qjt_fail("a handler's call changed errno");
}

/* 10 Hz for a second or two; 2 kHz for as many calls as the build affords. */
static void full_pipe_10_hz(void) { handlers_on_full_pipe(10, 15, 1); }
static void full_pipe_10_hz_no_set_up(void) { handlers_on_full_pipe(10, 15, 0); }
static void full_pipe_2_khz(void) { handlers_on_full_pipe(2000, qjt_scaled(2000, 200), 1); }
static void full_pipe_2_khz_no_set_up(void) { handlers_on_full_pipe(2000, qjt_scaled(2000, 200), 0); }

/* --- a crash handler's call inside a dump ------------------------------------
 * The dump's data runs into a page that cannot be read, so the call faults
 * holding the stream; the SIGSEGV handler's calls are re-entered and write
 * around it. Standard output is fully buffered, and the dump's first bytes
 * are in its buffer at the crash. The handler ends the process. */

static void (*crash_words)(void);

static void on_crash(int sig)
{
    (void)sig;
    crash_words();
    _exit(42);
}

/* In a child whose descriptor 1 is `fd1`; with `moved` >= 0, `stdout` is a
 * stream on that descriptor instead (glibc only: musl declares stdout
 * const). */
static void dump_and_crash(int fd1, int moved)
{
    static char buf[1 << 16];
    qjt_stdout_to(fd1);
#ifdef __GLIBC__
    if (moved >= 0)
        stdout = fdopen(moved, "w");
#else
    (void)moved;
#endif
    setvbuf(stdout, buf, _IOFBF, sizeof buf);
    nLog_Init();
    long page = sysconf(_SC_PAGESIZE);
    uint8_t *two = mmap(NULL, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (two == MAP_FAILED || mprotect(two + page, (size_t)page, PROT_NONE) != 0)
        _exit(3);
    on_signal(SIGSEGV, on_crash, 0);
    on_signal(SIGBUS, on_crash, 0);
    nLog_au8("MAIN", NLOG_INFO, "runs off", two + page - 256, 512);
    _exit(4);
}

static int temp_file(void)
{
    char path[] = "/tmp/qjlog-handler-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        unlink(path);
    return fd;
}

/* Runs a child that crashes in a dump with `words` as its handler's, and
 * returns what reached descriptor 1 and, with `moved`, what reached the
 * descriptor of the stream that `stdout` named. ThreadSanitizer's _exit()
 * and valgrind's (which runs the C library's clean-up) flush stdio after
 * the handler's bytes: there only their start is compared. */
static void crash_with(void (*words)(void), int moved, char *got, size_t size, char *got_moved)
{
    int fd1 = temp_file(), other = moved ? temp_file() : -1;
    got[0] = '\0';
    if (fd1 < 0 || (moved && other < 0)) {
        qjt_fail("no temporary file");
        return;
    }
    crash_words = words;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0)
        dump_and_crash(fd1, other);
    int status = qjt_reap(pid, 10000 * QJT_TIME_SCALE);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 42) {
        const char *how = qjt_ending(status);
        qjt_fail("the crashing child %s", how ? how : "exited with status 0");
    }
    got[qjt_read_back(fd1, got, size - 1)] = '\0';
    if (moved)
        got_moved[qjt_read_back(other, got_moved, size - 1)] = '\0';
    close(fd1);
    if (other >= 0)
        close(other);
}

static void expect_output(const char *who, const char *got, const char *want)
{
    int flushed_after = THREAD_SANITIZER || RUNNING_ON_VALGRIND;
    size_t n = strlen(want);
    if (strncmp(got, want, n) != 0 || (!flushed_after && got[n])) {
        size_t at = 0;
        while (got[at] && got[at] == want[at])
            at++;
        qjt_fail("%s: %zu bytes, the first %zu as expected, then \"%.40s\"", who, strlen(got), at, got + at);
    }
}

/* Short writes: each write(2) takes at most 1000 bytes, and the handler's
 * dump has a 6000-byte label whose bytes differ wherever a write resumes
 * from a wrong place. */
enum { LABEL_LEN = 6000, WRITE_LIMIT = 1000 };
static char long_label[LABEL_LEN + 1];

static void make_long_label(void)
{
    for (int i = 0; i < LABEL_LEN; i++)
        long_label[i] = (char)('A' + i % 26);
}

static const uint8_t four[4] = {0, 1, 2, 3};

static void dump_in_short_writes(void)
{
    write_limit = WRITE_LIMIT;
    int before = writes;
    nLog_au8("CRASH", NLOG_ERROR, long_label, four, sizeof four);
    if (writes - before < LABEL_LEN / WRITE_LIMIT)
        qjt_fail("%d writes for the dump: were none short?", writes - before);
}

static void short_writes_continue(void)
{
    static char got[LABEL_LEN + 4096], want[LABEL_LEN + 128];
    make_long_label();
    snprintf(want, sizeof want, "CRASH :ERROR:%s (Len=4)\n      00 01 02 03 \n", long_label);
    crash_with(dump_in_short_writes, 0, got, sizeof got, NULL);
    expect_output("the file", got, want);
}

/* Cancellation: the handler sets each state itself before its call. */
static void log_with_each_cancel_state(void)
{
    static const struct {
        int state;
        const char *name;
    } states[] = {{PTHREAD_CANCEL_ENABLE, "enabled"}, {PTHREAD_CANCEL_DISABLE, "disabled"}};
    for (int i = 0; i < 2; i++) {
        int after;
        pthread_setcancelstate(states[i].state, NULL);
        nLog("CRASH", NLOG_ERROR, "cancellation %s", states[i].name);
        pthread_setcancelstate(states[i].state, &after);
        if (after != states[i].state)
            qjt_fail("cancellation %s before the handler's call, %s after it", states[i].name,
                     states[!i].name);
    }
}

static void cancel_state_kept(void)
{
    char got[4096];
    crash_with(log_with_each_cancel_state, 0, got, sizeof got, NULL);
    expect_output("the file", got, "CRASH :ERROR:cancellation enabled\nCRASH :ERROR:cancellation disabled\n");
}

/* `stdout` names a stream on another descriptor than 1. */
static void last_words(void)
{
    nLog("CRASH", NLOG_ERROR, "to the stream's own descriptor");
}

static void stdout_moved(void)
{
    char got[4096], got_moved[4096];
    crash_with(last_words, 1, got, sizeof got, got_moved);
    if (got[0])
        qjt_fail("descriptor 1 got \"%.60s\"", got);
    else
        expect_output("the stream's descriptor", got_moved, "CRASH :ERROR:to the stream's own descriptor\n");
}

static const char *stdout_const(void)
{
#ifndef __GLIBC__
    return "musl declares stdout const";
#else
    return NULL;
#endif
}

/* --- musl: a handler inside its own thread's blocked fwrite -----------------
 * The main thread's fwrite() is blocked on a full pipe, holding the stream;
 * another thread waits for the stream in a log call, so that musl's lock
 * word carries its waiters bit beside the owner; then a signal's handler on
 * the main thread logs. Its call must see that its own thread holds the
 * stream and write around it, whole; then a reader drains the pipe, and
 * the fwrite's bytes, the handler's line and the other thread's line all
 * arrive. Without set-up the other thread only waits for the stream; with
 * it, it holds the gate as well. */

enum { PRINTED = 16384 };
static char printed[PRINTED + 1];

static struct {
    int r;
    pid_t main_tid, waiter_tid;
    pthread_t main_thread;
    char *got;
    size_t len;
} held;
static int fwrite_started, handler_started;

static const char handler_line[] = "HANDLR:INFO :inside the blocked fwrite\n";
static const char waiter_line[] = "WAITER:INFO :after the fwrite\n";

static void log_inside_fwrite(int sig)
{
    (void)sig;
    __atomic_store_n(&handler_started, 1, __ATOMIC_RELEASE);
    nLog("HANDLR", NLOG_INFO, "inside the blocked fwrite");
}

static void *log_after_fwrite(void *arg)
{
    (void)arg;
    qjt_announce(&held.waiter_tid);
    nLog("WAITER", NLOG_INFO, "after the fwrite");
    return NULL;
}

/* Lets the waiter and the handler in, each once the one before sleeps,
 * then reads the pipe to its end. */
static void *drive_and_read(void *arg)
{
    pthread_t *waiter = arg;
    static char got[1 << 20];
    while (!__atomic_load_n(&fwrite_started, __ATOMIC_ACQUIRE))
        sched_yield();
    qjt_wait_until_asleep(held.main_tid);
    pthread_create(waiter, NULL, log_after_fwrite, NULL);
    qjt_wait_until_asleep(qjt_announced(&held.waiter_tid));
    pthread_kill(held.main_thread, SIGUSR1);
    while (!__atomic_load_n(&handler_started, __ATOMIC_ACQUIRE))
        sched_yield();
    qjt_wait_until_asleep(held.main_tid);
    held.len = qjt_read_all(held.r, got, sizeof got - 1);
    got[held.len] = '\0';
    held.got = got;
    return NULL;
}

/* Takes the one copy of `part` out of s (of length *n); 0 if it is not
 * there exactly once. */
static int take_out(char *s, size_t *n, const char *part)
{
    char *at = strstr(s, part);
    size_t k = strlen(part);
    if (!at || strstr(at + 1, part))
        return 0;
    memmove(at, at + k, *n - (size_t)(at - s) - k + 1);
    *n -= k;
    return 1;
}

static void handler_inside_blocked_fwrite(int set_up)
{
    int p[2];
    if (pipe(p) != 0)
        { qjt_fail("no pipe"); return; }
    held.r = p[0];
    held.main_tid = (pid_t)syscall(SYS_gettid);
    held.main_thread = pthread_self();
    for (int i = 0; i < PRINTED; i++)
        printed[i] = i % 64 == 63 ? '\n' : (char)('a' + i / 64 % 26);
    size_t filled = fill_with_x(p[1]);
    qjt_stdout_to(p[1]);
    close(p[1]);
    if (set_up)
        nLog_Init();
    on_signal(SIGUSR1, log_inside_fwrite, SA_RESTART);
    pthread_t reader, waiter;
    pthread_create(&reader, NULL, drive_and_read, &waiter);
    __atomic_store_n(&fwrite_started, 1, __ATOMIC_RELEASE);
    fwrite(printed, 1, PRINTED, stdout);
    pthread_join(waiter, NULL);
    fflush(stdout);
    qjt_stdout_to_path("/dev/null"); /* the pipe's last writer goes */
    pthread_join(reader, NULL);
    if (!held.got)
        { qjt_fail("the reader read nothing"); return; }
    size_t n = held.len;
    if (!take_out(held.got, &n, handler_line))
        qjt_fail("the handler's line is not there once, whole");
    else if (!take_out(held.got, &n, waiter_line))
        qjt_fail("the waiting thread's line is not there once, whole");
    else if (n != filled + PRINTED || strspn(held.got, "x") != filled || strcmp(held.got + filled, printed) != 0)
        qjt_fail("the fwrite's bytes: %zu bytes after the lines were taken out, for %zu", n, filled + PRINTED);
}

static void blocked_fwrite(void) { handler_inside_blocked_fwrite(0); }
static void blocked_fwrite_set_up(void) { handler_inside_blocked_fwrite(1); }

/* glibc's stdio counts its own holds as flockfile() does, so a handler's
 * call there writes into the stream that the fwrite is updating: nothing
 * is promised about those bytes (nLog(3), Signal handlers). */
static const char *needs_musl(void)
{
#ifdef __GLIBC__
    return "with glibc a handler's call inside the program's own stdio writes into its stream";
#else
    return NULL;
#endif
}

static const struct qjt_case cases[] = {
    {"full non-blocking pipe, a 10 Hz handler logs, serialised", full_pipe_10_hz, NULL},
    {"full non-blocking pipe, a 10 Hz handler logs, no set-up", full_pipe_10_hz_no_set_up, NULL},
    {"full non-blocking pipe, a 2 kHz handler logs, serialised", full_pipe_2_khz, NULL},
    {"full non-blocking pipe, a 2 kHz handler logs, no set-up", full_pipe_2_khz_no_set_up, NULL},
    {"crash handler's dump in short writes", short_writes_continue, NULL},
    {"crash handler's calls keep the cancellation state", cancel_state_kept, NULL},
    {"crash handler's call, stdout a stream on another descriptor", stdout_moved, stdout_const},
    {"handler inside its thread's blocked fwrite, another thread waiting", blocked_fwrite, needs_musl},
    {"handler inside its thread's blocked fwrite, another thread waiting, serialised", blocked_fwrite_set_up, needs_musl},
};

int main(int argc, char **argv)
{
    return QJT_RUN_CASES(cases, argc, argv);
}
