// Set-up, tear-down and the state that outlasts a call. Here: the mutex and
// the byte that says whether it is in service, both zeroed at load so that
// logging works unserialised without any set-up. Elsewhere, each with its
// room: the gate and this thread's id (gate.cpp); the fork handlers' own
// (fork.cpp); the count of threads spinning for the stream and whether
// this thread's last wait for it ran out (stream.cpp); how many of the
// library's calls this thread is inside (frame.cpp). Nothing is on the
// heap.
#include <pthread.h>
#include <stdio.h>

#include <qjlog.h>

#include "fork.h"
#include "frame.h"

namespace qjlog {

// Each on a cache line of its own, away from what waiters write: every
// call reads the flag, and locks and unlocks the mutex.
alignas(64) pthread_mutex_t logMutex = PTHREAD_MUTEX_INITIALIZER;

// A plain byte. It is read without the lock, so it is loaded and stored as
// a whole byte; callers switch it only while no other thread logs.
alignas(64) unsigned char logInitialized;

namespace {

void set_log_initialized(unsigned char on)
{
    __atomic_store_n(&logInitialized, on, __ATOMIC_RELAXED);
}

} // namespace

} // namespace qjlog

using namespace qjlog;

// Re-initialising a mutex that another thread may hold is undefined, so a
// second set-up keeps the live one.
NLOG_EXPORT int32_t nLog_Init(void)
{
    fork_register_handlers();
    if (log_initialized())
        return 0;
    if (pthread_mutex_init(&logMutex, NULL) != 0) {
        fputs("pthread_mutex_init failed", stdout);
        return 1;
    }
    set_log_initialized(1);
    return 0;
}

NLOG_EXPORT int32_t nLog_DeInit(void)
{
    int rc = pthread_mutex_destroy(&logMutex);
    if (rc == 0)
        set_log_initialized(0);
    return rc;
}
