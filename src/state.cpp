// The library's only lasting state: one mutex and the byte that says whether
// it is in service. Both start zeroed, so logging works unserialised without
// any set-up.
#include <pthread.h>

#include "line.h"

namespace qjlog {
namespace {

pthread_mutex_t logMutex = PTHREAD_MUTEX_INITIALIZER;

// A plain byte. It is read without the lock, so it is loaded and stored as
// a whole byte; callers switch it only while no other thread logs.
unsigned char logInitialized;

bool serialised()
{
    return __atomic_load_n(&logInitialized, __ATOMIC_RELAXED) != 0;
}

void set_serialised(unsigned char on)
{
    __atomic_store_n(&logInitialized, on, __ATOMIC_RELAXED);
}

} // namespace

bool acquire()
{
    if (!serialised())
        return false;
    if (pthread_mutex_lock(&logMutex) != 0) {
        fputs("Acquiring logging mutext failed", stdout);
        return false;
    }
    return true;
}

// Unlocks exactly what acquire() locked: never a mutex this call does not
// hold, even if serialisation was switched meanwhile or the lock failed.
void release(bool locked)
{
    if (locked && pthread_mutex_unlock(&logMutex) != 0)
        fputs("Releasing logging semaphore failed", stdout);
}

} // namespace qjlog

using namespace qjlog;

// Re-initialising a mutex that another thread may hold is undefined, so a
// second set-up keeps the live one.
NLOG_EXPORT int32_t nLog_Init(void)
{
    if (serialised())
        return 0;
    if (pthread_mutex_init(&logMutex, NULL) != 0) {
        fputs("pthread_mutex_init failed", stdout);
        return 1;
    }
    set_serialised(1);
    return 0;
}

NLOG_EXPORT int32_t nLog_DeInit(void)
{
    int rc = pthread_mutex_destroy(&logMutex);
    if (rc == 0)
        set_serialised(0);
    return rc;
}
