// Private to the library: standard output as a call holds and writes it.
// The only file (with stream.cpp) that knows the C library's stdio
// internals: glibc's FILE fields and three of its flags, fixed by its ABI,
// and for fork (stream.cpp) the count of its stream lock and the lock of
// its list of streams. They are the same from glibc 2.17, which installed
// the fields and flags in <libio.h>, to 2.36, which has the fields in
// bits/types/struct_FILE.h and the flags in its own libio/libio.h only;
// tested with 2.31 (x86-64, arm64) and 2.36 (x86-64, i686, arm64, armhf
// and s390x). Any other C library is taken to be musl, which takes the
// portable calls, except that a call reads the owner and the count of
// musl's stream lock (1.2's FILE; tested with 1.2.3) before it takes it.
#ifndef QJLOG_STREAM_H
#define QJLOG_STREAM_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace qjlog {

#ifdef __GLIBC__
// glibc's _IO_UNBUFFERED and _IO_LINE_BUF, bits of a FILE's _flags. Its
// own names are macros in the <libio.h> that older <stdio.h> includes.
enum { GLIBC_IO_UNBUFFERED = 0x2, GLIBC_IO_LINE_BUF = 0x200 };

// A byte-oriented stream that is neither line-buffered nor unbuffered.
// _mode is the orientation that fwide() reports: below 0 byte-oriented,
// 0 not yet oriented (nothing written yet: the first write goes through
// fwrite, which orients it), above 0 wide, written through a buffer of its
// own.
inline bool glibc_fully_buffered(const FILE *f)
{
    return f->_mode < 0 && !(f->_flags & (GLIBC_IO_LINE_BUF | GLIBC_IO_UNBUFFERED));
}

// ThreadSanitizer does not see stdio's lock, only the calls into the C
// library that it wraps; under it every byte goes through fwrite.
#ifndef __SANITIZE_THREAD__
#define QJLOG_STDIO_DIRECT 1
#endif
#endif

// The library's thread-local variables, which a signal handler's call
// reads. With glibc the model is initial-exec: an access is a load relative
// to the thread pointer, with nothing to allocate, also in a library loaded
// with dlopen(), which glibc serves from the surplus of its static TLS block
// (a dynamic model's first access there would allocate: not in a handler).
// musl refuses to dlopen() a library with initial-exec TLS, but allocates
// every thread's TLS at dlopen() time, so that its dynamic model's access
// only looks the block up. docs/reliability.md has the details and costs.
#ifdef __GLIBC__
#define QJLOG_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define QJLOG_TLS_MODEL
#endif

// Standard output while a call holds it, or writes around it.
struct Stream {
    FILE *file;
    int fd;          // written around the stream: its descriptor, -1 once given up
    int waitsLeft;   // for a descriptor that would block, written around
    int cancelState; // the caller's, while cancelHeld or written around
    bool cancelHeld; // cancellation held off until the call ends
};

// stream.cpp: the uncommon paths.
bool stream_wait(FILE *f);
#ifndef __GLIBC__
bool stream_held_by_own_stdio(FILE *f);
#endif
void stream_write_slow(Stream *s, const char *p, size_t n);
void stream_act_on_cancel(Stream *s);

// Writing around the stream: pieces go straight to its descriptor with
// write(2), which is async-signal-safe, and the stream is left alone.
void stream_go_direct(Stream *s);
void stream_write_direct(Stream *s, const char *p, size_t n);
void stream_end_direct(Stream *s);

// What the fork handlers (state.cpp) hold across fork(): the stream, taken
// within a bounded wait, and with glibc its list of streams. Released in
// the parent, and in the child as its C library left them.
struct ForkHold {
    bool active;   // serialised, and other threads may be in a call
    FILE *file;    // the stream, if it was taken
    bool listHeld; // glibc's list of streams
};
void stream_hold_for_fork(ForkHold *h, FILE *f);
void stream_release_in_parent(const ForkHold *h);
void stream_release_in_child(const ForkHold *h);

// Asked afresh on every call: standard output may be switched between a
// terminal and a file at any time. Through isatty() and fileno() by name,
// so that a program that interposes them (to force colours, say) is heard.
inline bool stream_is_terminal(FILE *f)
{
    return isatty(fileno(f)) == 1;
}

// The descriptor, asked without waiting for the stream's lock. glibc's
// fileno() takes no lock (it reads the FILE's _fileno, in every version).
// musl's takes the lock (1.2.3): recursive for its owner, but another
// thread may hold it. musl's stdout is always descriptor 1, though: its
// freopen() moves the new file onto the old descriptor with dup3().
inline int stream_fd_unlocked(FILE *f)
{
#ifdef __GLIBC__
    return fileno(f);
#else
    (void)f;
    return STDOUT_FILENO;
#endif
}

inline bool stream_is_terminal_unlocked(FILE *f)
{
    return isatty(stream_fd_unlocked(f)) == 1;
}

// False where the stream is held by what only this thread can end, such as
// its own stdio call that a signal interrupted (stream_wait): the call then
// writes around the stream.
inline bool stream_take(Stream *s)
{
    s->file = stdout;
    s->cancelHeld = false;
#ifndef __GLIBC__
    if (stream_held_by_own_stdio(s->file))
        return false;
#endif
    return ftrylockfile(s->file) == 0 || stream_wait(s->file);
}

// With glibc, bytes that fit into a fully buffered byte stream are copied
// into its buffer as its own inline putc does, which is also what fwrite
// does with them: no system call can happen. setvbuf() to line buffering
// leaves a stream's put area as it was, so the flags are asked as well.
inline void stream_write(Stream *s, const char *p, size_t n)
{
#ifdef QJLOG_STDIO_DIRECT
    FILE *f = s->file;
    if (glibc_fully_buffered(f) && f->_IO_write_end - f->_IO_write_ptr >= (ptrdiff_t)n) {
        memcpy(f->_IO_write_ptr, p, n);
        f->_IO_write_ptr += n;
        return;
    }
#endif
    stream_write_slow(s, p, n);
}

inline void stream_release(Stream *s)
{
    funlockfile(s->file);
}

// After everything is released: cancellation as the caller had it.
inline void stream_end_cancel_hold(Stream *s)
{
    if (s->cancelHeld)
        stream_act_on_cancel(s);
}

} // namespace qjlog

#endif
