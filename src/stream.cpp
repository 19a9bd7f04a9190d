// The uncommon paths of holding and writing standard output (stream.h).
#include <errno.h>
#include <pthread.h>

#include "nap.h"
#include "stream.h"

namespace qjlog {
namespace {

unsigned spinners;

// This thread's last wait for a stream whose holder was recorded nowhere
// ran out: the holder was its own stdio (below). Until a wait of this
// thread ends with the stream taken, such a wait gives up at once, so that
// the handlers of a timer that keeps interrupting its stuck stdio call do
// not each wait: any wait at all, however short (a few yields of a loaded
// processor outlast a fast timer's period), kept the call from ever getting
// past its step.
__thread bool unrecordedWaitRanOut QJLOG_TLS_MODEL;

// The stream is held for a copy of a few dozen bytes, and its lock puts a
// waiter to sleep at once: handing it from one thread to the next in the
// kernel costs far more than the copy. So a waiter first asks again for a
// little while (nap.h).
bool spin_for(FILE *f)
{
    return spin_until(&spinners, [f] { return ftrylockfile(f) == 0; });
}

// For a holder that is recorded, without bound; for one recorded nowhere,
// `naps` naps at the most.
bool wait_for_holder(FILE *f, int naps)
{
    for (int i = 0;; i++) {
        if (libc::holder_recorded(f)) {
            flockfile(f);
            return true;
        }
        if (i == naps)
            return false;
        if (nap_until([f] { return ftrylockfile(f) == 0; }, 1))
            return true;
    }
}

} // namespace

// A holder that is recorded is another thread, which gives the stream up:
// the wait for it has no bound. A holder recorded nowhere is between its
// two lock steps (glibc.h): either this thread's own stdio, interrupted
// there by the signal whose handler is here now, which can never finish
// them, or another thread's, which finishes them at once unless it is kept
// from running. No wait tells the two apart, so this one is bounded, and
// past it the call writes around the stream (frame.h).
//
// That costs no other call its line. While calls are serialised, only the
// gate's holder waits for the stream (gate.h): a holder between its lock
// steps is then no call of the library's, and the call that writes around
// the stream holds the mutex, as every call that writes through the stream
// does. Without set-up, a call of another thread kept from running between
// its steps for all of the bound has the waiting call's line go out ahead
// of the lines still in the stream's buffer (nLog(3), DESCRIPTION).
bool stream_wait(FILE *f)
{
    bool taken = spin_for(f) || wait_for_holder(f, unrecordedWaitRanOut ? 0 : (int)WAIT_NAPS);
    unrecordedWaitRanOut = !taken;
    return taken;
}

// The stream's write is the one cancellation point in a call. Acted on
// there, it would end the thread with the stream and the mutex locked and
// part of a line in the stream's buffer (cleanup handlers do not run in
// code built without exceptions). So cancellation is held off from the
// first write that may reach the system until the call has released
// everything, and a pending request is acted on then.
//
// Where the library fills the put area, a piece that does not fit into a
// fully buffered stream's room joins the bytes before it only up to its
// last newline that fits, never cut mid-line (musl's fwrite() writes the
// buffer and the whole piece together): every write of the stream then
// ends just after a newline, so that a line written around the stream
// (frame.h) falls between two lines.
void stream_write_slow(Stream *s, const char *p, size_t n)
{
    if (!s->cancelHeld) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &s->cancelState);
        s->cancelHeld = true;
    }
    FILE *f = s->file;
#ifdef QJLOG_PUT_AREA
    size_t room = libc::put_room(f);
    if (libc::fully_buffered(f) && !libc::put_area_empty(f) && room < n) {
        // The piece's whole lines that fit fill the room first (fwrite
        // copies them, as they fit), so that the stream is written no more
        // often than before: a dump's piece is many rows.
        const char *last = (const char *)memrchr(p, '\n', room);
        if (last) {
            size_t lines = (size_t)(last + 1 - p);
            fwrite_unlocked(p, 1, lines, f);
            p += lines;
            n -= lines;
        }
        fflush_unlocked(f);
    }
#endif
    fwrite_unlocked(p, 1, n, f);
}

// A pending request is acted on by switching to asynchronous cancellation
// for a moment: glibc and musl both act at once on a request that is
// pending when the type becomes asynchronous, and pthread_setcanceltype is
// async-cancel-safe. pthread_testcancel() would do the same, but glibc
// before 2.34 has it in libpthread only, which the library does not link.
void stream_act_on_cancel(Stream *s)
{
    pthread_setcancelstate(s->cancelState, NULL);
    if (s->cancelState == PTHREAD_CANCEL_ENABLE) {
        int type;
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &type);
        pthread_setcanceltype(type, NULL);
    }
}

// write(2) is a cancellation point too. A direct call holds cancellation off
// and restores the state at its end without acting on a pending request,
// which the thread's next cancellation point acts on: acted on here, it
// could end the thread inside a signal handler, with the locks of the call
// that the handler interrupted still held. glibc's and musl's
// pthread_setcancelstate() only update the thread's own descriptor.
void stream_go_direct(Stream *s)
{
    s->fd = libc::fd_unlocked(stdout);
    s->cancelHeld = false;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &s->cancelState);
}

void stream_end_direct(Stream *s)
{
    pthread_setcancelstate(s->cancelState, NULL);
}

// Whole pieces: a signal is retried and a short write goes on with the
// rest. A descriptor that would block is not waited for: the rest of the
// call is dropped at once, as the C library's own write drops it. A call
// that writes around the stream may be a signal handler's, and one that
// waited would keep the program from running for as long as its handlers
// keep coming. Only a blocking descriptor keeps a call waiting for its
// reader, as it would keep the C library's own write.
void stream_write_direct(Stream *s, const char *p, size_t n)
{
    while (n && s->fd >= 0) {
        ssize_t w = write(s->fd, p, n);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            s->fd = -1;
        }
    }
}

// The child's one thread: no other thread spins for the stream, and a
// lock that another thread held is freed where the C library leaves it.
void stream_reset_in_child(bool heldByThisThread)
{
    spinners = 0;
    unrecordedWaitRanOut = false;
    libc::reset_stream_in_child(stdout, heldByThisThread);
}

} // namespace qjlog
