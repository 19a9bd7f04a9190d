#include "waits.h"

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace shim {
namespace {

thread_local int napCount, yieldCount;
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

void **owner_of(FILE *f)
{
    return &static_cast<GlibcStreamLock *>(f->_lock)->owner;
}

void stall_between_lock_steps(FILE *f)
{
    void *owner = __atomic_exchange_n(owner_of(f), nullptr, __ATOMIC_RELAXED);
    const struct timespec stall = {0, 12 * 1000 * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &stall, nullptr);
    __atomic_store_n(owner_of(f), owner, __ATOMIC_RELAXED);
}
#endif

} // namespace

int naps() { return napCount; }
int yields() { return yieldCount; }

void reset_waits()
{
    napCount = 0;
    yieldCount = 0;
}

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

StdoutHeldUnrecorded::StdoutHeldUnrecorded()
{
#ifdef __GLIBC__
    flockfile(stdout);
    owner_ = __atomic_exchange_n(owner_of(stdout), nullptr, __ATOMIC_RELAXED);
    held_ = true;
#endif
}

StdoutHeldUnrecorded::~StdoutHeldUnrecorded()
{
#ifdef __GLIBC__
    __atomic_store_n(owner_of(stdout), owner_, __ATOMIC_RELAXED);
    funlockfile(stdout);
#endif
}

} // namespace shim

namespace shim {
namespace {

// The C library's ftrylockfile, looked up before main() while the process
// has one thread. Looked up at the first call instead, through a local
// static, a logger thread could be inside that static's guard (or dlsym)
// when another thread forks, and the child's first log call would wait for
// that thread for ever.
using TryLock = int (*)(FILE *);
std::atomic<TryLock> realTryLock{nullptr};

TryLock look_up_ftrylockfile()
{
    TryLock real = reinterpret_cast<TryLock>(dlsym(RTLD_NEXT, "ftrylockfile"));
    realTryLock.store(real, std::memory_order_release);
    return real;
}

__attribute__((constructor)) void look_up_before_main()
{
    look_up_ftrylockfile();
}

} // namespace
} // namespace shim

extern "C" int ftrylockfile(FILE *f)
{
    shim::TryLock real = shim::realTryLock.load(std::memory_order_acquire);
    int r = (real ? real : shim::look_up_ftrylockfile())(f);
#ifdef __GLIBC__
    int every = shim::stallEvery;
    if (r == 0 && f == stdout && every && shim::takes++ % (unsigned)every == 0)
        shim::stall_between_lock_steps(f);
#endif
    return r;
}

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem)
{
    shim::napCount++;
    int e = clock_nanosleep(CLOCK_MONOTONIC, 0, req, rem);
    if (e) {
        errno = e;
        return -1;
    }
    return 0;
}

extern "C" int sched_yield(void)
{
    shim::yieldCount++;
    return (int)syscall(SYS_sched_yield);
}
