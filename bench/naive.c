/*
 * Writes log lines and hex dumps to standard output in many small stdio calls. Each call that
 * passes the level check runs between begin(), which takes the mutex and sets the colour, and
 * end(), which resets the colour and releases the mutex. Every return after begin() therefore has
 * to go through end().
 */
#include "naive.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

static const char *const names[4] = {"ERROR", "WARN ", "INFO ", "DEBUG"};
static const char *const colors[4] = {"\033[0;31m", "\033[0;33m", "\033[0;34m", "\033[0;32m"};

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
/* Read separately by begin() and end(), so it must not change during a call: run naive_init()
   before any thread logs. */
static int serialised;

void naive_init(void)
{
    serialised = 1;
}

static int tty(void)
{
    return isatty(fileno(stdout));
}

static void begin(int32_t level)
{
    if (serialised)
        pthread_mutex_lock(&mutex);
    if (tty())
        printf("%s", level >= 1 && level <= 4 ? colors[level - 1] : "\033[0m");
}

static void end(int newline)
{
    if (tty())
        printf("\033[0m");
    if (newline)
        printf("\n");
    if (serialised)
        pthread_mutex_unlock(&mutex);
}

void naive_log(const char *tag, int32_t level, const char *format, ...)
{
    if (level > 4)
        return;
    begin(level);
    if (level <= 0) {
        end(0);
        return;
    }
    printf("%-6s:%s:", tag, names[level - 1]);
    if (format && *format) {
        char buf[256];
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(buf, 255, format, ap);
        va_end(ap);
        if (n < 0) {
            printf("vsnprintf Error");
            end(0);
            return;
        }
        printf("%s", buf);
        /* vsnprintf() returns the full length: 254 characters fit in the 255 bytes given, while
           300 leave 254 and bring the warning. The newline of puts() and that of end(1) make the
           empty line after it. */
        if (n >= 255) {
            if (tty())
                printf("\033[0m");
            puts("\nWARNING: Previous log was truncated due to insufficient buffer size");
        }
    }
    end(1);
}

void naive_dump(const char *tag, int32_t level, const char *label,
                const uint8_t *data, uint64_t length)
{
    if (level > 4 || (length && !data))
        return;
    begin(level);
    /* The length is printed as an int, so a larger one stops here with no header. */
    if (level <= 0 || length > 0x7FFFFFFF) {
        end(0);
        return;
    }
    printf("%-6s:%s:%s (Len=%d)", tag, names[level - 1], label, (int)length);
    for (uint64_t i = 0; i < length; i++) {
        /* Tested first, as multiples of 16 are also multiples of 4: byte 16 starts a row, bytes 4,
           8 and 12 get a wider gap. */
        if (i % 16 == 0)
            printf("\n   " "   ");
        else if (i % 4 == 0)
            printf("   ");
        printf("%02X ", data[i]);
    }
    end(1);
}
