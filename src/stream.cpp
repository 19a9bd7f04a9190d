// The uncommon paths of holding and writing standard output (stream.h).
#include <pthread.h>
#include <time.h>

#include "stream.h"

namespace qjlog {
namespace {

enum { WAIT_SPINS = 100, MAX_SPINNERS = 2 };

// How long fork() waits for the stream: FORK_NAPS naps of FORK_NAP_NS,
// about 10 ms in all (docs/reliability.md gives the measured bound).
enum { FORK_NAPS = 50, FORK_NAP_NS = 100000 };

// Tells the processor that this is a wait loop: it slows the loop down and
// frees the core's resources for a sibling thread.
inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

unsigned spinners;

} // namespace

// The stream is held for a copy of a few dozen bytes, and its lock puts a
// waiter to sleep at once: from several threads, handing it from one to the
// next in the kernel costs far more than the copy. So a waiter first asks
// again for a little while. Spinning pays only while the holder runs on
// another core; with every waiter spinning, 32 threads ran slower than with
// none, as the spinners took the cores from the holder. So only two wait
// this way at a time, and the others sleep at once.
void stream_wait(FILE *f)
{
    if (__atomic_fetch_add(&spinners, 1, __ATOMIC_RELAXED) < MAX_SPINNERS) {
        for (int i = 0; i < WAIT_SPINS; i++) {
            spin_pause();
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
void stream_write_slow(Stream *s, const char *p, size_t n)
{
    if (!s->cancelHeld) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &s->cancelState);
        s->cancelHeld = true;
    }
    fwrite_unlocked(p, 1, n, s->file);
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

namespace {

// fork() waits for a call that is copying its bytes, so that the child's
// copy of the buffer holds no part of its line; not for one blocked in the
// kernel on a reader that stopped reading. Past the bound it forks without
// the stream. Naps are counted rather than timed: clock_gettime() would
// need GLIBC_2.17 on x86-64. nanosleep() is a cancellation point and fork()
// must not be one, hence the hold-off.
bool take_for_fork(FILE *f)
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
// glibc's list of open streams. fflush(NULL) takes its lock and then each
// stream's; fork() takes it after the prepare handlers (in a process that
// has had threads; older versions always), and exit() only tries the
// streams' locks. Holding the stream without the list, fork would wait for
// the list while a thread flushing every stream holds it and waits for the
// stream. So the list is taken first, in glibc's own order; the lock is
// recursive, and fork's own take of it returns at once. Waiting for it
// costs fork nothing that fork would not wait for itself. Exported by
// every version, declared by none.
extern "C" void _IO_list_lock(void);
extern "C" void _IO_list_unlock(void);

// glibc's own calls never lock a stream under FSETLOCKING_BYCALLER, so no
// flush of every stream waits for one: the list is left alone.
enum { GLIBC_USER_LOCK = 0x8000 };

bool list_needed(FILE *f)
{
    return !(f->_flags & GLIBC_USER_LOCK);
}

void list_lock()
{
    _IO_list_lock();
}

void list_unlock()
{
    _IO_list_unlock();
}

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
// next thread that takes it. The list's lock is reset with the streams'.
bool reset_by_fork(FILE *f)
{
    return f->_lock && ((const GlibcStreamLock *)f->_lock)->cnt == 0;
}
#else
// musl's list of streams is out of reach. Its fflush(NULL) flushes
// standard output before it takes the list; its exit() waits for the
// stream with the list held, so that one racing a fork can still deadlock.
// Its fork() leaves stream locks as they were, and its funlockfile()
// releases the lock whoever took it, so the child's unlock frees it.
bool list_needed(FILE *)
{
    return false;
}

void list_lock() {}
void list_unlock() {}

bool reset_by_fork(FILE *)
{
    return false;
}
#endif

} // namespace

void stream_hold_for_fork(ForkHold *h, FILE *f)
{
    h->listHeld = list_needed(f);
    if (h->listHeld)
        list_lock();
    h->file = take_for_fork(f) ? f : NULL;
}

void stream_release_in_parent(const ForkHold *h)
{
    if (h->file)
        funlockfile(h->file);
    if (h->listHeld)
        list_unlock();
}

// A stream that another thread held says that the process had threads, so
// glibc has reset both locks.
void stream_release_in_child(const ForkHold *h)
{
    if (!h->file || reset_by_fork(h->file))
        return;
    funlockfile(h->file);
    if (h->listHeld)
        list_unlock();
}

} // namespace qjlog
