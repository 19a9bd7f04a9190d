// Private to the library: the door to musl's stdio internals, the only ones
// that the library reads (glibc.h is glibc's; libc.h chooses one): the
// owner and count of a stream's lock, from musl 1.2's FILE (tested with
// 1.2.3). Everything else goes through the portable calls.
#ifndef QJLOG_MUSL_H
#define QJLOG_MUSL_H

#include <stddef.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// musl refuses to dlopen() a library with initial-exec TLS, but allocates
// every thread's TLS at dlopen() time, so that the default model's access
// only looks the block up: async-signal-safe.
#define QJLOG_TLS_MODEL

namespace qjlog {
namespace libc {

// musl 1.2's FILE up to its lock (src/internal/stdio_impl.h).
struct MuslFile {
    unsigned flags;
    unsigned char *rpos, *rend;
    int (*close)(FILE *);
    unsigned char *wend, *wpos, *mustbezero_1, *wbase;
    size_t (*read)(FILE *, unsigned char *, size_t);
    size_t (*write)(FILE *, const unsigned char *, size_t);
    off_t (*seek)(FILE *, off_t, int);
    unsigned char *buf;
    size_t buf_size;
    FILE *prev, *next;
    int fd, pipe_pid;
    long lockcount;
    int mode;
    volatile int lock;
};

// The lock word holds its owner's thread id, taken in one atomic step,
// and this bit when others may be waiting.
enum { MAYBE_WAITERS = 0x40000000 };

inline const MuslFile *musl_file(const FILE *f)
{
    return (const MuslFile *)f;
}

inline int lock_owner(const FILE *f)
{
    return __atomic_load_n(&musl_file(f)->lock, __ATOMIC_RELAXED) & ~MAYBE_WAITERS;
}

inline bool held_by_this_thread(const FILE *f)
{
    int owner = lock_owner(f);
    return owner > 0 && owner == (int)syscall(SYS_gettid);
}

// Every holder is recorded: a try that failed has met another thread.
inline bool holder_recorded(const FILE *)
{
    return true;
}

// musl's stdio calls take the lock without counting it (the count stays
// 0); flockfile() and ftrylockfile() count theirs, and the latter succeeds
// for the owner by counting one more. So a call would take the stream
// from under its thread's own stdio call that a signal interrupted, write
// into the buffer in the middle of its update, and at its release unlist
// a lock that was never listed (which crashed).
inline bool held_by_own_stdio(const FILE *f)
{
    return musl_file(f)->lockcount == 0 && held_by_this_thread(f);
}

// musl's fileno() takes the lock; the field needs none.
inline int fd_unlocked(FILE *f)
{
    return musl_file(f)->fd;
}

// musl's fork() leaves stream locks as they were, and gives the child's
// thread a new id: a lock held by another thread of the parent would stay
// held for ever, and one held by this thread would no longer be its own.
// A lock word is an owner and a bit, so it is given to the new id, or
// freed; flockfile()'s count of a thread that is gone goes with it.
inline void reset_stream_in_child(FILE *f, bool heldByThisThread)
{
    MuslFile *m = (MuslFile *)f;
    if (heldByThisThread) {
        m->lock = (int)syscall(SYS_gettid);
    } else if (m->lock) {
        m->lockcount = 0;
        m->lock = 0;
    }
}

} // namespace libc
} // namespace qjlog

#endif
