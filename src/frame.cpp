// The frame of every log call, in the order that it runs:
//
//   call_begin  cancellation off, errno kept, terminal test (no lock yet);
//               the call then composes its prefix and message unlocked
//   call_lock   the stream, then the mutex; the terminal answer settled;
//               the colour added; a long tag handed over
//               the call adds its closing (and, for a dump, its other rows)
//   call_end    the last piece handed over; mutex, then stream released;
//               cancellation and errno as the caller had them
//
// The stream is locked before the mutex, the order that the fork handlers
// use too (state.cpp): whoever holds the mutex also holds the stream, so a
// program that forks while it holds the stream itself cannot deadlock.
#include <errno.h>
#include <pthread.h>

#include "line.h"

namespace qjlog {

void call_begin(Line *l)
{
    // A cancellation point inside the stream's write would end the thread
    // with the stream and the mutex locked: cleanup handlers do not run in
    // code built without exceptions, and would leave half a line in the
    // stream's buffer. So the call runs to its end, then acts on a pending
    // request (call_end).
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &l->cancelState);
    l->savedErrno = errno;
    l->tty = is_terminal(stdout);
    // The format's %m is the caller's error, not the terminal test's.
    errno = l->savedErrno;
    l->start = l->end = l->buf + COLOR_ROOM;
    l->tag = NULL;
#ifdef QJLOG_CHECKED
    l->open = false;
#endif
}

// A "yes, a terminal" from before the locks is asked again under them, so
// that no escape byte reaches a file that another thread switched to. A
// "no" stands: it needs no second test, and redirected output stays fast.
void call_lock(Line *l, int32_t level)
{
    l->out = stdout;
    flockfile(l->out);
    l->locked = acquire(l->out);
#ifdef QJLOG_CHECKED
    l->open = true;
#endif
    if (l->tty)
        l->tty = is_terminal(l->out);
    nLog_SetColor(l, level);
    if (l->tag) {
        // A piece that ends mid-line: only a tag too long for the buffer
        // needs it.
        char *rest = l->buf + COLOR_ROOM;
        char *end = l->end;
        l->end = rest;
        line_drain(l);
        fwrite_unlocked(l->tag, 1, l->tagLen, l->out);
        l->start = rest;
        l->end = end;
    }
}

void call_end(Line *l)
{
    line_drain(l);
    release(l->locked, l->out);
    funlockfile(l->out);
    int cancelState = l->cancelState;
    errno = l->savedErrno;
    pthread_setcancelstate(cancelState, NULL);
    if (cancelState == PTHREAD_CANCEL_ENABLE)
        pthread_testcancel();
}

// Text longer than the room left: what is composed goes first, then the
// text itself, or a copy of it that later bytes join.
void line_drain_long(Line *l, const char *s, size_t n)
{
    line_drain(l);
    if (n > LINE_CAP) {
        fwrite_unlocked(s, 1, n, l->out);
        return;
    }
    memcpy(line_room(l, n), s, n);
    line_commit(l, l->end + n);
}

} // namespace qjlog
