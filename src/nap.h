// Private to the library: waiting for a holder. A wait may be for one that
// never comes back (this thread's own code, interrupted by the signal whose
// handler waits), so some waits are bounded: counted in naps rather than
// timed, since clock_gettime() would need GLIBC_2.17 on x86-64.
#ifndef QJLOG_NAP_H
#define QJLOG_NAP_H

#include <pthread.h>
#include <time.h>

namespace qjlog {

// A bounded wait: WAIT_NAPS naps of NAP_NS, about 10 ms in all with the
// kernel's timer slack (docs/reliability.md gives the measured bound).
enum { WAIT_NAPS = 50, NAP_NS = 100000 };

// Spinning pays only while the holder runs on another core: with every
// waiter spinning, the spinners take the cores from the holder. So a lock
// lets MAX_SPINNERS waiters spin at a time; the others sleep at once.
enum { SPINS = 100, MAX_SPINNERS = 2 };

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

// Up to SPINS tries, each after a pause, unless MAX_SPINNERS waiters of
// the lock whose count of spinners is *spinners spin already.
template <class Try> inline __attribute__((always_inline)) bool spin_until(unsigned *spinners, Try try_once)
{
    bool taken = false;
    if (__atomic_fetch_add(spinners, 1, __ATOMIC_RELAXED) < MAX_SPINNERS) {
        for (int i = 0; i < SPINS && !taken; i++) {
            spin_pause();
            taken = try_once();
        }
    }
    __atomic_fetch_sub(spinners, 1, __ATOMIC_RELAXED);
    return taken;
}

// Up to naps naps, each followed by one more try. nanosleep() is a
// cancellation point, and no step of a call or of fork() may be one, hence
// the hold-off; the caller's state is restored whatever the outcome.
// Inlined: a frame of its own would take a call that waits past 1 KiB of
// stack on arm64.
template <class Try> inline __attribute__((always_inline)) bool nap_until(Try try_once, int naps)
{
    const struct timespec nap = {0, NAP_NS};
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    bool done = false;
    for (int i = 0; i < naps && !done; i++) {
        nanosleep(&nap, NULL);
        done = try_once();
    }
    pthread_setcancelstate(state, NULL);
    return done;
}

} // namespace qjlog

#endif
