/* Logging from signal handlers, in C so that it runs on every build, musl's
 * too. Two interval timers interrupt a main thread that logs in a loop, and
 * both handlers log (and interrupt each other); every line that reaches the
 * file, pipe or pseudo-terminal must be one of the lines logged, whole and
 * exact, and every line logged must be there once. Then the handler that
 * interrupts the program's own printf, the crash handler of a dump that
 * runs into an unmapped page, and the order of lines that a program keeps
 * with flockfile() or a handler outside any call. Each run is a process of
 * its own under a time limit: a hang is a failure, never a stuck test. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <qjlog.h>

#include "support/ansi.h"
#include "support/cases.h"
#include "support/instrumentation.h"
#include "support/io.h"
#include "support/reap.h"

/* A line as C would write it, escapes shown. */
static const char *shown(const char *s, size_t n)
{
    static char out[256];
    size_t o = 0;
    for (size_t i = 0; i < n && o + 5 < sizeof out; i++) {
        if (s[i] == '\033')
            o += (size_t)snprintf(out + o, sizeof out - o, "\\e");
        else if (s[i] == '\n')
            o += (size_t)snprintf(out + o, sizeof out - o, "\\n");
        else
            out[o++] = s[i];
    }
    out[o] = '\0';
    return out;
}

static double seconds_since(const struct timespec *t0)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)(t.tv_sec - t0->tv_sec) + (double)(t.tv_nsec - t0->tv_nsec) / 1e9;
}

/* --- a run: a process of its own, its stdout on a fixture ----------------- */

enum output { TO_FILE, TO_PIPE, TO_PTY, TO_SLOW_PIPE, TO_LATE_PIPE };
static const char *const output_names[] = {"file", "pipe", "pseudo-terminal", "slow pipe", "late pipe"};

/* How many bytes a run's process has logged (estimated from above) and its
 * reader has read: on a pseudo-terminal the main thread waits while the
 * reader is behind. Shared with the process, which inherits the mapping. */
struct flow {
    long logged, read;
};
static struct flow *flow;

struct captured {
    char *bytes;
    size_t len, cap;
    int status; /* the process's, as qjt_reap returns it */
};

static void keep(struct captured *c, const char *p, size_t n)
{
    if (c->len + n + 1 > c->cap) {
        c->cap = (c->len + n + 1) * 2;
        c->bytes = realloc(c->bytes, c->cap);
        if (!c->bytes)
            abort();
    }
    memcpy(c->bytes + c->len, p, n);
    c->len += n;
    c->bytes[c->len] = '\0';
}

/* Reads fd until its writers are gone; a slow reader takes 8 bytes a
 * millisecond for its first 0.5 s, so that the writers' pipe stays full; a
 * late one takes nothing for its first 0.2 s, then as little until 1.2 s.
 * A process that never ends is the case runner's to stop. */
static void read_to_end(struct captured *c, int fd, enum output out)
{
    int slow = out == TO_SLOW_PIPE || out == TO_LATE_PIPE;
    if (out == TO_LATE_PIPE) {
        const struct timespec late = {0, 200000000};
        nanosleep(&late, NULL);
    }
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        int slowly = slow && seconds_since(&t0) < (out == TO_LATE_PIPE ? 1.2 : 0.5);
        char buf[65536];
        ssize_t r = read(fd, buf, slowly ? 8 : sizeof buf);
        if (r > 0) {
            keep(c, buf, (size_t)r);
            __atomic_fetch_add(&flow->read, (long)r, __ATOMIC_RELAXED);
        } else if (r == 0 || errno != EINTR) {
            return; /* a pseudo-terminal says EIO once its last writer is gone */
        }
        if (slowly) {
            const struct timespec nap = {0, 1000000};
            nanosleep(&nap, NULL);
        }
    }
}

/* Runs body(arg) in a process whose standard output is on `out`; returns
 * what it wrote and how it ended. */
static struct captured run(enum output out, void (*body)(const void *), const void *arg)
{
    struct captured c = {NULL, 0, 0, 0};
    keep(&c, "", 0);
    if (!flow && (flow = mmap(NULL, sizeof *flow, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED)
        abort();
    flow->logged = flow->read = 0;
    int w = -1, r = -1;
    char path[] = "/tmp/qjlog-signal-XXXXXX";
    if (out == TO_FILE) {
        w = mkstemp(path);
        unlink(path);
    } else if (out == TO_PTY) {
        if (qjt_open_raw_terminal(&r, &w) != 0)
            r = w = -1;
    } else {
        int p[2];
        if (pipe(p) == 0) {
            r = p[0];
            w = p[1];
#ifdef F_SETPIPE_SZ
            if (out == TO_SLOW_PIPE)
                fcntl(w, F_SETPIPE_SZ, 4096);
#endif
        }
    }
    if (w < 0) {
        qjt_fail("no %s", output_names[out]);
        return c;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(w, STDOUT_FILENO);
        close(w);
        if (r >= 0)
            close(r);
        qjt_stdout_buffered();
        body(arg);
        fflush(stdout);
        _exit(0);
    }
    if (out == TO_FILE) {
        c.status = qjt_reap(pid, -1);
        char buf[65536];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(w, buf, sizeof buf, at)) > 0) {
            keep(&c, buf, (size_t)n);
            at += n;
        }
        close(w);
    } else {
        close(w);
        read_to_end(&c, r, out);
        close(r);
        c.status = qjt_reap(pid, -1);
    }
    return c;
}

/* Fails unless the process exited with `code`. */
static int ended_with(const struct captured *c, int code)
{
    if (WIFEXITED(c->status) && WEXITSTATUS(c->status) == code)
        return 1;
    const char *how = qjt_ending(c->status);
    qjt_fail("the process %s", how ? how : "exited with status 0");
    return 0;
}

/* --- the scenario: two timers' handlers log while the main thread logs ---- */

enum source { MAIN, ALRM, PROF, SOURCES };
static const char *const tags[SOURCES] = {"MAIN", "ALRM", "PROF"};
/* The main thread's dump goes through the stream in several pieces, a
 * handler's straight to the descriptor in two. */
static const size_t dump_len[SOURCES] = {600, 100, 100};
enum { MAX_DUMP = 600, MAX_COUNT = 200000 };
static uint8_t dump_data[SOURCES][MAX_DUMP];

/* Each row's first byte says whose it is and which row: source in the top
 * two bits, row in the others. */
static void make_dump_data(void)
{
    for (int s = 0; s < SOURCES; s++)
        for (size_t i = 0; i < dump_len[s]; i++)
            dump_data[s][i] = (uint8_t)(i % 16 ? i : (size_t)s << 6 | i / 16);
}

static int rows_of(enum source s)
{
    return (int)((dump_len[s] + 15) / 16);
}

struct scenario {
    int set_up;
    int dumps;
    int restart; /* SA_RESTART */
    int big_buffer; /* the main thread's lines stay in the stream's buffer */
    int paced; /* the main thread leaves a reader time to keep up */
};

static int counts[SOURCES]; /* lines logged by each; a handler touches only its own */
static volatile sig_atomic_t errno_changed;

/* "d<k>": the label of dump k, written without the C library's formatter,
 * which a handler must not call. */
static void label_of(char *label, int k)
{
    char digits[12];
    int n = 0;
    do
        digits[n++] = (char)('0' + k % 10);
    while (k /= 10);
    *label++ = 'd';
    while (n)
        *label++ = digits[--n];
    *label = '\0';
}

static int scenario_dumps;

static long digits(long v)
{
    long n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

/* The bytes of s's line or dump k on a pseudo-terminal: colour, tag field,
 * ":INFO :", reset and newline, the message or the label, count and rows. */
static long bytes_of(enum source s, int k)
{
    long n = 7 + 6 + 7 + 4 + 1;
    if (!scenario_dumps)
        return n + 2 + digits(k);
    n += 1 + digits(k) + 6 + digits((long)dump_len[s]) + 1;
    for (size_t i = 0; i < dump_len[s]; i += 16) {
        long row = dump_len[s] - i < 16 ? (long)(dump_len[s] - i) : 16;
        n += 1 + 6 + 3 * row + 3 * ((row - 1) / 4);
    }
    return n;
}

static void log_one(enum source s, int k)
{
    __atomic_fetch_add(&flow->logged, bytes_of(s, k), __ATOMIC_RELAXED);
    if (scenario_dumps) {
        char label[16];
        label_of(label, k);
        nLog_au8(tags[s], NLOG_INFO, label, dump_data[s], dump_len[s]);
    } else {
        nLog(tags[s], NLOG_INFO, "n=%d", k);
    }
}

static void on_timer(int sig)
{
    enum source s = sig == SIGALRM ? ALRM : PROF;
    int k = counts[s]++, saved = errno;
    errno = 1000 + k;
    log_one(s, k);
    if (errno != 1000 + k)
        errno_changed = 1;
    errno = saved;
}

static void start_timers(int flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_timer;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask); /* each may interrupt the other */
    sigaction(SIGALRM, &sa, NULL);
    sigaction(SIGPROF, &sa, NULL);
    struct itimerval alrm = {{0, 500}, {0, 500}}, prof = {{0, 333}, {0, 333}};
    setitimer(ITIMER_REAL, &alrm, NULL);
    setitimer(ITIMER_PROF, &prof, NULL);
}

static void stop_timers(void)
{
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    setitimer(ITIMER_PROF, &off, NULL);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGALRM);
    sigaddset(&both, SIGPROF);
    sigprocmask(SIG_BLOCK, &both, NULL);
}

/* Some work between two lines, so that a run writes megabytes, not more;
 * paced, also until the reader is less than 8 KiB behind. */
static void work(int paced)
{
    do
        for (volatile int i = 0; i < 2000; i++)
            ;
    while (paced && __atomic_load_n(&flow->logged, __ATOMIC_RELAXED) - __atomic_load_n(&flow->read, __ATOMIC_RELAXED) > 8192);
}

static void scenario_body(const void *arg)
{
    const struct scenario *sc = arg;
    static char big[8 << 20];
    if (sc->big_buffer)
        setvbuf(stdout, big, _IOFBF, sizeof big);
    if (sc->set_up)
        nLog_Init();
    scenario_dumps = sc->dumps;
    make_dump_data();
    int max_main = sc->dumps ? 4000 : sc->big_buffer ? 100000 : MAX_COUNT;
    start_timers(sc->restart ? SA_RESTART : 0);
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (seconds_since(&t0) < 0.25 && counts[MAIN] < max_main) {
        log_one(MAIN, counts[MAIN]++);
        work(sc->paced);
    }
    stop_timers();
    printf("END %d %d %d %d\n", counts[MAIN], counts[ALRM], counts[PROF], (int)errno_changed);
}

/* The exact line (without its newline) of line or dump header k of s. */
static size_t expected_head(char *out, size_t size, enum source s, int k, int dumps, int tty)
{
    char label[16];
    label_of(label, k);
    if (dumps)
        return (size_t)snprintf(out, size, "%s%-6s:INFO :%s (Len=%zu)", tty ? BLUE : "", tags[s], label,
                                dump_len[s]);
    return (size_t)snprintf(out, size, "%s%-6s:INFO :n=%d%s", tty ? BLUE : "", tags[s], k, tty ? RESET : "");
}

/* Row r of s's dump: six spaces, then "XX " a byte, groups of four apart. */
static size_t expected_row(char *out, enum source s, size_t r, int tty)
{
    size_t n = 0, end = (r + 1) * 16 < dump_len[s] ? (r + 1) * 16 : dump_len[s];
    n += (size_t)sprintf(out, "      ");
    for (size_t i = r * 16; i < end; i++)
        n += (size_t)sprintf(out + n, "%s%02X ", i % 16 && i % 4 == 0 ? "   " : "", dump_data[s][i]);
    if (end == dump_len[s] && tty)
        n += (size_t)sprintf(out + n, RESET);
    return n;
}

/* Every line is one of those logged, whole; each logged one is there once;
 * the main thread's in order. */
static void check_scenario(const struct captured *c, const struct scenario *sc, int tty)
{
    static unsigned char seen[SOURCES][MAX_COUNT];
    int rows[SOURCES][64];
    memset(seen, 0, sizeof seen);
    memset(rows, 0, sizeof rows);
    make_dump_data();
    int next_main = 0, end[SOURCES] = {-1, -1, -1}, errno_bad = -1;
    const char *stop = c->bytes + c->len;
    for (const char *at = c->bytes, *nl; at < stop && !qjt_failed(); at = nl + 1) {
        nl = memchr(at, '\n', (size_t)(stop - at));
        if (!nl) {
            qjt_fail("the output ends in a part of a line: \"%s\"", shown(at, (size_t)(stop - at)));
            break;
        }
        size_t n = (size_t)(nl - at);
        char line[512], want[512]; /* sscanf() reads a string to its end first */
        if (n >= sizeof line) {
            qjt_fail("a line too long: \"%s\"", shown(at, n));
            break;
        }
        memcpy(line, at, n);
        line[n] = '\0';
        const char *p = line;
        if (end[0] >= 0) {
            qjt_fail("a line after the last: \"%s\"", shown(p, n));
        } else if (n > 4 && memcmp(p, "END ", 4) == 0) {
            if (sscanf(p, "END %d %d %d %d", &end[MAIN], &end[ALRM], &end[PROF], &errno_bad) != 4)
                qjt_fail("a torn last line: \"%s\"", shown(p, n));
        } else if (sc->dumps && n > 6 && memcmp(p, "      ", 6) == 0) {
            unsigned first;
            enum source s;
            if (sscanf(p + 6, "%2X", &first) != 1 || (s = (enum source)(first >> 6)) >= SOURCES ||
                (int)(first & 63) >= rows_of(s) || expected_row(want, s, first & 63, tty) != n ||
                memcmp(p, want, n) != 0) {
                qjt_fail("a row that no dump had: \"%s\"", shown(p, n));
                break;
            }
            rows[s][first & 63]++;
        } else {
            const char *head = p + (tty ? strlen(BLUE) : 0);
            int s = 0, k = -1;
            while (s < SOURCES && strncmp(head, tags[s], 4) != 0)
                s++;
            if (s < SOURCES)
                sscanf(head + 13, sc->dumps ? "d%d" : "n=%d", &k);
            if (s == SOURCES || k < 0 || k >= MAX_COUNT ||
                expected_head(want, sizeof want, (enum source)s, k, sc->dumps, tty) != n || memcmp(p, want, n) != 0)
                qjt_fail("a line that nobody logged: \"%s\"", shown(p, n));
            else if (seen[s][k]++)
                qjt_fail("a line twice: \"%s\"", shown(p, n));
            else if (s == MAIN && k != next_main++)
                qjt_fail("the main thread's line %d after %d", k, next_main - 2);
        }
    }
    if (qjt_failed())
        return;
    if (end[0] < 0) {
        qjt_fail("no last line");
        return;
    }
    if (errno_bad)
        qjt_fail("a handler's call changed errno");
    for (int s = 0; s < SOURCES && !qjt_failed(); s++) {
        for (int k = 0; k < end[s] && !qjt_failed(); k++)
            if (!seen[s][k])
                qjt_fail("%s's line %d of %d is missing", tags[s], k, end[s]);
        for (int r = 0; sc->dumps && r < rows_of((enum source)s) && !qjt_failed(); r++)
            if (rows[s][r] != end[s])
                qjt_fail("%s's dump row %d is there %d times for %d dumps", tags[s], r, rows[s][r], end[s]);
    }
    if (!qjt_failed())
        fprintf(stderr, "    %d lines of the main thread, %d and %d of the handlers\n", end[MAIN], end[ALRM],
                end[PROF]);
}

/* On a pseudo-terminal whose buffer is full (20 KiB here), the kernel takes
 * a line in parts, and a signal between two parts lets a handler's line fall
 * between them: there the main thread waits for the reader to keep up. */
static void scenario(enum output out, const struct scenario *how)
{
    struct scenario sc = *how;
    sc.paced = out == TO_PTY;
    struct captured c = run(out, scenario_body, &sc);
    if (ended_with(&c, 0))
        check_scenario(&c, &sc, out == TO_PTY);
    free(c.bytes);
}

/* --- a handler that interrupts the program's own printf ------------------- */

static void printf_body(const void *arg)
{
    if (*(const int *)arg)
        nLog_Init();
    start_timers(SA_RESTART);
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int k = 0; seconds_since(&t0) < 0.25; k++)
        printf("printf %d\n", k);
    stop_timers();
    printf("END\n");
}

/* The handlers' lines land inside the stream's buffer that printf is
 * updating, so nothing is promised about the bytes; the process must end. */
static void interrupted_printf(enum output out, int set_up)
{
    struct captured c = run(out, printf_body, &set_up);
    if (ended_with(&c, 0) && (c.len < 4 || memcmp(c.bytes + c.len - 4, "END\n", 4) != 0))
        qjt_fail("no last line");
    free(c.bytes);
}

/* --- a crash inside a dump ------------------------------------------------ */

/* A label longer than a pipe takes in one write: a write of it can be short. */
static char long_label[6000];
static const uint8_t four[4] = {0, 1, 2, 3};

static void on_crash(int sig)
{
    (void)sig;
    errno = 77;
    nLog("CRASH", NLOG_ERROR, "last words");
    if (long_label[0])
        nLog_au8("CRASH", NLOG_ERROR, long_label, four, sizeof four);
    _exit(errno == 77 ? 42 : 43);
}

/* The data runs into a page that cannot be read, far enough on that the
 * call has taken its locks when it faults; standard output is fully
 * buffered, so the line before it is still in the buffer at the crash. */
static void fill_and_crash(int set_up);

static void crash_body(const void *arg)
{
    fill_and_crash(*(const int *)arg);
}

static void on_tick(int sig)
{
    (void)sig;
}

enum crash_how { PLAIN, SET_UP, FULL_NONBLOCKING_PIPE, FULL_PIPE_AND_TICKS };

/* FULL_NONBLOCKING_PIPE: standard output on a pipe that nobody reads, made
 * non-blocking and filled: the handler's write would block, and must give
 * up. FULL_PIPE_AND_TICKS: standard output's pipe (read late) filled, and a
 * timer without SA_RESTART whose signals interrupt the handler's write. */
static void fill_and_crash(int how)
{
    static char buf[1 << 16];
    setvbuf(stdout, buf, _IOFBF, sizeof buf);
    int p[2];
    if (how == FULL_NONBLOCKING_PIPE && pipe(p) == 0)
        dup2(p[1], STDOUT_FILENO);
    if (how >= FULL_NONBLOCKING_PIPE) {
#ifdef F_SETPIPE_SZ
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096);
#endif
        fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
        while (write(STDOUT_FILENO, "x", 1) == 1)
            ;
    }
    if (how == FULL_PIPE_AND_TICKS) {
        memset(long_label, 'L', sizeof long_label - 1);
        fcntl(STDOUT_FILENO, F_SETFL, 0);
        struct sigaction tick_action;
        memset(&tick_action, 0, sizeof tick_action);
        tick_action.sa_handler = on_tick;
        sigaction(SIGALRM, &tick_action, NULL);
        struct itimerval tick = {{0, 10000}, {0, 10000}};
        setitimer(ITIMER_REAL, &tick, NULL);
    }
    if (how != PLAIN)
        nLog_Init();
    long page = sysconf(_SC_PAGESIZE);
    uint8_t *two = mmap(NULL, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (two == MAP_FAILED || mprotect(two + page, (size_t)page, PROT_NONE) != 0)
        _exit(3);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_crash;
    sigaction(SIGSEGV, &sa, NULL);
    sigaction(SIGBUS, &sa, NULL);
    nLog("MAIN", NLOG_INFO, "before");
    nLog_au8("MAIN", NLOG_INFO, "runs off", two + page - 256, 512);
    _exit(4);
}

/* Fails unless the handler's words follow the pipe's filler, if any, and
 * end the output. ThreadSanitizer's _exit() and valgrind's (which runs the
 * C library's clean-up) flush stdio after them. */
static void expect_last_words(const struct captured *c, const char *want)
{
    const char *words = c->bytes + strspn(c->bytes, "x");
    size_t n = strlen(want);
    int flushed_after = THREAD_SANITIZER || RUNNING_ON_VALGRIND;
    if (strncmp(words, want, n) != 0 || (!flushed_after && words[n]))
        qjt_fail("wrote \"%s\" after %d bytes of filler", shown(words, strlen(words)), (int)(words - c->bytes));
}

static void crash_in_dump(enum output out, int how)
{
    struct captured c = run(out, crash_body, &how);
    if (ended_with(&c, 42))
        expect_last_words(&c, out == TO_PTY ? RED "CRASH :ERROR:last words" RESET "\n" : "CRASH :ERROR:last words\n");
    free(c.bytes);
}

/* --- the order that a program keeps ---------------------------------------- */

static void flockfile_group(void)
{
    flockfile(stdout);
    printf("printf before\n");
    nLog("GROUP", NLOG_INFO, "inside");
    printf("printf after\n");
    funlockfile(stdout);
}

static void on_usr1(int sig)
{
    (void)sig;
    nLog("USR1", NLOG_INFO, "from the handler");
}

/* A handler that interrupts no call logs through the stream, in order. */
static void handler_outside_a_call(void)
{
    signal(SIGUSR1, on_usr1);
    printf("printf before\n");
    raise(SIGUSR1);
    printf("printf after\n");
}

struct ordered {
    void (*body)(void);
    int set_up;
};

static void ordered_body(const void *arg)
{
    const struct ordered *o = arg;
    static char buf[1 << 16];
    setvbuf(stdout, buf, _IOFBF, sizeof buf);
    if (o->set_up)
        nLog_Init();
    o->body();
}

static void in_order(void (*body)(void), int set_up, const char *line)
{
    struct ordered o = {body, set_up};
    struct captured c = run(TO_FILE, ordered_body, &o);
    char want[256];
    snprintf(want, sizeof want, "printf before\n%s\nprintf after\n", line);
    if (ended_with(&c, 0) && strcmp(c.bytes, want) != 0)
        qjt_fail("wrote \"%s\"", shown(c.bytes, c.len));
    free(c.bytes);
}

/* --- the cases ------------------------------------------------------------ */

#define SCENARIO(name, out, ...)                                                                                       \
    static void name(void)                                                                                             \
    {                                                                                                                  \
        static const struct scenario sc = {__VA_ARGS__, 0};                                                             \
        scenario(out, &sc);                                                                                            \
    }
/*       name              output       set-up dumps restart big buffer */
SCENARIO(lines_file, TO_FILE, 1, 0, 1, 0)
SCENARIO(lines_file_no_set_up, TO_FILE, 0, 0, 1, 0)
SCENARIO(lines_pipe, TO_PIPE, 1, 0, 1, 0)
SCENARIO(lines_pipe_no_set_up, TO_PIPE, 0, 0, 1, 0)
SCENARIO(lines_pty, TO_PTY, 1, 0, 1, 0)
SCENARIO(lines_pty_no_set_up, TO_PTY, 0, 0, 1, 0)
SCENARIO(dumps_file, TO_FILE, 1, 1, 1, 0)
SCENARIO(dumps_file_no_set_up, TO_FILE, 0, 1, 1, 0)
SCENARIO(dumps_pipe, TO_PIPE, 1, 1, 1, 0)
SCENARIO(dumps_pty_no_set_up, TO_PTY, 0, 1, 1, 0)
SCENARIO(lines_slow_pipe_no_restart, TO_SLOW_PIPE, 1, 0, 0, 1)

static void printf_file(void) { interrupted_printf(TO_FILE, 0); }
static void printf_pipe_set_up(void) { interrupted_printf(TO_PIPE, 1); }
static void printf_pty(void) { interrupted_printf(TO_PTY, 0); }
static void crash_file(void) { crash_in_dump(TO_FILE, PLAIN); }
static void crash_file_set_up(void) { crash_in_dump(TO_FILE, SET_UP); }
static void crash_pty_set_up(void) { crash_in_dump(TO_PTY, SET_UP); }
static void crash_full_pipe(void)
{
    int how = FULL_NONBLOCKING_PIPE;
    struct captured c = run(TO_FILE, crash_body, &how);
    ended_with(&c, 42);
    free(c.bytes);
}

static void crash_interrupted_write(void)
{
    char want[sizeof long_label + 100];
    memset(long_label, 'L', sizeof long_label - 1);
    snprintf(want, sizeof want, "CRASH :ERROR:last words\nCRASH :ERROR:%s (Len=4)\n      00 01 02 03 \n", long_label);
    memset(long_label, 0, sizeof long_label);
    int how = FULL_PIPE_AND_TICKS;
    struct captured c = run(TO_LATE_PIPE, crash_body, &how);
    if (ended_with(&c, 42))
        expect_last_words(&c, want);
    free(c.bytes);
}
static void group(void) { in_order(flockfile_group, 0, "GROUP :INFO :inside"); }
static void group_set_up(void) { in_order(flockfile_group, 1, "GROUP :INFO :inside"); }
static void handler_outside(void) { in_order(handler_outside_a_call, 0, "USR1  :INFO :from the handler"); }
static void handler_outside_set_up(void) { in_order(handler_outside_a_call, 1, "USR1  :INFO :from the handler"); }

static const char *no_sa_restart(void)
{
#ifndef F_SETPIPE_SZ
    return "no F_SETPIPE_SZ to make the pipe small";
#else
    return NULL;
#endif
}

static const struct qjt_case cases[] = {
    {"lines, file, serialised", lines_file, NULL},
    {"lines, file, no set-up", lines_file_no_set_up, NULL},
    {"lines, pipe, serialised", lines_pipe, NULL},
    {"lines, pipe, no set-up", lines_pipe_no_set_up, NULL},
    {"lines, pseudo-terminal, serialised", lines_pty, NULL},
    {"lines, pseudo-terminal, no set-up", lines_pty_no_set_up, NULL},
    {"dumps, file, serialised", dumps_file, NULL},
    {"dumps, file, no set-up", dumps_file_no_set_up, NULL},
    {"dumps, pipe, serialised", dumps_pipe, NULL},
    {"dumps, pseudo-terminal, no set-up", dumps_pty_no_set_up, NULL},
    {"lines, full small pipe, handlers without SA_RESTART", lines_slow_pipe_no_restart, no_sa_restart},
    {"handlers interrupt printf, file", printf_file, NULL},
    {"handlers interrupt printf, pipe, serialised", printf_pipe_set_up, NULL},
    {"handlers interrupt printf, pseudo-terminal", printf_pty, NULL},
    {"crash inside a dump, file", crash_file, NULL},
    {"crash inside a dump, file, serialised", crash_file_set_up, NULL},
    {"crash inside a dump, pseudo-terminal, serialised", crash_pty_set_up, NULL},
    {"crash inside a dump, full non-blocking pipe, serialised", crash_full_pipe, NULL},
    {"crash inside a dump, full pipe read late, a timer interrupting the write", crash_interrupted_write, NULL},
    {"printf, log, printf under flockfile", group, NULL},
    {"printf, log, printf under flockfile, serialised", group_set_up, NULL},
    {"a handler outside any call", handler_outside, NULL},
    {"a handler outside any call, serialised", handler_outside_set_up, NULL},
};

int main(int argc, char **argv)
{
    return QJT_RUN_CASES(cases, argc, argv);
}
