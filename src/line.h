// Private to the library: the buffer that a call composes its bytes in.
// Nothing here writes to the stream: that needs the locks (frame.h).
#ifndef QJLOG_LINE_H
#define QJLOG_LINE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Checked builds trap on a broken invariant (of the buffer here, of a
// call's frame in frame.h) instead of writing past the bytes that a step
// reserved.
#ifdef QJLOG_CHECKED
#define QJLOG_CHECK(cond) ((cond) ? (void)0 : __builtin_trap())
#else
#define QJLOG_CHECK(cond) ((void)0)
#endif

namespace qjlog {

// Room for the colour, a prefix, a cut message and its closing: the call's
// budget (frame.h) is drawn from it. No larger, so that a call stays within
// 1 KiB of stack.
enum {
    LINE_CAP = 384,
    COLOR_ROOM = 7, // ESC "[0;3Nm"; the reset, ESC "[0m", fits too
};

// A wide store writes a piece of up to eight bytes as one eight-byte store
// from a padded copy and commits only the piece's own bytes, so a room that
// takes wide stores needs STORE_SLACK bytes past its last committed byte.
enum { WIDE_STORE = 8, STORE_SLACK = WIDE_STORE - 1 };

// Bytes are composed from buf + COLOR_ROOM on; the colour goes into the
// room in front of them once the call knows that it writes to a terminal.
// Once the first bytes are handed over, the buffer starts again at buf: the
// colour room is ordinary space from then on.
struct Line {
    char *start; // first byte not yet handed over
    char *end;   // one past the last composed byte
#ifdef QJLOG_CHECKED
    char *reserved; // end of the room that the last line_room() granted
#endif
    char buf[LINE_CAP];
};

inline void line_init(Line *l)
{
    l->start = l->end = l->buf + COLOR_ROOM;
}

inline size_t line_space(const Line *l)
{
    return (size_t)(l->buf + LINE_CAP - l->end);
}

inline bool line_fits(const Line *l, size_t n)
{
    return n <= line_space(l);
}

inline size_t line_pending(const Line *l)
{
    QJLOG_CHECK(l->start <= l->end && l->end <= l->buf + LINE_CAP);
    return (size_t)(l->end - l->start);
}

// Where the line_pending() bytes start.
inline const char *line_pending_at(const Line *l)
{
    return l->start;
}

// The first n bytes pending were handed over on their own.
inline void line_skip(Line *l, size_t n)
{
    QJLOG_CHECK(n <= line_pending(l));
    l->start += n;
}

// After everything pending was handed over.
inline void line_restart(Line *l)
{
    l->start = l->end = l->buf;
}

// n bytes of room that the caller has made sure are there.
inline char *line_room(Line *l, size_t n)
{
    QJLOG_CHECK(line_fits(l, n));
#ifdef QJLOG_CHECKED
    l->reserved = l->end + n;
#else
    (void)n;
#endif
    return l->end;
}

// A store of n bytes at p, inside the room reserved last.
inline void line_store(Line *l, char *p, const void *s, size_t n)
{
    QJLOG_CHECK(p >= l->end && p + n <= l->reserved);
    (void)l;
    __builtin_memcpy(p, s, n);
}

inline void line_commit(Line *l, char *end)
{
    QJLOG_CHECK(end >= l->end && end <= l->reserved && end <= l->buf + LINE_CAP);
    l->end = end;
}

// Appends n bytes that the caller has made sure fit.
inline void line_append(Line *l, const char *s, size_t n)
{
    char *p = line_room(l, n);
    memcpy(p, s, n);
    line_commit(l, p + n);
}

// n bytes in front of those pending: the colour, into its room.
inline void line_prepend(Line *l, const char *s, size_t n)
{
    QJLOG_CHECK(l->start - n >= l->buf);
    l->start -= n;
    memcpy(l->start, s, n);
}

} // namespace qjlog

#endif
