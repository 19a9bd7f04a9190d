// The frame of every log call, in the order that it runs:
//
//   call_begin  errno kept, terminal test (no lock yet); the call then
//               composes its prefix and message unlocked
//   call_lock   the stream, then the mutex; the terminal answer settled;
//               the colour added; a long tag handed over
//               the call adds its closing (and, for a dump, its other rows)
//   call_end    the last piece handed over; mutex, then stream released;
//               cancellation and errno as the caller had them
//
// The stream is locked before the mutex: whoever holds the mutex also holds
// the stream, so the fork handlers (state.cpp) need take only the stream.
//
// The steps are inline: each costs a few instructions on the common path,
// and the calls around them would cost as much again.
#ifndef QJLOG_FRAME_H
#define QJLOG_FRAME_H

#include <errno.h>
#include <pthread.h>

#include "line.h"

namespace qjlog {

// state.cpp. The flag is read without the lock, as a whole byte; callers
// switch it only while no other thread logs.
extern pthread_mutex_t logMutex;
extern unsigned char logInitialized;

inline bool serialised()
{
    return __atomic_load_n(&logInitialized, __ATOMIC_RELAXED) != 0;
}

// frame.cpp: the uncommon paths.
void call_settle(Line *l, int32_t level);
void lock_stream_contended(FILE *f);
void hand_over_slow(Line *l, const char *s, size_t n);
void call_end_cancel(Line *l);
void report_lock_failure(Line *l);
void report_unlock_failure(Line *l);
bool lock_stream_for_fork(FILE *f);
void unlock_stream_in_child(FILE *f);

inline void call_begin(Line *l)
{
    l->savedErrno = errno;
    l->tty = is_terminal(stdout);
    // The format's %m is the caller's error, not the terminal test's.
    errno = l->savedErrno;
    l->start = l->end = l->buf + COLOR_ROOM;
    l->tag = NULL;
    l->cancelOff = false;
#ifdef QJLOG_CHECKED
    l->open = false;
#endif
}

inline void lock_stream(FILE *f)
{
    if (ftrylockfile(f) != 0)
        lock_stream_contended(f);
}

inline void call_lock(Line *l, int32_t level)
{
    l->out = stdout;
    lock_stream(l->out);
    l->locked = false;
    if (serialised()) {
        l->locked = pthread_mutex_lock(&logMutex) == 0;
        if (!l->locked)
            report_lock_failure(l);
    }
#ifdef QJLOG_CHECKED
    l->open = true;
#endif
    if (l->tty || l->tag)
        call_settle(l, level);
}

// ThreadSanitizer does not see stdio's lock, only the calls into the C
// library that it wraps; under it every byte goes through fwrite.
#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__)
#define QJLOG_STDIO_DIRECT 1
#endif

#ifdef QJLOG_STDIO_DIRECT
// The C library's flags for a line-buffered and an unbuffered stream
// (<libio.h>, fixed by its ABI). setvbuf() to line buffering leaves a
// stream's put area as it was, so the flags are asked as well.
enum { GLIBC_LINE_BUF = 0x200, GLIBC_UNBUFFERED = 0x2 };
#endif

// With the C library's stdio, bytes that fit into a fully buffered byte
// stream are copied there as its own inline putc does, which is also what
// fwrite does with them: no system call can happen (see hand_over_slow).
inline void hand_over(Line *l, const char *s, size_t n)
{
#ifdef QJLOG_STDIO_DIRECT
    FILE *f = l->out;
    if (f->_mode < 0 && !(f->_flags & (GLIBC_LINE_BUF | GLIBC_UNBUFFERED)) &&
        f->_IO_write_end - f->_IO_write_ptr >= (ptrdiff_t)n) {
        memcpy(f->_IO_write_ptr, s, n);
        f->_IO_write_ptr += n;
        return;
    }
#endif
    hand_over_slow(l, s, n);
}

// Hands over everything composed so far; callers drain only just after a
// newline, so that an unbuffered stream writes whole lines.
inline void line_hand_over_all(Line *l)
{
    LINE_CHECK(l->open && l->start <= l->end && l->end <= l->buf + LINE_CAP);
    if (l->end != l->start)
        hand_over(l, l->start, (size_t)(l->end - l->start));
}

inline void line_drain(Line *l)
{
    line_hand_over_all(l);
    l->start = l->end = l->buf;
}

// Unlocks exactly what call_lock() locked: never a mutex this call does not
// hold, even if serialisation was switched meanwhile or the lock failed.
inline void call_end(Line *l)
{
    line_hand_over_all(l);
    if (l->locked && pthread_mutex_unlock(&logMutex) != 0)
        report_unlock_failure(l);
    funlockfile(l->out);
    errno = l->savedErrno;
    if (l->cancelOff)
        call_end_cancel(l);
}

} // namespace qjlog

#endif
