/*
 * qjlog: tagged, levelled console lines and hex dumps on standard output.
 *
 * Every line opens with the tag, left-aligned in a field of at least six
 * characters, a colon, the level's five-character name and a colon:
 *
 *     NET   :INFO :link up
 *
 * On a terminal the whole line is coloured by its level (ERROR red, WARN
 * yellow, INFO blue, DEBUG green) and ends with ESC "[0m" before its newline;
 * redirected to a file or a pipe the library adds no escape byte (the
 * caller's tag, label and message are written as they are).
 *
 * After nLog_Init() the lines and dumps of concurrent threads never
 * interleave; before it (or after nLog_DeInit()) the calls run unserialised.
 * The library never flushes standard output, never allocates, never writes
 * to standard error and leaves errno as it found it. A signal handler may
 * log (not set up or tear down). While serialisation is on, fork() waits
 * (about 10 ms at the most) for a call that holds standard output, and the
 * child and the threads it starts can log at once. Under deferred
 * cancellation, a thread cancelled in a call finishes its line and releases
 * every lock first; asynchronous cancellation must not reach a call. See
 * nLog(3), NOTES.
 */
#ifndef QJLOG_H
#define QJLOG_H

#include <stdint.h>

/*
 * The version of this header, and of the library it comes with. The build
 * takes its version from these three lines. QJLOG_VERSION is one number,
 * 0xMMmmpp (0x010000 for 1.0.0), that grows with every release, for tests
 * in the preprocessor:
 *
 *     #if QJLOG_VERSION >= 0x010100
 */
#define QJLOG_VERSION_MAJOR 1
#define QJLOG_VERSION_MINOR 0
#define QJLOG_VERSION_PATCH 0
#define QJLOG_VERSION \
    ((QJLOG_VERSION_MAJOR << 16) | (QJLOG_VERSION_MINOR << 8) | QJLOG_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* Severity levels. Above NLOG_DEBUG a call writes nothing at all; at 0 or
 * below it writes no line (on a terminal only two reset sequences). */
#define NLOG_ERROR 1
#define NLOG_WARN  2
#define NLOG_INFO  3
#define NLOG_DEBUG 4

#if defined(__GNUC__) || defined(__clang__)
#define NLOG_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define NLOG_PRINTF_FORMAT(f, a)
#endif

/*
 * Switches serialisation on: creates the library's mutex. Returns 0, or 1
 * after writing "pthread_mutex_init failed" to standard output. Call it
 * before other threads start logging; a second call while serialisation is
 * on returns 0 and keeps the mutex in service.
 */
int32_t nLog_Init(void);

/*
 * Switches serialisation off: destroys the mutex and returns 0, or returns
 * the platform's error of the failed destroy (EBUSY on glibc while a log call
 * holds the lock), in which case serialisation stays on. Call it after
 * logging stopped: musl's destroy does not check, and returns 0 then.
 */
int32_t nLog_DeInit(void);

/*
 * Writes one line: the prefix, then the message formatted from a printf
 * format (null or "" gives the prefix alone), then a newline.
 *
 *     nLog("NET", NLOG_INFO, "link %s", "up");   ->   NET   :INFO :link up
 *
 * The message keeps at most 254 bytes; a longer one is cut and followed
 * by the line "WARNING: Previous log was truncated due to insufficient buffer
 * size" and an empty line. If formatting fails the line reads
 * "vsnprintf Error" after the prefix and is left without its newline.
 */
void nLog(const char *tag, int32_t level, const char *format, ...)
    NLOG_PRINTF_FORMAT(3, 4);

/*
 * Writes a hex dump: a header "TAG   :LEVEL:label (Len=N)", then the bytes
 * as upper-case hex, sixteen to a row, in groups of four; every row is
 * indented by six spaces and every byte is followed by one space.
 *
 *     USB   :DEBUG:rx (Len=5)
 *           00 01 02 03    04
 *
 * Writes nothing if data is null while length is not 0; writes no dump
 * (on a terminal only the colour and reset sequences) if length exceeds
 * 2147483647.
 */
void nLog_au8(const char *tag, int32_t level, const char *label,
              const uint8_t *data, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif /* QJLOG_H */
