// Private to the library: standard output as a call holds and writes it.
// The policy lives here; what it needs of the C library's internals comes
// through libc.h.
#ifndef QJLOG_STREAM_H
#define QJLOG_STREAM_H

#include <stddef.h>
#include <stdio.h>
#include <unistd.h>

#include "libc.h"

namespace qjlog {

// Standard output while a call holds it, or writes around it.
struct Stream {
    FILE *file;
    int fd;          // written around the stream: its descriptor, -1 once given up
    int cancelState; // the caller's, while cancelHeld or written around
    bool cancelHeld; // cancellation held off until the call ends
};

// How a call came to hold the stream (stream_take).
enum StreamHold {
    STREAM_TAKEN,   // locked: the bytes go through its buffer
    STREAM_THREADS, // this thread held it already, its buffer perhaps half
                    // updated: written around it
    STREAM_STUCK,   // held by none that a bounded wait could tell: written
                    // around it (stream_wait)
};

// stream.cpp: the uncommon paths.
bool stream_wait(FILE *f);
void stream_write_slow(Stream *s, const char *p, size_t n);
void stream_act_on_cancel(Stream *s);
void stream_reset_in_child(bool heldByThisThread);

// Writing around the stream: pieces go straight to its descriptor with
// write(2), which is async-signal-safe, and the stream is left alone.
void stream_go_direct(Stream *s);
void stream_write_direct(Stream *s, const char *p, size_t n);
void stream_end_direct(Stream *s);

// Asked afresh on every call: standard output may be switched between a
// terminal and a file at any time. Through isatty() and fileno() by name,
// so that a program that interposes them (to force colours, say) is heard.
inline bool stream_is_terminal(FILE *f)
{
    return isatty(fileno(f)) == 1;
}

// Without waiting for the stream's lock, which another thread may hold.
inline bool stream_is_terminal_unlocked(FILE *f)
{
    return isatty(libc::fd_unlocked(f)) == 1;
}

// A re-entered call (frame.h) whose thread holds the stream interrupted
// that hold: the call it interrupted, or the program's own stdio beneath
// it, may be half-way through updating the buffer. With musl the program's
// own stdio call is told apart even where the call is not re-entered.
// While this thread holds the stream no other thread can write through it.
inline StreamHold stream_take(Stream *s, bool reentered)
{
    s->file = stdout;
    s->cancelHeld = false;
    if (reentered ? libc::held_by_this_thread(s->file) : libc::held_by_own_stdio(s->file))
        return STREAM_THREADS;
    if (ftrylockfile(s->file) == 0 || stream_wait(s->file))
        return STREAM_TAKEN;
    return STREAM_STUCK;
}

// Bytes that fit into a fully buffered byte stream are copied into its
// buffer as the C library's own inline putc does, which is also what fwrite
// does with them: no system call can happen. ThreadSanitizer does not see
// stdio's lock, only the calls into the C library that it wraps: under it
// every byte goes through fwrite.
inline void stream_write(Stream *s, const char *p, size_t n)
{
#if defined(QJLOG_PUT_AREA) && !defined(__SANITIZE_THREAD__)
    FILE *f = s->file;
    if (libc::fully_buffered(f) && libc::put_room(f) >= n) {
        libc::put_copy(f, p, n);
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
