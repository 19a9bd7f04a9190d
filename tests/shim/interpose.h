// Test fixture linked into the interposition tests: the executable defines
// the pthread mutex calls (mutex_shim.cpp), the allocator entry points
// (alloc_shim.cpp) and the registration of fork handlers (atfork_shim.cpp),
// so the library's calls bind here first. By default every call goes
// through to the C library; a test can count calls and make the next one
// fail.
#ifndef QJLOG_TEST_INTERPOSE_H
#define QJLOG_TEST_INTERPOSE_H

namespace shim {

enum Op { INIT, LOCK, UNLOCK, DESTROY, OP_COUNT };

// Calls of each operation since the last reset().
int count(Op op);
void reset();

// alloc_shim.cpp, left out where a sanitizer owns the allocator: allocations
// (malloc, calloc, realloc, aligned forms) made by the calling thread since
// its last reset_allocations().
long allocations();
void reset_allocations();

// The next call of `op` returns `error`. A failed init or lock does nothing
// else; a failed unlock still unlocks, so nothing is left held.
void fail_next(Op op, int error);

// Set once a lock call has returned success, until reset().
bool lock_taken();

// atfork_shim.cpp, with glibc (QJLOG_TEST_ATFORK): successful
// registrations of fork handlers that lie in the library, in the life of
// the process (reset() leaves them); and the library's next registration
// returns `error`.
int fork_registrations();
void fail_next_registration(int error);

} // namespace shim

#endif
