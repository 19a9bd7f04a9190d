// The frame of every log call, in the order that it runs:
//
//   call_begin  errno kept, terminal test (no lock yet); the call then
//               composes its prefix and message unlocked, in its Line
//   call_lock   the stream, then the mutex; the terminal answer settled;
//               the colour added; a long tag handed over
//               the call adds its closing (and, for a dump, its other rows)
//   call_end    the last piece handed over; mutex, then stream released;
//               cancellation and errno as the caller had them
//
// The stream is locked before the mutex: whoever holds the mutex also holds
// the stream, so the fork handlers (state.cpp) need take only the stream.
//
// Every step here that may write to the stream needs the locks: it is
// called only between call_lock and call_end. Before call_lock a call
// composes with line.h alone, which never writes.
//
// The steps are inline: each costs a few instructions on the common path,
// and the calls around them would cost as much again; the uncommon paths
// are out of line, in frame.cpp.
#ifndef QJLOG_FRAME_H
#define QJLOG_FRAME_H

#include <errno.h>
#include <pthread.h>

#include "decor.h"
#include "line.h"
#include "stream.h"

namespace qjlog {

// state.cpp. The flag is read without the lock, as a whole byte; callers
// switch it only while no other thread logs.
extern pthread_mutex_t logMutex;
extern unsigned char logInitialized;

inline bool serialised()
{
    return __atomic_load_n(&logInitialized, __ATOMIC_RELAXED) != 0;
}

// One call's state from its first step to its last.
struct Call {
    Line line;
    Stream out;
    const char *longTag; // a tag too long for the buffer, handed over on its own
    size_t longTagLen;
    int savedErrno;
    bool tty;       // guessed before the locks, settled under them
    bool mutexHeld; // this call holds the mutex
#ifdef QJLOG_CHECKED
    bool locked; // both locks are held: bytes may be handed over
#endif
};

// frame.cpp: the uncommon paths.
void call_settle_terminal(Call *c, int32_t level);
void call_send_long_tag(Call *c);
void call_put_long(Call *c, const char *s, size_t n);
void report_lock_failure(Call *c);
void report_unlock_failure(Call *c);

inline void call_begin(Call *c)
{
    c->savedErrno = errno;
    c->tty = stream_is_terminal(stdout);
    // The format's %m is the caller's error, not the terminal test's.
    errno = c->savedErrno;
    line_init(&c->line);
    c->longTag = NULL;
#ifdef QJLOG_CHECKED
    c->locked = false;
#endif
}

inline void call_prefix(Call *c, const char *tag, int32_t level)
{
    c->longTagLen = decor_prefix(&c->line, tag, level);
    if (c->longTagLen)
        c->longTag = tag;
}

inline void call_lock(Call *c, int32_t level)
{
    stream_take(&c->out);
    c->mutexHeld = false;
    if (serialised()) {
        c->mutexHeld = pthread_mutex_lock(&logMutex) == 0;
        if (!c->mutexHeld)
            report_lock_failure(c);
    }
#ifdef QJLOG_CHECKED
    c->locked = true;
#endif
    if (c->tty)
        call_settle_terminal(c, level);
    if (c->longTag)
        call_send_long_tag(c);
}

inline void call_write(Call *c, const char *s, size_t n)
{
    LINE_CHECK(c->locked);
    stream_write(&c->out, s, n);
}

inline void call_write_pending(Call *c)
{
    size_t n = line_pending(&c->line);
    if (n)
        call_write(c, c->line.start, n);
}

// Hands over everything composed so far; callers flush only just after a
// newline, so that an unbuffered stream writes whole lines.
inline void call_flush(Call *c)
{
    call_write_pending(c);
    line_restart(&c->line);
}

// Appends n bytes; what does not fit goes out through the stream.
inline void call_put(Call *c, const char *s, size_t n)
{
    if (line_fits(&c->line, n))
        line_append(&c->line, s, n);
    else
        call_put_long(c, s, n);
}

// The closing steps.
inline void call_reset(Call *c)
{
    if (c->tty)
        call_put(c, resetSequence, RESET_LEN);
}

inline void call_close(Call *c)
{
    call_reset(c);
    call_put(c, "\n", 1);
}

inline void call_bare_close(Call *c)
{
    call_reset(c);
}

// Unlocks exactly what call_lock() locked: never a mutex this call does not
// hold, even if serialisation was switched meanwhile or the lock failed.
inline void call_end(Call *c)
{
    call_write_pending(c);
    if (c->mutexHeld && pthread_mutex_unlock(&logMutex) != 0)
        report_unlock_failure(c);
    stream_release(&c->out);
    errno = c->savedErrno;
    stream_end_cancel_hold(&c->out);
}

} // namespace qjlog

#endif
