// The uncommon paths of a call's frame (frame.h).
#include <time.h>

#include "frame.h"

namespace qjlog {

enum { STREAM_SPINS = 100, STREAM_SPINNERS = 2 };

// How long fork() waits for the stream: FORK_NAPS naps of FORK_NAP_NS,
// about 10 ms in all (docs/reliability.md gives the measured bound).
enum { FORK_NAPS = 50, FORK_NAP_NS = 100000 };

// A "yes, a terminal" from before the locks is asked again under them, so
// that no escape byte reaches a file that another thread switched to. A
// "no" stands: it needs no second test, and redirected output stays fast.
void call_settle(Line *l, int32_t level)
{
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
        hand_over(l, l->tag, l->tagLen);
        l->start = rest;
        l->end = end;
    }
}

// The stream is held for a copy of a few dozen bytes, and its lock puts a
// waiter to sleep at once: from several threads, handing it from one to the
// next in the kernel costs far more than the copy. So a waiter first asks
// again for a little while; only two at a time do, since more spinners than
// cores would take the processor from the thread that holds the lock.
void lock_stream_contended(FILE *f)
{
    static unsigned spinners;
    if (__atomic_fetch_add(&spinners, 1, __ATOMIC_RELAXED) < STREAM_SPINNERS) {
        for (int i = 0; i < STREAM_SPINS; i++) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
            __asm__ __volatile__("yield");
#endif
            if (ftrylockfile(f) == 0) {
                __atomic_fetch_sub(&spinners, 1, __ATOMIC_RELAXED);
                return;
            }
        }
    }
    __atomic_fetch_sub(&spinners, 1, __ATOMIC_RELAXED);
    flockfile(f);
}

// The stream's write is the one cancellation point in a call. Acted on
// there, it would end the thread with the stream and the mutex locked and
// part of a line in the stream's buffer (cleanup handlers do not run in
// code built without exceptions). So cancellation is held off from the
// first write that may reach the system until the call has released
// everything, and a pending request is acted on then.
void hand_over_slow(Line *l, const char *s, size_t n)
{
    if (!l->cancelOff) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &l->cancelState);
        l->cancelOff = true;
    }
    fwrite_unlocked(s, 1, n, l->out);
}

// A pending request is acted on by switching to asynchronous cancellation
// for a moment: glibc and musl both act at once on a request that is
// pending when the type becomes asynchronous, and pthread_setcanceltype is
// async-cancel-safe. pthread_testcancel() would do the same, but glibc
// before 2.34 has it in libpthread only, which the library does not link.
void call_end_cancel(Line *l)
{
    pthread_setcancelstate(l->cancelState, NULL);
    if (l->cancelState == PTHREAD_CANCEL_ENABLE) {
        int type;
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &type);
        pthread_setcanceltype(type, NULL);
    }
}

// The texts go out on their own, under the stream's lock: before the
// line's first byte and after its last.
void report_lock_failure(Line *l)
{
    static const char text[] = "Acquiring logging mutext failed";
    hand_over(l, text, sizeof text - 1);
}

void report_unlock_failure(Line *l)
{
    static const char text[] = "Releasing logging semaphore failed";
    hand_over(l, text, sizeof text - 1);
}

// Text longer than the room left: what is composed goes first, then the
// text itself, or a copy of it that later bytes join.
void line_drain_long(Line *l, const char *s, size_t n)
{
    line_drain(l);
    if (n > LINE_CAP) {
        hand_over(l, s, n);
        return;
    }
    memcpy(line_room(l, n), s, n);
    line_commit(l, l->end + n);
}

} // namespace qjlog

namespace qjlog {

// fork() waits for a call that is copying its bytes, so that the child's
// copy of the buffer holds no part of its line; not for one blocked in the
// kernel on a reader that stopped reading. Past the bound it forks without
// the stream. Naps are counted rather than timed: clock_gettime() would
// need GLIBC_2.17 on x86-64. nanosleep() is a cancellation point and fork()
// must not be one, hence the hold-off.
bool lock_stream_for_fork(FILE *f)
{
    if (ftrylockfile(f) == 0)
        return true;
    const struct timespec nap = {0, FORK_NAP_NS};
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    bool held = false;
    for (int i = 0; i < FORK_NAPS && !held; i++) {
        nanosleep(&nap, NULL);
        held = ftrylockfile(f) == 0;
    }
    pthread_setcancelstate(state, NULL);
    return held;
}

#ifdef __GLIBC__
// glibc's stream lock, _IO_lock_t of its sysdeps/nptl/stdio-lock.h: the
// same three fields since 2.3, in every version that can load the library.
struct GlibcStreamLock {
    int lock;
    int cnt;
    void *owner;
};

// glibc's fork() resets the lock of every stream in the child before the
// child handlers run, when the process had more than one thread (older
// versions do it always; never for a stream under FSETLOCKING_BYCALLER):
// a count of 0 says it did, and that the lock is free already. Unlocking
// it once more would take the count below zero and keep the lock for the
// next thread that takes it.
static bool reset_by_fork(FILE *f)
{
    return f->_lock && ((const GlibcStreamLock *)f->_lock)->cnt == 0;
}
#else
// musl's fork() leaves stream locks as they were, and its funlockfile()
// releases the lock whoever took it, so the child's unlock frees it.
static bool reset_by_fork(FILE *)
{
    return false;
}
#endif

void unlock_stream_in_child(FILE *f)
{
    if (!reset_by_fork(f))
        funlockfile(f);
}

} // namespace qjlog
