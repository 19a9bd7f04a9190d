/*
 * Calls one case many times with standard output on /dev/null, for
 * callgrind.sh: each case is its own function, so that callgrind can count
 * the instructions inside it alone.
 * usage: qjlog_icount CASE CALLS
 *        qjlog_icount --formats   (the cases of bench/formats.h, and their formats)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <qjlog.h>

#include "formats.h"

/* Sets library calls beside printf calls that write comparable text, each behind a function
   without parameters so that main can pick one by name from a table and call it in a loop. The
   cases for the shared formats are generated: an entry added to either list gains three functions,
   three table rows and a line of --formats without an edit here. The hand-written cases need a
   function and a row each. This array is never written, so the dumps are of zero bytes. */
static uint8_t bytes[4096];

__attribute__((noinline)) void icount_qjlog_line(void)
{
    nLog("NET", NLOG_INFO, "link %s speed %d", "up", 1000);
}

__attribute__((noinline)) void icount_printf_line(void)
{
    printf("%-6s:%s:link %s speed %d\n", "NET", "INFO ", "up", 1000);
}

/* Writes the same bytes as icount_printf_line, with "NET" already padded to six columns; the two
   counts differ by the cost of two %s conversions. */
__attribute__((noinline)) void icount_printf_literal_line(void)
{
    printf("NET   :INFO :link %s speed %d\n", "up", 1000);
}

__attribute__((noinline)) void icount_floor_line(void)
{
    /* main has put standard output on /dev/null, which is no terminal, so the abort is not reached
       and only the cost of the test is added. */
    if (isatty(fileno(stdout)))
        abort();
    printf("%-6s:%s:link %s speed %d\n", "NET", "INFO ", "up", 1000);
}

/* Holds 300 characters and a terminating zero: main fills all but the last byte, which stays zero
   as static storage. */
static char cut[301];

__attribute__((noinline)) void icount_qjlog_cut(void)
{
    nLog("NET", NLOG_INFO, "%s", cut);
}

__attribute__((noinline)) void icount_printf_cut(void)
{
    /* The precision keeps 254 of the 300 characters, so 46 are dropped before the warning and the
       empty line. */
    printf("%-6s:%s:%.254s\n%s\n\n", "NET", "INFO ", cut,
           "WARNING: Previous log was truncated due to insufficient buffer size");
}

__attribute__((noinline)) void icount_qjlog_dump(void)
{
    nLog_au8("NET", NLOG_INFO, "rx", bytes, sizeof bytes);
}

__attribute__((noinline)) void icount_qjlog_dump16(void)
{
    nLog_au8("NET", NLOG_INFO, "rx", bytes, 16);
}

/* Prints the pairs alone, without header, line breaks or grouping: 4096 calls of three characters,
   12288 bytes in all. */
__attribute__((noinline)) void icount_printf_dump(void)
{
    for (size_t i = 0; i < sizeof bytes; i++)
        printf("%02X ", bytes[i]);
}

/* Each format of bench/formats.h through the library, and through printf
 * after the terminal test (the floor), with the prefix as conversions or
 * (literal) as text: the second is what a program that wrote the line
 * itself would pay. */
#define FORMAT_CASES(name, format, ...)                                        \
    __attribute__((noinline)) void icount_qjlog_##name(void)                   \
    {                                                                          \
        nLog("NET", NLOG_INFO, format, __VA_ARGS__);                           \
    }                                                                          \
    __attribute__((noinline)) void icount_floor_##name(void)                   \
    {                                                                          \
        if (isatty(fileno(stdout)))                                            \
            abort();                                                           \
        printf("%-6s:%s:" format "\n", "NET", "INFO ", __VA_ARGS__);          \
    }                                                                          \
    __attribute__((noinline)) void icount_literal_##name(void)                 \
    {                                                                          \
        if (isatty(fileno(stdout)))                                            \
            abort();                                                           \
        printf("NET   :INFO :" format "\n", __VA_ARGS__);                     \
    }
/* Function definitions need no separator, so the lists expand here as they stand. */
COMMON_FORMATS(FORMAT_CASES)
FLOAT_FORMATS(FORMAT_CASES)

#define FORMAT_ENTRIES(name, format, ...)                                                                 \
    {"qjlog_" #name, icount_qjlog_##name}, {"floor_" #name, icount_floor_##name},                         \
        {"literal_" #name, icount_literal_##name},
#define FORMAT_NAMES(name, format, ...) "qjlog_" #name " " format "\n"

static const struct {
    /* The CASE argument must match this exactly. */
    const char *name;
    void (*call)(void);
} cases[] = {
    COMMON_FORMATS(FORMAT_ENTRIES)
    FLOAT_FORMATS(FORMAT_ENTRIES)
    {"qjlog_line", icount_qjlog_line},
    {"printf_line", icount_printf_line},
    {"printf_literal_line", icount_printf_literal_line},
    {"floor_line", icount_floor_line},
    {"qjlog_cut", icount_qjlog_cut},
    {"printf_cut", icount_printf_cut},
    {"qjlog_dump16", icount_qjlog_dump16},
    {"qjlog_dump", icount_qjlog_dump},
    {"printf_dump", icount_printf_dump},
};

int main(int argc, char **argv)
{
    /* Handled before the freopen below, since this list has to reach the caller's standard output. */
    if (argc == 2 && strcmp(argv[1], "--formats") == 0) {
        /* The entries join into a single literal at compile time. fputs interprets no conversions,
           so a format appears as written, with %% still doubled. */
        fputs(COMMON_FORMATS(FORMAT_NAMES) FLOAT_FORMATS(FORMAT_NAMES), stdout);
        return 0;
    }
    if (argc != 3 || !freopen("/dev/null", "w", stdout))
        return 2;
    long calls = atol(argv[2]);
    memset(cut, 'c', sizeof cut - 1);
    /* The search ends before the first call, so its length adds nothing to the repeated part. */
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        if (strcmp(argv[1], cases[c].name) != 0)
            continue;
        nLog_Init();
        for (long i = 0; i < calls; i++)
            cases[c].call();
        nLog_DeInit();
        return 0;
    }
    /* No case had that name; with standard output already on /dev/null, the exit status is the
       only sign. */
    return 2;
}
