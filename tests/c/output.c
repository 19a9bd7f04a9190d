/* Exact bytes of lines and dumps from a C program, redirected to a file and
 * on a raw pseudo-terminal, through the C library's own stdio, formatter and
 * mutex; then lines and dumps from several threads, each whole. Needs no C++
 * runtime, so it runs on every build, and is the check of a musl build. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <qjlog.h>

#include "support/ansi.h"
#include "support/io.h"

/* Checks the logger from outside by comparing what reaches descriptor 1 with expected text. A
   table pairs small calls with the bytes each must give in a file and on a terminal; every call is
   captured twice into the shared buffer got, and each capture must be compared before the next
   overwrites it. A second stage lets several threads write into one file, then parses that file
   record by record. Both stages add to one failure count, which decides the exit status, while
   trouble in the set-up ends the program at once. */
static const uint8_t twenty[20] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                   0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13};
static char text300[301];

static void plain_line(void) { nLog("NET", NLOG_INFO, "link %s", "up"); }
static void long_tag(void) { nLog("STORAGE", NLOG_ERROR, "%d%% full", 97); }
static void fast_path(void) { nLog("FAST", NLOG_DEBUG, "%d %i %u %x %X %s %%", INT_MIN, -1, UINT_MAX, 0xdeadbeefu, 0xbeefu, "str"); }
static void c_library_path(void) { nLog("FMT", NLOG_WARN, "%5d|%-4s|%08.3f|%c|%lld|%#x", 42, "ab", 3.14159, 'z', -9000000000LL, 255); }
/* The expected text holds the message for ENOENT, so this relies on call_on setting errno just
   before the call. */
static void caller_errno(void) { nLog("ERR", NLOG_ERROR, "open: %m"); }
static void null_format(void) { nLog("NULL", NLOG_INFO, NULL); }
static void cut_message(void) { nLog("CUT", NLOG_DEBUG, "%s", text300); }
static void level_zero(void) { nLog("ZERO", 0, "dropped"); }
static void level_five(void) { nLog("FIVE", 5, "dropped"); }
static void dump(void) { nLog_au8("USB", NLOG_DEBUG, "rx", twenty, sizeof twenty); }
static void dump_empty(void) { nLog_au8("USB", NLOG_WARN, "none", NULL, 0); }
static void dump_null_data(void) { nLog_au8("USB", NLOG_WARN, "bad", NULL, 4); }
/* The length is far beyond the 20 bytes of the array, and the table expects no header and no rows,
   just colour codes on a terminal. */
static void dump_too_long(void) { nLog_au8("USB", NLOG_ERROR, "huge", twenty, 0x80000000u); }

/* Twenty bytes make one full row of 16 and a second of 4. The last newline is left out because on
   a terminal the colour reset comes between the final space and that newline. */
#define ROWS "      00 01 02 03    04 05 06 07    08 09 0A 0B    0C 0D 0E 0F \n      10 11 12 13 "

static const struct {
    const char *name;
    void (*call)(void);
    const char *file, *terminal; /* NULL: the cut line, built at run time */
} cases[] = {
    {"line", plain_line, "NET   :INFO :link up\n", BLUE "NET   :INFO :link up" RESET "\n"},
    {"long tag", long_tag, "STORAGE:ERROR:97% full\n", RED "STORAGE:ERROR:97% full" RESET "\n"},
    {"plain conversions", fast_path, "FAST  :DEBUG:-2147483648 -1 4294967295 deadbeef BEEF str %\n",
     GREEN "FAST  :DEBUG:-2147483648 -1 4294967295 deadbeef BEEF str %" RESET "\n"},
    {"flags, width, precision, length", c_library_path, "FMT   :WARN :   42|ab  |0003.142|z|-9000000000|0xff\n",
     YELLOW "FMT   :WARN :   42|ab  |0003.142|z|-9000000000|0xff" RESET "\n"},
    {"%m is the caller's error", caller_errno, "ERR   :ERROR:open: No such file or directory\n",
     RED "ERR   :ERROR:open: No such file or directory" RESET "\n"},
    {"null format", null_format, "NULL  :INFO :\n", BLUE "NULL  :INFO :" RESET "\n"},
    {"cut at 254", cut_message, NULL, NULL},
    {"level 0", level_zero, "", RESET RESET},
    {"level 5", level_five, "", ""},
    {"dump", dump, "USB   :DEBUG:rx (Len=20)\n" ROWS "\n", GREEN "USB   :DEBUG:rx (Len=20)\n" ROWS RESET "\n"},
    {"empty dump", dump_empty, "USB   :WARN :none (Len=0)\n", YELLOW "USB   :WARN :none (Len=0)" RESET "\n"},
    {"dump of null data", dump_null_data, "", ""},
    {"dump too long", dump_too_long, "", RED RESET},
};

static char got[4096];
static size_t got_len;
static int failures;

/* Status 2 keeps a broken set-up apart from a failed comparison, for which main returns 1. */
static void die(const char *what)
{
    perror(what);
    exit(2);
}

/* Runs call with descriptor 1 on fd, and leaves its bytes in the stream;
 * every call finds errno ENOENT and must leave it so. */
static void call_on(int fd, void (*call)(void), int *saved_errno)
{
    int saved = qjt_stdout_swap(fd);
    if (saved < 0)
        die("redirect stdout");
    /* Set after the redirection, and read back before stdout is restored, so that neither step's
       own effect on errno is taken for the logger's. */
    errno = ENOENT;
    call();
    *saved_errno = errno;
    qjt_stdout_back(saved);
}

static void capture_file(void (*call)(void), int *saved_errno)
{
    FILE *f = tmpfile();
    if (!f)
        die("tmpfile");
    call_on(fileno(f), call, saved_errno);
    got_len = qjt_read_back(fileno(f), got, sizeof got);
    fclose(f);
}

static void capture_terminal(void (*call)(void), int *saved_errno)
{
    struct qjt_terminal t;
    if (qjt_terminal_open(&t) != 0)
        die("pseudo-terminal");
    call_on(t.slave, call, saved_errno);
    if (qjt_terminal_close(&t) != 0)
        die("terminal reader");
    /* Size and bytes are used only once the close has succeeded, and copied before the free.
       Output beyond 4096 bytes is dropped, yet still fails the comparison, as every expected text
       is far shorter. */
    got_len = t.size < sizeof got ? t.size : sizeof got;
    memcpy(got, t.bytes, got_len);
    qjt_terminal_free(&t);
}

/* Judges the latest capture in got. Lengths are compared before bytes, so missing or extra output
   fails too, and a changed errno fails a case even when its bytes are right. */
static void expect(const char *name, const char *where, const char *want, int saved_errno)
{
    size_t n = strlen(want);
    if (got_len == n && memcmp(got, want, n) == 0 && saved_errno == ENOENT)
        return;
    failures++;
    fprintf(stderr, "FAIL %s, %s%s\n", name, where, saved_errno == ENOENT ? "" : ": errno changed");
    qjt_print_visible("got     ", got, got_len);
    qjt_print_visible("expected", want, n);
}

static void check_output(void)
{
    static char cut_file[512], cut_terminal[512];
    /* Fills 300 of the 301 bytes; the last stays zero from static storage and ends the string.
       This must come before the loop, since cut_message logs this text. */
    memset(text300, 'c', 300);
    snprintf(cut_file, sizeof cut_file, "CUT   :DEBUG:%.254s\n" WARNING "\n\n", text300);
    snprintf(cut_terminal, sizeof cut_terminal, GREEN "CUT   :DEBUG:%.254s" RESET "\n" WARNING "\n" RESET "\n", text300);

    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        /* Only NULL selects the cut line; an empty string is a real expectation, that nothing is
           written. */
        const char *file = cases[i].file ? cases[i].file : cut_file;
        const char *terminal = cases[i].terminal ? cases[i].terminal : cut_terminal;
        int saved_errno;
        capture_file(cases[i].call, &saved_errno);
        expect(cases[i].name, "redirected", file, saved_errno);
        capture_terminal(cases[i].call, &saved_errno);
        expect(cases[i].name, "terminal", terminal, saved_errno);
    }
}

/* --- threads: every line and every dump whole, in each thread's order ----
 * Each thread dumps bytes of its own value, in more rows than one piece of
 * output holds, so that a dump torn by another thread's output shows. */

enum { THREADS = 4, CALLS = 500, DUMP = 1024 };

static void *log_lines(void *arg)
{
    int t = (int)(intptr_t)arg;
    uint8_t bytes[DUMP];
    char tag[8];
    /* Each thread gets a byte of its own: thread 0 dumps 00, thread 3 dumps 33. A row from another
       thread inside a dump therefore never matches. */
    memset(bytes, t * 0x11, sizeof bytes);
    snprintf(tag, sizeof tag, "T%d", t);
    for (int i = 0; i < CALLS; i++) {
        nLog(tag, NLOG_INFO, "thread %d line %d", t, i);
        nLog_au8(tag, NLOG_DEBUG, "rx", bytes, sizeof bytes);
    }
    return NULL;
}

/* Reads one thread's line or dump from f; returns its thread, or -1 for
 * anything else. (The C++ tests' record walker needs a C++ runtime, which a
 * musl build lacks.) */
static int read_record(FILE *f, char *line, size_t size, int next[], int dumps[])
{
    char expected[128];
    int t;
    /* The number is range-checked before it indexes next and dumps. A stray dump row starts with
       spaces, so it fails the match on T and ends the walk. */
    if (!fgets(line, (int)size, f) || sscanf(line, "T%d", &t) != 1 || t < 0 || t >= THREADS)
        return -1;
    snprintf(expected, sizeof expected, "T%d    :INFO :thread %d line %d\n", t, t, next[t]);
    if (strcmp(line, expected) == 0) {
        next[t]++;
        return t;
    }
    snprintf(expected, sizeof expected, "T%d    :DEBUG:rx (Len=%d)\n", t, DUMP);
    if (strcmp(line, expected) != 0)
        return -1;
    unsigned v = (unsigned)t * 0x11;
    snprintf(expected, sizeof expected, "      %02X %02X %02X %02X    %02X %02X %02X %02X    "
             "%02X %02X %02X %02X    %02X %02X %02X %02X \n", v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v);
    /* All 1024 / 16 = 64 rows must follow the header directly, with nothing in between. A row is
       64 characters with its newline, which fits the caller's 128-byte buffer. */
    for (int r = 0; r < DUMP / 16; r++)
        if (!fgets(line, (int)size, f) || strcmp(line, expected) != 0)
            return -1;
    dumps[t]++;
    return t;
}

static void check_threads(void)
{
    FILE *f = tmpfile();
    if (!f)
        die("tmpfile");
    if (nLog_Init() != 0)
        die("nLog_Init");
    /* Descriptor 1 belongs to the whole process, so it is swapped once, before any thread starts,
       and put back only after all are joined; otherwise some output would miss the file. */
    int saved = qjt_stdout_swap(fileno(f));
    if (saved < 0)
        die("redirect stdout");
    pthread_t threads[THREADS];
    for (int t = 0; t < THREADS; t++)
        pthread_create(&threads[t], NULL, log_lines, (void *)(intptr_t)t);
    for (int t = 0; t < THREADS; t++)
        pthread_join(threads[t], NULL);
    qjt_stdout_back(saved);
    int deinit = nLog_DeInit();

    int next[THREADS] = {0}, dumps[THREADS] = {0}, records = 0;
    /* Starts empty so that the failure message has a string to print even if the file holds
       nothing. Later it keeps the last line read, the one that stopped the walk. */
    char line[128] = "";
    rewind(f);
    while (read_record(f, line, sizeof line, next, dumps) >= 0)
        records++;
    /* Each of the 4 threads makes 500 lines and 500 dumps, 4000 records in all. The end-of-file
       test also catches stray bytes after a full count. */
    if (records != 2 * THREADS * CALLS || !feof(f)) {
        failures++;
        fprintf(stderr, "FAIL threads: %d whole records of %d, then: %s\n", records, 2 * THREADS * CALLS, line);
    }
    if (deinit != 0) {
        failures++;
        fprintf(stderr, "FAIL nLog_DeInit after the threads returned %d\n", deinit);
    }
    fclose(f);
}

int main(void)
{
    /* These calls run before nLog_Init, which check_threads calls for its own stage, so the table
       covers the logger without that set-up. */
    check_output();
    check_threads();
    fprintf(stderr, "%s\n", failures ? "FAILED" : "all exact");
    return failures != 0;
}
