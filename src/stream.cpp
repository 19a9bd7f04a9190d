// The uncommon paths of holding and writing standard output (stream.h).
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>

#include "stream.h"

namespace qjlog {
namespace {

enum { WAIT_SPINS = 100, MAX_SPINNERS = 2 };

// How long fork() waits for the stream: FORK_NAPS naps of FORK_NAP_NS,
// about 10 ms in all (docs/reliability.md gives the measured bound).
enum { FORK_NAPS = 50, FORK_NAP_NS = 100000 };

// How long a write around the stream waits for a descriptor that would
// block before it drops the rest: DIRECT_WAITS waits of DIRECT_WAIT_MS.
enum { DIRECT_WAITS = 10, DIRECT_WAIT_MS = 10 };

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

bool owned_by_another_thread(FILE *f); // with the C library's internals, below

// Up to naps naps of FORK_NAP_NS, each followed by one more try.
// nanosleep() is a cancellation point, and neither fork() nor a call before
// it holds its stream may be one, hence the hold-off. Inlined: a frame of
// its own would take a call that waits to 1024 bytes of stack on arm64.
inline __attribute__((always_inline)) bool nap_and_try(FILE *f, int naps)
{
    const struct timespec nap = {0, FORK_NAP_NS};
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    bool held = false;
    for (int i = 0; i < naps && !held; i++) {
        nanosleep(&nap, NULL);
        held = ftrylockfile(f) == 0;
    }
    pthread_setcancelstate(state, NULL);
    return held;
}

// sched_yield(), like write(), is a bare system call in glibc and musl.
bool yield_and_try(FILE *f)
{
    sched_yield();
    return ftrylockfile(f) == 0;
}

enum { QUICK_TRIES = 20 };

// This thread's last wait for a stream that no thread was recorded to hold
// ran out: the stream was its own (below). Until it takes the stream again,
// it waits for such a stream only briefly, so that the handlers of a timer
// that keeps interrupting its stuck stdio call do not each wait the whole
// bound, which kept the call from ever getting past its step.
__thread bool unownedWaitRanOut QJLOG_TLS_MODEL;

bool taken()
{
    unownedWaitRanOut = false;
    return true;
}

} // namespace

// The stream is held for a copy of a few dozen bytes, and its lock puts a
// waiter to sleep at once: from several threads, handing it from one to the
// next in the kernel costs far more than the copy. So a waiter first asks
// again for a little while. Spinning pays only while the holder runs on
// another core; with every waiter spinning, 32 threads ran slower than with
// none, as the spinners took the cores from the holder. So only two wait
// this way at a time, and the others sleep at once.
//
// A holder between taking the lock and recording itself as its owner
// finishes that at once, unless it is this thread's own stdio call,
// interrupted there by the signal whose handler is here now: then it never
// does. So a wait for a holder that no thread is recorded for is bounded, as
// fork's is; past the bound only this thread can be the holder, and the
// call writes around the stream. (Another thread kept from running between
// its two steps for all of the bound costs the order of a line, never its
// bytes.)
bool stream_wait(FILE *f)
{
    if (__atomic_fetch_add(&spinners, 1, __ATOMIC_RELAXED) < MAX_SPINNERS) {
        for (int i = 0; i < WAIT_SPINS; i++) {
            spin_pause();
            if (ftrylockfile(f) == 0) {
                __atomic_fetch_sub(&spinners, 1, __ATOMIC_RELAXED);
                return taken();
            }
        }
    }
    __atomic_fetch_sub(&spinners, 1, __ATOMIC_RELAXED);
    bool quick = unownedWaitRanOut;
    int tries = quick ? (int)QUICK_TRIES : (int)FORK_NAPS;
    for (int i = 0; i < tries; i++) {
        if (owned_by_another_thread(f)) {
            flockfile(f);
            return taken();
        }
        if (quick ? yield_and_try(f) : nap_and_try(f, 1))
            return taken();
    }
    unownedWaitRanOut = true;
    return false;
}

// The stream's write is the one cancellation point in a call. Acted on
// there, it would end the thread with the stream and the mutex locked and
// part of a line in the stream's buffer (cleanup handlers do not run in
// code built without exceptions). So cancellation is held off from the
// first write that may reach the system until the call has released
// everything, and a pending request is acted on then.
//
// With glibc, a piece that does not fit into a fully buffered stream's room
// joins the bytes before it only up to its last newline that fits, never
// cut mid-line (musl's fwrite() writes the buffer and the whole piece
// together): every write of the stream then ends just after a newline, so
// that a line written around the stream (frame.h) falls between two lines.
void stream_write_slow(Stream *s, const char *p, size_t n)
{
    if (!s->cancelHeld) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &s->cancelState);
        s->cancelHeld = true;
    }
    FILE *f = s->file;
#ifdef __GLIBC__
    ptrdiff_t room = f->_IO_write_end - f->_IO_write_ptr;
    if (glibc_fully_buffered(f) && f->_IO_write_ptr > f->_IO_write_base && room < (ptrdiff_t)n) {
        // The piece's whole lines that fit fill the room first (fwrite
        // copies them, as they fit), so that the stream is written no more
        // often than before: a dump's piece is many rows.
        const char *last = (const char *)memrchr(p, '\n', (size_t)room);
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
    s->fd = stream_fd_unlocked(stdout);
    s->waitsLeft = DIRECT_WAITS;
    s->cancelHeld = false;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &s->cancelState);
}

void stream_end_direct(Stream *s)
{
    pthread_setcancelstate(s->cancelState, NULL);
}

// Whole pieces: a signal is retried, a short write goes on with the rest,
// and a descriptor that would block is waited for a bounded time in all the
// call, after which the rest of the call is dropped. Only a blocking
// descriptor can keep a call waiting for its reader, as it would keep the C
// library's own write.
void stream_write_direct(Stream *s, const char *p, size_t n)
{
    while (n && s->fd >= 0) {
        ssize_t w = write(s->fd, p, n);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && s->waitsLeft-- > 0) {
            struct pollfd out = {s->fd, POLLOUT, 0};
            poll(&out, 1, DIRECT_WAIT_MS);
        } else {
            s->fd = -1;
        }
    }
}

namespace {

// fork() waits for a call that is copying its bytes, so that the child's
// copy of the buffer holds no part of its line; not for one blocked in the
// kernel on a reader that stopped reading. Past the bound it forks without
// the stream. Naps are counted rather than timed: clock_gettime() would
// need GLIBC_2.17 on x86-64.
bool take_for_fork(FILE *f)
{
    return ftrylockfile(f) == 0 || nap_and_try(f, FORK_NAPS);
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

// glibc's own calls never lock a stream under FSETLOCKING_BYCALLER (its
// _IO_USER_LOCK flag), so no flush of every stream waits for one: the list
// is left alone.
enum { GLIBC_IO_USER_LOCK = 0x8000 };

bool list_needed(FILE *f)
{
    return !(f->_flags & GLIBC_IO_USER_LOCK);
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

namespace {

#ifdef __GLIBC__
// glibc's lock step takes the lock word, then records the owner; its unlock
// step clears the owner, then frees the word; ftrylockfile() succeeds for
// the owner, as the lock is recursive. So a try that failed has met either
// another thread's owner, or none: a holder between the two steps.
bool owned_by_another_thread(FILE *f)
{
    return !f->_lock || __atomic_load_n(&((GlibcStreamLock *)f->_lock)->owner, __ATOMIC_RELAXED);
}
#else
// musl's lock takes the word and records its owner in one atomic step, and
// its ftrylockfile() succeeds for the owner: a try that failed has met
// another thread.
bool owned_by_another_thread(FILE *)
{
    return true;
}

// musl 1.2's FILE up to its lock (src/internal/stdio_impl.h; tested with
// 1.2.3).
struct MuslFile {
    unsigned flags;
    unsigned char *rpos, *rend;
    int (*close)(FILE *);
    unsigned char *wend, *wpos, *mustbezero_1, *wbase;
    size_t (*read)(FILE *, unsigned char *, size_t);
    size_t (*write)(FILE *, const unsigned char *, size_t);
    off_t (*seek)(FILE *, off_t, int);
    unsigned char *buf;
    size_t buf_size;
    FILE *prev, *next;
    int fd, pipe_pid;
    long lockcount;
    int mode;
    volatile int lock;
};
enum { MUSL_MAYBE_WAITERS = 0x40000000 };
#endif

} // namespace

#ifndef __GLIBC__
// musl's stdio calls take the stream's lock without counting it: the word
// holds the owner's thread id, the count stays 0. flockfile() and
// ftrylockfile() count theirs, and the latter succeeds for the owner by
// counting one more, so that a call would take the stream from under the
// thread's own stdio call that a signal interrupted, write into its buffer
// in the middle of its update, and at its release unlist a lock that was
// never listed (which crashed). Such a call writes around the stream.
bool stream_held_by_own_stdio(FILE *f)
{
    const MuslFile *m = (const MuslFile *)f;
    int owner = __atomic_load_n(&m->lock, __ATOMIC_RELAXED) & ~MUSL_MAYBE_WAITERS;
    return owner > 0 && m->lockcount == 0 && owner == (int)syscall(SYS_gettid);
}
#endif

} // namespace qjlog
