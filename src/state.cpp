// Set-up, tear-down and the state that outlasts a call. Here: the mutex and
// the byte that says whether it is in service, both zeroed at load so that
// logging works unserialised without any set-up; and the fork handlers'
// own: whether they are registered, the forks between them, whether the
// library is being unloaded, and each forking thread's hold. Elsewhere: the
// count of threads spinning for the stream (stream.cpp), and for each
// thread, how many of the library's calls it is inside (frame.cpp) and
// whether its last wait for an unowned stream ran out (stream.cpp). Nothing
// is on the heap.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <qjlog.h>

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
// tear-down the handlers do nothing. Each forking thread has its own hold,
// from its prepare to its parent or child handler: glibc 2.36 runs the
// handlers without its own lock held, so two threads may be between them
// at once (the second waits in its prepare handler for the list or the
// stream that the first holds). The child's thread is the forking one.
__thread ForkHold forkHold QJLOG_TLS_MODEL;

// With one thread there is nobody to wait for, and a fork from a signal
// handler must not wait: the code that it interrupted may hold glibc's
// list of streams or standard output, or be taking them, and glibc's
// recursive locks record their owner only after taking the lock word, so
// the handler's thread would wait for itself. glibc's fork() takes neither
// lock in a process with one thread either.
//
// The count is the kernel's, field 20 (num_threads) of /proc/self/stat
// (Linux 2.6.0 on), read through system calls alone: async-signal-safe and
// no cancellation points, with glibc and musl alike. The C library's own
// answer is out of reach: __libc_single_threaded needs glibc 2.32, and
// with newer glibc headers stat() and its kin bind to versions from 2.33.
// The answer holds while this thread is in fork(): with one thread, no
// other can start. Without /proc the answer is no, and fork holds the
// locks as in a process with threads.
bool only_thread()
{
    int savedErrno = errno;
    char stat[512];
    long n = -1;
    long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        n = syscall(SYS_read, fd, stat, sizeof stat);
        syscall(SYS_close, fd);
    }
    errno = savedErrno;
    // The name before the fields, in parentheses, may hold anything.
    long at = n - 1;
    while (at >= 0 && stat[at] != ')')
        at--;
    if (at < 0)
        return false;
    // num_threads follows the 18th space after the name.
    for (int spaces = 0; spaces < 18; at++) {
        if (at == n)
            return false;
        spaces += stat[at] == ' ';
    }
    return n - at >= 2 && stat[at] == '1' && stat[at + 1] == ' ';
}

// glibc removes a library's fork handlers when it unloads the library,
// with dlclose() or at exit, just after the library's destructors run.
// From 2.36 it drops its own lock around each handler, so the removal can
// come between a fork's prepare and parent handlers: the parent handler
// never runs, the locks stay held, and exit() waits for glibc's list of
// streams for ever. (2.28 to 2.35 hold that lock from the first prepare
// handler to the last parent handler, and older versions keep a count that
// the removal waits for.) So the destructor waits for the forks between
// those handlers, and from then on the handlers hold nothing. musl never
// removes handlers, but its exit() takes its list of streams and then
// waits for standard output, which such a fork holds while it waits for
// that list: the wait keeps exit() clear of that too. The shared library
// is linked with -z nodelete, so that dlclose() never unmaps a handler that
// another thread's fork is about to run or returning from; its destructor
// then runs at exit.
unsigned forksInHandlers;  // prepare handler run, parent handler not yet
unsigned char forksClosed; // the library is being unloaded

void fork_prepare()
{
    __atomic_add_fetch(&forksInHandlers, 1, __ATOMIC_SEQ_CST);
    forkHold = ForkHold();
    forkHold.active = serialised() && !__atomic_load_n(&forksClosed, __ATOMIC_SEQ_CST) &&
                      !only_thread();
    // A fork from a signal handler that interrupted one of this thread's
    // calls must not wait for what that call holds: it forks without the
    // stream. The child still makes the mutex afresh.
    if (forkHold.active && !thread_in_call())
        stream_hold_for_fork(&forkHold, stdout);
}

void fork_parent()
{
    stream_release_in_parent(&forkHold);
    __atomic_sub_fetch(&forksInHandlers, 1, __ATOMIC_SEQ_CST);
}

// The child's one thread is past its prepare handler; the forks of other
// threads are not in the child.
void fork_child()
{
    if (forkHold.active)
        pthread_mutex_init(&logMutex, NULL);
    stream_release_in_child(&forkHold);
    __atomic_store_n(&forksInHandlers, 0, __ATOMIC_SEQ_CST);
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

// A fork is between the handlers for as long as its own wait for the
// stream (about 10 ms) and the C library's work. One that stays far longer
// will not come out (its thread is the one exiting, from a signal
// handler): then the wait ends after about a second of naps.
enum { CLOSE_NAPS = 10000, CLOSE_NAP_NS = 100000 };

__attribute__((destructor)) void close_fork_handlers()
{
    if (!__atomic_load_n(&forkHandlersRegistered, __ATOMIC_ACQUIRE))
        return;
    __atomic_store_n(&forksClosed, 1, __ATOMIC_SEQ_CST);
    const struct timespec nap = {0, CLOSE_NAP_NS};
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    for (int i = 0; i < CLOSE_NAPS && __atomic_load_n(&forksInHandlers, __ATOMIC_SEQ_CST); i++)
        nanosleep(&nap, NULL);
    pthread_setcancelstate(state, NULL);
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
