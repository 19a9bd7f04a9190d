// The uncommon paths of holding and writing standard output (stream.h).
#include <pthread.h>

#include "stream.h"

namespace qjlog {
namespace {

enum { WAIT_SPINS = 100, MAX_SPINNERS = 2 };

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

} // namespace qjlog
