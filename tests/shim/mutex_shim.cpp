/*
 * Each wrapper counts its call, takes any error planted for its operation, and otherwise forwards
 * to the next definition, looked up once through dlsym. The counters and planted errors are
 * atomics indexed by Op, so threads can lock while a test reads or arms them.
 */
#include "interpose.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>

#include <atomic>

namespace shim {
namespace {

std::atomic<int> calls[OP_COUNT];
std::atomic<int> failWith[OP_COUNT];
std::atomic<bool> locked;

template <typename F>
F real(const char *name)
{
    // RTLD_NEXT searches after this object; a default lookup could find the wrapper itself and
    // recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Returns the injected error for `op`, or 0 to go through.
int take_failure(Op op)
{
    calls[op]++;
    // Reads and clears in one step, so one planted error hits a single call even when threads
    // race: after fail_next(LOCK, 5) one lock returns 5, the following one goes through.
    return failWith[op].exchange(0);
}

} // namespace

int count(Op op) { return calls[op]; }
bool lock_taken() { return locked; }

void reset()
{
    for (int i = 0; i < OP_COUNT; i++) {
        calls[i] = 0;
        failWith[i] = 0;
    }
    locked = false;
}

void fail_next(Op op, int error) { failWith[op] = error; }

} // namespace shim

using namespace shim;

extern "C" {

int pthread_mutex_init(pthread_mutex_t *m, const pthread_mutexattr_t *a)
{
    static auto next = real<int (*)(pthread_mutex_t *, const pthread_mutexattr_t *)>("pthread_mutex_init");
    if (int e = take_failure(INIT))
        return e;
    return next(m, a);
}

int pthread_mutex_lock(pthread_mutex_t *m)
{
    static auto next = real<int (*)(pthread_mutex_t *)>("pthread_mutex_lock");
    if (int e = take_failure(LOCK))
        return e;
    int rc = next(m);
    // Stays set after the unlock; only reset() clears it.
    if (rc == 0)
        locked = true;
    return rc;
}

int pthread_mutex_unlock(pthread_mutex_t *m)
{
    static auto next = real<int (*)(pthread_mutex_t *)>("pthread_mutex_unlock");
    int e = take_failure(UNLOCK);
    int rc = next(m);
    // A planted error hides the real result, but only after the real unlock ran.
    return e ? e : rc;
}

int pthread_mutex_destroy(pthread_mutex_t *m)
{
    static auto next = real<int (*)(pthread_mutex_t *)>("pthread_mutex_destroy");
    if (int e = take_failure(DESTROY))
        return e;
    return next(m);
}

} // extern "C"
