// Private to the library: the frame that every log call runs and the
// buffer that it composes its bytes in.
#ifndef QJLOG_LINE_H
#define QJLOG_LINE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define NLOG_EXPORT extern "C" __attribute__((visibility("default")))

// Checked builds trap on a broken buffer invariant instead of writing past
// the bytes that a step reserved.
#ifdef QJLOG_CHECKED
#define LINE_CHECK(cond) ((cond) ? (void)0 : __builtin_trap())
#else
#define LINE_CHECK(cond) ((void)0)
#endif

namespace qjlog {

// Room for the colour, the prefix with a tag of up to TAG_INLINE characters,
// a cut message and its warning. No larger, so that a call stays within
// 1 KiB of stack.
enum {
    LINE_CAP = 384,
    COLOR_ROOM = 7,      // ESC "[0;3Nm"; the reset, ESC "[0m", fits too
    RESET_LEN = 4,
    PREFIX_TAIL = 7,     // ":NAME:" after the tag
    TAG_FIELD = 6,
    MSG_LIMIT = 255,     // the formatter's limit, NUL included
    WARNING_LEN = 69,    // "\nWARNING: ... size\n"
    CLOSE_MAX = RESET_LEN + WARNING_LEN + RESET_LEN + 1,
    TAG_INLINE = LINE_CAP - COLOR_ROOM - PREFIX_TAIL - (MSG_LIMIT - 1) - CLOSE_MAX,
};

// One call's state from its first step to its last. Bytes are composed
// from buf + COLOR_ROOM on, before any lock is taken; the colour goes into
// the room in front of them once the call holds the stream and knows that
// it writes to a terminal. A tag too long for buf is handed over on its own.
struct Line {
    char *start;        // first byte not yet handed over
    char *end;          // one past the last composed byte
#ifdef QJLOG_CHECKED
    char *reserved;     // end of the room that the last line_room() granted
    bool open;          // the locks are held: bytes may be handed over
#endif
    FILE *out;          // the stream locked, the one written to
    const char *tag;
    size_t tagLen;
    int savedErrno;
    int cancelState;    // the caller's, once cancelOff
    bool cancelOff;     // cancellation held off until the call ends
    bool tty;           // guessed before the locks, settled under them
    bool locked;        // the mutex is held by this call
    char buf[LINE_CAP];
};

// frame.cpp: hands over what is composed, then text longer than the room
// left (with the locks held).
void line_drain_long(Line *l, const char *s, size_t n);

// decor.cpp: colours and prefix.
extern const char resetSequence[];
void nLog_SetColor(Line *l, int32_t level);
void line_prefix(Line *l, const char *tag, int32_t level);

// format.cpp: formats like vsnprintf(dst, cap, format, ap) and returns its
// result (-1 where the text would pass INT_MAX bytes), when `format` holds
// plain conversions only; otherwise returns FORMAT_NOT_PLAIN, having
// consumed some of `ap` and written some of `dst`.
enum { FORMAT_NOT_PLAIN = -2 };
int format_plain(char *dst, size_t cap, const char *format, va_list ap);

inline size_t line_space(const Line *l)
{
    return (size_t)(l->buf + LINE_CAP - l->end);
}

inline bool line_fits(const Line *l, size_t n)
{
    return n <= line_space(l);
}

// n bytes of room that the caller has made sure are there.
inline char *line_room(Line *l, size_t n)
{
    LINE_CHECK(line_fits(l, n));
#ifdef QJLOG_CHECKED
    l->reserved = l->end + n;
#else
    (void)n;
#endif
    return l->end;
}

// A store of n bytes at p, inside the room reserved last.
inline void line_store(Line *l, char *p, const char *s, size_t n)
{
    LINE_CHECK(p >= l->end && p + n <= l->reserved);
    (void)l;
    __builtin_memcpy(p, s, n);
}

inline void line_commit(Line *l, char *end)
{
    LINE_CHECK(end >= l->end && end <= l->reserved && end <= l->buf + LINE_CAP);
    l->end = end;
}

// Copies n bytes; what does not fit goes out through the open stream.
inline void line_put(Line *l, const char *s, size_t n)
{
    if (!line_fits(l, n)) {
        line_drain_long(l, s, n);
        return;
    }
    memcpy(line_room(l, n), s, n);
    line_commit(l, l->end + n);
}

// Asked afresh on every call: standard output may be switched between a
// terminal and a file at any time.
inline bool is_terminal(FILE *f)
{
    return isatty(fileno(f)) == 1;
}

// The closing steps.
inline void line_reset(Line *l)
{
    if (l->tty)
        line_put(l, resetSequence, RESET_LEN);
}

inline void line_close(Line *l)
{
    line_reset(l);
    line_put(l, "\n", 1);
}

inline void line_bare_close(Line *l)
{
    line_reset(l);
}

} // namespace qjlog

#endif
