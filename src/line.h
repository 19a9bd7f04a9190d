// Private to the library: the output buffer every log call composes its
// bytes in, and the steps that the two log calls share.
#ifndef QJLOG_LINE_H
#define QJLOG_LINE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define NLOG_EXPORT extern "C" __attribute__((visibility("default")))

namespace qjlog {

// Large enough for a whole formatted line with its truncation warning and a
// tag of up to 38 characters; anything longer is handed to the stream in
// several pieces, still under the stream's lock. No larger, so that a call
// stays within 1 KiB of stack.
enum { LINE_CAP = 384 };

struct Line {
    size_t len;
    bool tty;
    char buf[LINE_CAP];
};

// state.cpp: serialisation. acquire() says whether it locked the mutex, and
// release() unlocks only then.
bool acquire();
void release(bool locked);

// decor.cpp: the terminal test, colours, prefix and the closing steps.
bool stdout_is_terminal();
void nLog_SetColor(Line *l, int32_t level);
void line_prefix(Line *l, const char *tag, int32_t level);
void line_reset(Line *l);
void line_close(Line *l);
void line_bare_close(Line *l);

// format.cpp: formats like vsnprintf(dst, cap, format, ap) and returns its
// result, when `format` holds plain conversions only; otherwise returns
// FORMAT_NOT_PLAIN, having consumed some of `ap` and written some of `dst`.
enum { FORMAT_NOT_PLAIN = -2 };
int format_plain(char *dst, size_t cap, const char *format, va_list ap);

// line.cpp: getting the composed bytes to the stream.
void line_begin(Line *l, bool tty);
void line_drain(Line *l);
void line_end(Line *l);

// Room for n more bytes (n <= LINE_CAP), draining what is buffered if need be.
inline char *line_room(Line *l, size_t n)
{
    if (n > LINE_CAP - l->len)
        line_drain(l);
    return l->buf + l->len;
}

inline void line_commit(Line *l, const char *end)
{
    l->len = (size_t)(end - l->buf);
}

void line_put_long(Line *l, const char *s, size_t n);

inline void line_put(Line *l, const char *s, size_t n)
{
    if (n > LINE_CAP - l->len) {
        line_put_long(l, s, n);
        return;
    }
    memcpy(l->buf + l->len, s, n);
    l->len += n;
}

inline void line_puts(Line *l, const char *s)
{
    line_put(l, s, strlen(s));
}

} // namespace qjlog

#endif
