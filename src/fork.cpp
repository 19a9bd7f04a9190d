// fork() and the library: its handlers, their registration, and the wait at
// exit for a fork between them.
//
// fork() copies the locks as they are: a child of a process whose other
// threads were logging would find them held by threads it does not have,
// and part of a line in its copy of the stream's buffer. So while calls are
// serialised, the prepare handler takes the gate (gate.h), which every call
// holds from before its first byte to after its last: the child's buffer
// holds whole lines only. The wait is bounded, about 10 ms (nap.h), since a
// call that holds the gate may be blocked in the kernel on a reader that
// stopped reading; past it the fork goes on without the gate. A fork from
// a signal handler that interrupted this thread's own call finds the gate
// held by that call, and does not wait for it: the gate's word says who
// holds it, whatever the handler interrupted, so no step here waits
// without bound for what the interrupted code may hold, and none needs to
// know how many threads the process has.
//
// The prepare handler takes nothing else: not the stream, which a thread
// flushing every stream could be waiting for while it holds the C
// library's list of streams, which fork() takes next. In the child, the
// mutex is made afresh (its one thread holds no call's mutex but its own
// interrupted one's), the gate is freed or kept by the forking thread's
// own call, and a stream lock that another thread held is freed where the
// C library leaves it held (libc.h). After tear-down the handlers do
// nothing but that bookkeeping.
//
// Each forking thread has its own hold, from its prepare handler to its
// parent or child handler: glibc 2.36 runs the handlers without its own
// lock held, so two threads may be between them at once (the second waits
// in its prepare handler for the gate that the first holds).
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "fork.h"
#include "frame.h"
#include "nap.h"

namespace qjlog {
namespace {

struct ForkHold {
    bool active;       // serialised, and the library not being unloaded
    bool gateTaken;    // by the prepare handler
    bool gateWasOwn;   // held by this thread's call, interrupted
    bool streamWasOwn; // held by this thread
};

__thread ForkHold forkHold QJLOG_TLS_MODEL;

// glibc removes a library's fork handlers when it unloads the library,
// with dlclose() or at exit, just after the exit functions that the library
// registered have run; it may run the handlers without its own lock held,
// so the removal can come between a fork's prepare and parent handlers:
// the parent handler never runs and the gate stays held. musl's exit()
// takes locks that its fork() takes after the prepare handlers (its list
// of exit functions, then its dynamic linker's), so that a fork between
// them and exit() can wait for each other for ever. So the first set-up
// registers an exit function that waits for the forks between the
// handlers, and from then on the handlers take nothing: it runs with
// neither of those locks held. The shared library is linked with
// -z nodelete, so that dlclose() never unmaps a handler that another
// thread's fork is about to run or returning from.
unsigned forksInHandlers;  // prepare handler run, parent handler not yet
unsigned char forksClosed; // the library is being unloaded

// The handlers keep errno: fork() reports its own failure through it, and
// a nap may set it.
struct ErrnoKept {
    int saved = errno;
    ~ErrnoKept() { errno = saved; }
};

void fork_prepare()
{
    ErrnoKept kept;
    __atomic_add_fetch(&forksInHandlers, 1, __ATOMIC_SEQ_CST);
    unsigned id = gate_id();
    ForkHold h = {};
    h.active = log_initialized() && !__atomic_load_n(&forksClosed, __ATOMIC_SEQ_CST);
    h.gateWasOwn = gate_held_by(id);
    h.streamWasOwn = libc::held_by_this_thread(stdout);
    if (h.active && !h.gateWasOwn)
        h.gateTaken = gate_take_within(id, WAIT_NAPS);
    forkHold = h;
}

void fork_parent()
{
    ErrnoKept kept;
    if (forkHold.gateTaken)
        gate_leave();
    __atomic_sub_fetch(&forksInHandlers, 1, __ATOMIC_SEQ_CST);
}

// The child's one thread is past its prepare handler; the forks of other
// threads are not in the child.
void fork_child()
{
    ErrnoKept kept;
    if (forkHold.active)
        pthread_mutex_init(&logMutex, NULL);
    gate_reset_in_child(forkHold.gateWasOwn);
    stream_reset_in_child(forkHold.streamWasOwn);
    __atomic_store_n(&forksInHandlers, 0, __ATOMIC_SEQ_CST);
}

// Registered by the first set-up only: handlers cannot be removed, and
// each registration would cost every later fork. A flag rather than
// pthread_once(), whose default version moved to GLIBC_2.34 with
// libpthread's merge into the C library; set-up runs before other threads
// log, and the exchange keeps even racing set-ups to one.
unsigned char forkHandlersRegistered;

// A fork is between the handlers for as long as its own wait for the gate
// (about 10 ms) and the C library's work. One that stays far longer will
// not come out (its thread is the one exiting, from a signal handler):
// then the wait ends after about a second of naps.
enum { CLOSE_NAPS = 10000 };

void close_fork_handlers()
{
    __atomic_store_n(&forksClosed, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&forksInHandlers, __ATOMIC_SEQ_CST))
        nap_until([] { return __atomic_load_n(&forksInHandlers, __ATOMIC_SEQ_CST) == 0; },
                  CLOSE_NAPS);
}

} // namespace

void fork_register_handlers()
{
    if (__atomic_exchange_n(&forkHandlersRegistered, 1, __ATOMIC_ACQ_REL))
        return;
    if (pthread_atfork(fork_prepare, fork_parent, fork_child) != 0) {
        __atomic_store_n(&forkHandlersRegistered, 0, __ATOMIC_RELEASE);
        return;
    }
    atexit(close_fork_handlers);
}

} // namespace qjlog
