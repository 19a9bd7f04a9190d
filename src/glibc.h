// Private to the library: the door to glibc's stdio internals, the only
// ones that the library reads (musl.h is musl's; libc.h chooses one). The
// FILE fields and flags are fixed by glibc's ABI: the same from 2.17, which
// installed them in <libio.h>, to 2.36, which has the fields in
// bits/types/struct_FILE.h and the flags in its own libio/libio.h only;
// tested with 2.31 (x86-64, arm64) and 2.36 (x86-64, i686, arm64, armhf,
// s390x).
#ifndef QJLOG_GLIBC_H
#define QJLOG_GLIBC_H

#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

// The library's thread-local variables, which a signal handler's call
// reads, use the initial-exec model: an access is a load relative to the
// thread pointer, with nothing to allocate, also in a library loaded with
// dlopen(), which glibc serves from the surplus of its static TLS block (a
// dynamic model's first access there would allocate: not in a handler).
#define QJLOG_TLS_MODEL __attribute__((tls_model("initial-exec")))

// The library may fill the stream's put area itself (the calls below).
#define QJLOG_PUT_AREA 1

namespace qjlog {
namespace libc {

// _IO_UNBUFFERED and _IO_LINE_BUF, bits of a FILE's _flags. glibc's own
// names are macros in the <libio.h> that older <stdio.h> includes.
enum { IO_UNBUFFERED = 0x2, IO_LINE_BUF = 0x200 };

// A byte-oriented stream that is neither line-buffered nor unbuffered.
// _mode is the orientation that fwide() reports: below 0 byte-oriented,
// 0 not yet oriented (nothing written yet: the first write goes through
// fwrite, which orients it), above 0 wide, written through a buffer of its
// own.
inline bool fully_buffered(const FILE *f)
{
    return f->_mode < 0 && !(f->_flags & (IO_LINE_BUF | IO_UNBUFFERED));
}

// The put area: [_IO_write_base, _IO_write_ptr) is buffered, up to
// _IO_write_end is free. setvbuf() to line buffering leaves it as it was,
// so callers ask fully_buffered() first. setvbuf() on a stream written to
// before leaves _IO_write_end at the new buffer's start, and glibc puts
// the next bytes past it one at a time (its overflow checks _IO_buf_end)
// until the buffer is first written out: no room then, as glibc's own
// fwrite counts it.
inline size_t put_room(const FILE *f)
{
    return f->_IO_write_end > f->_IO_write_ptr ? (size_t)(f->_IO_write_end - f->_IO_write_ptr) : 0;
}

inline bool put_area_empty(const FILE *f)
{
    return f->_IO_write_ptr == f->_IO_write_base;
}

// What glibc's inline putc does, byte by byte, and fwrite with bytes that
// fit: no system call can happen.
inline void put_copy(FILE *f, const char *p, size_t n)
{
    memcpy(f->_IO_write_ptr, p, n);
    f->_IO_write_ptr += n;
}

// The stream's lock, _IO_lock_t of sysdeps/nptl/stdio-lock.h: the same
// three fields since 2.3. Its lock step takes the word, then records the
// owner (THREAD_SELF, which pthread_self() returns); its unlock step clears
// the owner, then frees the word. So a holder between its two steps is
// recorded nowhere.
struct StreamLock {
    int lock;
    int cnt;
    void *owner;
};

inline void *lock_owner(const FILE *f)
{
    return f->_lock ? __atomic_load_n(&((StreamLock *)f->_lock)->owner, __ATOMIC_RELAXED) : NULL;
}

// Recorded as held by this thread: its flockfile(), its own stdio call, or
// a call of the library's that a signal handler interrupted.
inline bool held_by_this_thread(const FILE *f)
{
    return f->_lock && lock_owner(f) == (void *)pthread_self();
}

// After a try that failed: a holder that is recorded is another thread
// (ftrylockfile() succeeds for the owner); none recorded is a holder
// between its two steps, which may be this very thread, interrupted there.
inline bool holder_recorded(const FILE *f)
{
    return !f->_lock || lock_owner(f);
}

// glibc's stdio calls count their holds as flockfile() does, so nothing
// tells the program's own call from its flockfile(): a handler's call
// writes into the stream either way (nLog(3), Signal handlers).
inline bool held_by_own_stdio(const FILE *)
{
    return false;
}

// fileno() takes no lock: it reads _fileno, in every version.
inline int fd_unlocked(FILE *f)
{
    return fileno(f);
}

// fork() resets every stream's lock in the child of a process that has
// had threads (versions before 2.28: always); in one that has not, a lock
// that this thread held stays its own, and no other thread held one.
inline void reset_stream_in_child(FILE *, bool)
{
}

} // namespace libc
} // namespace qjlog

#endif
