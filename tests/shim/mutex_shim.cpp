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

namespace {

// The C library's call, looked up at its first use without a lock: the
// guard of a function-local static, taken by a thread that a fork then
// leaves behind, would stay taken in the child for good. Threads that race
// to the first use store the same address.
template <typename F> F next(F *cached, const char *name)
{
    F f = __atomic_load_n(cached, __ATOMIC_RELAXED);
    if (!f) {
        f = real<F>(name);
        __atomic_store_n(cached, f, __ATOMIC_RELAXED);
    }
    return f;
}

int (*nextInit)(pthread_mutex_t *, const pthread_mutexattr_t *);
int (*nextLock)(pthread_mutex_t *);
int (*nextUnlock)(pthread_mutex_t *);
int (*nextDestroy)(pthread_mutex_t *);

} // namespace

extern "C" {

int pthread_mutex_init(pthread_mutex_t *m, const pthread_mutexattr_t *a)
{
    if (int e = take_failure(INIT))
        return e;
    return next(&nextInit, "pthread_mutex_init")(m, a);
}

int pthread_mutex_lock(pthread_mutex_t *m)
{
    if (int e = take_failure(LOCK))
        return e;
    int rc = next(&nextLock, "pthread_mutex_lock")(m);
    if (rc == 0)
        locked = true;
    return rc;
}

int pthread_mutex_unlock(pthread_mutex_t *m)
{
    int e = take_failure(UNLOCK);
    int rc = next(&nextUnlock, "pthread_mutex_unlock")(m);
    return e ? e : rc;
}

int pthread_mutex_destroy(pthread_mutex_t *m)
{
    if (int e = take_failure(DESTROY))
        return e;
    return next(&nextDestroy, "pthread_mutex_destroy")(m);
}

} // extern "C"
