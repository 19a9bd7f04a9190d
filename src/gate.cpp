// The uncommon paths of the gate (gate.h): a futex lock whose word holds
// its owner, as musl's stream lock does. The futex calls are bare system
// calls: async-signal-safe, and no cancellation points.
#include <sys/syscall.h>
#include <unistd.h>

#include "gate.h"
#include "nap.h"

namespace qjlog {

// Each on a cache line of its own: every call writes the gate, and a
// waiter that counts itself as a spinner must not take the line from the
// gate's holder.
alignas(64) unsigned lineGate;
__thread unsigned gateId QJLOG_TLS_MODEL;

namespace {

alignas(64) unsigned spinners;

// The kernel's futex operations (linux/futex.h, which not every
// toolchain's C library ships): fixed by its ABI since Linux 2.6.22.
enum { FUTEX_WAIT = 0, FUTEX_WAKE = 1, FUTEX_PRIVATE_FLAG = 128 };

void futex(int op, unsigned value)
{
    syscall(SYS_futex, &lineGate, op | FUTEX_PRIVATE_FLAG, value, NULL, NULL, 0);
}

} // namespace

unsigned gate_learn_id()
{
    gateId = (unsigned)syscall(SYS_gettid);
    return gateId;
}

// A holder gives the gate up within its call, which waits for nothing that
// this thread holds: the caller has made sure that its thread does not
// hold the stream. A gate taken after a wait keeps the waiters' bit, since
// others may still be waiting.
void gate_wait(unsigned id)
{
    if (spin_until(&spinners, [id] { return __atomic_load_n(&lineGate, __ATOMIC_RELAXED) == 0 && gate_try(id); }))
        return;
    for (;;) {
        unsigned seen = __atomic_load_n(&lineGate, __ATOMIC_RELAXED);
        if (seen == 0) {
            if (__atomic_compare_exchange_n(&lineGate, &seen, id | GATE_WAITERS, false,
                                            __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                return;
            continue;
        }
        if (!(seen & GATE_WAITERS) &&
            !__atomic_compare_exchange_n(&lineGate, &seen, seen | GATE_WAITERS, false,
                                         __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            continue;
        futex(FUTEX_WAIT, seen | GATE_WAITERS);
    }
}

void gate_wake()
{
    futex(FUTEX_WAKE, 1);
}

// For fork(), which must not wait long for a call that is blocked in the
// kernel on a reader that stopped reading.
bool gate_take_within(unsigned id, int naps)
{
    return gate_try(id) || nap_until([id] { return gate_try(id); }, naps);
}

// The child's one thread has a new id. A gate that it held is still its
// own; one that another thread held, or that fork() held for it, is free.
void gate_reset_in_child(bool heldByThisThread)
{
    gateId = 0;
    lineGate = heldByThisThread ? gate_id() : 0;
    spinners = 0;
}

} // namespace qjlog
