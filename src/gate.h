// Private to the library: the gate, which one call at a time holds while
// calls are serialised, from before it takes the stream until after it has
// released it.
//
// The gate's word holds its holder's thread id, taken and given up in one
// atomic step each. So whatever a signal interrupted, a call knows whether
// its own thread holds the gate: neither the stream's lock (glibc's records
// its holder only after taking it, glibc.h) nor the mutex tells that. And
// since only the gate's holder takes the stream, no call waits for a stream
// that another call holds between its lock steps, which no wait can tell
// from its own thread's stdio, interrupted there (stream.cpp).
#ifndef QJLOG_GATE_H
#define QJLOG_GATE_H

#include "libc.h"

namespace qjlog {

// 0 while free, else the holder's id, with this bit while others may be
// waiting. An id is the thread's kernel id, below 2^30.
extern unsigned lineGate;
enum { GATE_WAITERS = 0x80000000u };

// This thread's id, 0 until its first call needs it.
extern __thread unsigned gateId QJLOG_TLS_MODEL;

// gate.cpp: the uncommon paths.
unsigned gate_learn_id();
void gate_wait(unsigned id);
void gate_wake();
bool gate_take_within(unsigned id, int naps);
void gate_reset_in_child(bool heldByThisThread);

inline unsigned gate_id()
{
    unsigned id = gateId;
    return id ? id : gate_learn_id();
}

inline bool gate_try(unsigned id)
{
    unsigned free = 0;
    return __atomic_compare_exchange_n(&lineGate, &free, id, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

inline bool gate_held_by(unsigned id)
{
    return (__atomic_load_n(&lineGate, __ATOMIC_RELAXED) & ~GATE_WAITERS) == id;
}

inline void gate_leave()
{
    if (__atomic_exchange_n(&lineGate, 0, __ATOMIC_RELEASE) & GATE_WAITERS)
        gate_wake();
}

} // namespace qjlog

#endif
