// The library's only lasting state: one mutex and the byte that says whether
// it is in service. Both start zeroed, so logging works unserialised without
// any set-up.
#include <pthread.h>

#include "frame.h"

namespace qjlog {

pthread_mutex_t logMutex = PTHREAD_MUTEX_INITIALIZER;

// A plain byte. It is read without the lock, so it is loaded and stored as
// a whole byte; callers switch it only while no other thread logs.
unsigned char logInitialized;

namespace {

void set_serialised(unsigned char on)
{
    __atomic_store_n(&logInitialized, on, __ATOMIC_RELAXED);
}

// fork() copies the locks as they are: a child of a process whose other
// threads were logging would find them held by threads it does not have,
// and part of a line in its copy of the stream's buffer. So while
// serialisation is on, fork waits a little for a call in progress by
// taking the stream; the mutex, held only by a call that holds its stream,
// is made afresh in the child, where no other thread can hold it. After
// tear-down the handlers do nothing. Only the forking thread touches
// forkHold, between its prepare and its parent or child handler.
ForkHold forkHold;

// A fork from a signal handler that interrupted one of this thread's calls
// must not wait for what that call holds: it forks without the stream.
void fork_prepare()
{
    forkHold = ForkHold();
    if (serialised() && !thread_in_call())
        stream_hold_for_fork(&forkHold, stdout);
}

void fork_parent()
{
    stream_release_in_parent(&forkHold);
}

void fork_child()
{
    if (serialised())
        pthread_mutex_init(&logMutex, NULL);
    stream_release_in_child(&forkHold);
}

// Registered by the first set-up only: handlers cannot be removed, and
// each registration would cost every later fork. A flag rather than
// pthread_once(), whose default version moved to GLIBC_2.34 with
// libpthread's merge into the C library; set-up runs before other threads
// log, and the exchange keeps even racing set-ups to one.
unsigned char forkHandlersRegistered;

void register_fork_handlers()
{
    if (__atomic_exchange_n(&forkHandlersRegistered, 1, __ATOMIC_ACQ_REL))
        return;
    if (pthread_atfork(fork_prepare, fork_parent, fork_child) != 0)
        __atomic_store_n(&forkHandlersRegistered, 0, __ATOMIC_RELEASE);
}

} // namespace

} // namespace qjlog

using namespace qjlog;

// Re-initialising a mutex that another thread may hold is undefined, so a
// second set-up keeps the live one.
NLOG_EXPORT int32_t nLog_Init(void)
{
    register_fork_handlers();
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
