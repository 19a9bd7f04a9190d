/*
 * Passes ftrylockfile() on to the C library and, after one in stallEvery successful takes of
 * stdout, blanks the recorded owner for 12 ms, then restores it, the lock staying held throughout.
 */
#include "stall.h"

#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

namespace shim {
namespace {

std::atomic<int> stallEvery{0};
std::atomic<unsigned> takes{0};

#ifdef __GLIBC__
// glibc's stream lock, _IO_lock_t: the word, the count, the owner, which
// its lock step records after taking the word.
struct GlibcStreamLock {
    int lock;
    int cnt;
    void *owner;
};

void stall_between_lock_steps(FILE *f)
{
    auto *lock = static_cast<GlibcStreamLock *>(f->_lock);
    void *owner = __atomic_exchange_n(&lock->owner, nullptr, __ATOMIC_RELAXED);
    const struct timespec stall = {0, 12 * 1000 * 1000};
    nanosleep(&stall, nullptr);
    __atomic_store_n(&lock->owner, owner, __ATOMIC_RELAXED);
}
#endif

} // namespace

bool stall_stream_takes(int every)
{
#ifdef __GLIBC__
    stallEvery = every;
    return true;
#else
    (void)every;
    return false;
#endif
}

} // namespace shim

extern "C" int ftrylockfile(FILE *f)
{
    static auto real = reinterpret_cast<int (*)(FILE *)>(dlsym(RTLD_NEXT, "ftrylockfile"));
    int r = real(f);
#ifdef __GLIBC__
    // Read once, so that a concurrent change to 0 cannot fall between the zero test and the
    // modulo.
    int every = shim::stallEvery;
    // `takes` advances only when the tests before it pass; with 3, counts 0, 3 and 6 stall.
    if (r == 0 && f == stdout && every && shim::takes++ % (unsigned)every == 0)
        shim::stall_between_lock_steps(f);
#endif
    return r;
}
