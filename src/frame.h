// The frame of every log call, in the order that it runs:
//
//   call_begin  errno kept, terminal test (no lock yet); the call then
//               composes its prefix and message unlocked, in its Line
//   call_lock   while serialised the gate (gate.h), then the stream, then
//               the mutex; the terminal answer settled; the colour added;
//               an oversized tag handed over
//               the call adds its closing (and, for a dump, its other rows)
//   call_end    the last piece handed over; mutex, stream and gate
//               released; cancellation and errno as the caller had them
//
// A call that starts while its own thread is inside one of the library's
// calls, at any step of it (a signal handler's call, or a crash handler's
// inside a call that faulted), is re-entered. Where its thread holds the
// stream, the buffer may be half updated and the locks held by the very
// call that it interrupted: it takes no lock and leaves the buffer alone.
// It composes its bytes as any call does, and call_lock switches it to
// direct mode, where the pieces go straight to the descriptor with
// write(2) (stream.cpp). No other thread writes meanwhile: none can take
// the stream from this one. A re-entered call whose thread holds the gate
// but not the stream leaves the gate to the call it interrupted; one whose
// thread holds neither is an ordinary call. A call whose wait for the
// stream ran out (stream_wait) goes direct too.
//
// The stream is locked before the mutex: whoever holds the mutex for a
// line through the stream also holds the stream.
//
// Every step here that may write to the stream needs the locks: it is
// called only between call_lock and call_end. Before call_lock a call
// composes with line.h alone, which never writes.
//
// The steps are inline: each costs a few instructions on the common path,
// and the calls around them would cost as much again; the uncommon paths
// are out of line, in frame.cpp.
#ifndef QJLOG_FRAME_H
#define QJLOG_FRAME_H

#include <errno.h>
#include <pthread.h>

#include "decor.h"
#include "gate.h"
#include "line.h"
#include "stream.h"

#define NLOG_EXPORT extern "C" __attribute__((visibility("default")))

namespace qjlog {

// A call's budget, drawn from its line's LINE_CAP bytes: the colour, the
// prefix with a tag of up to TAG_INLINE characters, a message of up to
// MSG_LIMIT - 1 and the longest closing (a cut line's reset, warning, reset
// and newline). A longer tag is handed over on its own.
enum {
    MSG_LIMIT = 255,  // the formatter's limit, NUL included
    WARNING_LEN = 69, // "\nWARNING: ... size\n"
    CLOSE_MAX = RESET_LEN + WARNING_LEN + RESET_LEN + 1,
    TAG_INLINE = LINE_CAP - COLOR_ROOM - PREFIX_TAIL - (MSG_LIMIT - 1) - CLOSE_MAX,
};

static_assert((int)TAG_INLINE >= (int)TAG_FIELD, "a tag's whole field fits");
// The prefix's last wide store may reach into the message's room, which is
// free then; the message's NUL lands where the closing goes.
static_assert(COLOR_ROOM + TAG_INLINE + PREFIX_TAIL + (MSG_LIMIT - 1) + CLOSE_MAX <= LINE_CAP,
              "colour, prefix, message and closing fit the buffer");
static_assert(STORE_SLACK <= MSG_LIMIT - 1, "the prefix's slack lies in the message's room");

// state.cpp. The flag says that nLog_Init succeeded, and so that calls are
// serialised. It is read without the lock, as a whole byte; callers switch
// it only while no other thread logs.
extern pthread_mutex_t logMutex;
extern unsigned char logInitialized;

inline bool log_initialized()
{
    return __atomic_load_n(&logInitialized, __ATOMIC_RELAXED) != 0;
}

// How many of the library's calls this thread is inside: 0 outside them
// (thread-local storage of the model of libc.h).
extern __thread unsigned callDepth QJLOG_TLS_MODEL;

// Only its own thread touches the count, but a handler may run between any
// two of its instructions. Plain accesses suffice for that: a word is never
// torn, and a handler that runs between an update's load and its store
// leaves the count as it found it. The signal fences, which order plain
// accesses against a handler on the same thread, keep the compiler from
// moving the call's other work across the updates.
inline bool thread_enter()
{
    unsigned depth = callDepth++;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    return depth != 0;
}

inline void thread_leave()
{
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    callDepth--;
}

inline bool thread_in_call()
{
    return callDepth != 0;
}

// From call_begin on, where the call itself counts.
inline bool thread_reentered()
{
    return callDepth > 1;
}

// One call's state from its first step to its last. Each field is valid
// from the step named with it on.
struct Call {
    Line line;                // call_begin
    Stream out;               // call_lock
    int savedErrno;           // call_begin
    bool tty;                 // call_begin, a guess; settled by call_lock
    bool gateHeld;            // call_lock: this call holds the gate
    bool direct;              // call_lock: written around the stream
    bool mutexHeld;           // call_lock: this call holds the mutex
#ifdef QJLOG_CHECKED
    bool locked;              // call_begin: bytes may go out (locks held, or direct)
#endif
    char *oversizedAt;        // call_begin (NULL), call_prefix: see call_send_oversized_tag()
    const char *oversizedTag; // call_prefix, where oversizedAt is set
};

// frame.cpp: the uncommon paths.
bool call_wait_at_gate(unsigned id);
void call_settle_terminal(Call *c, int32_t level);
void call_go_direct(Call *c, int32_t level, StreamHold hold);
void call_send_oversized_tag(Call *c);
void call_put_long(Call *c, const char *s, size_t n);
void report_lock_failure(Call *c);
void report_unlock_failure(Call *c);

inline void call_begin(Call *c)
{
    c->savedErrno = errno;
    bool reentered = thread_enter();
    c->tty = reentered ? stream_is_terminal_unlocked(stdout) : stream_is_terminal(stdout);
    // The format's %m is the caller's error, not the terminal test's.
    errno = c->savedErrno;
    line_init(&c->line);
    c->oversizedAt = NULL;
#ifdef QJLOG_CHECKED
    c->locked = false;
#endif
}

inline void call_prefix(Call *c, const char *tag, int32_t level)
{
    c->oversizedAt = decor_prefix(&c->line, tag, level, TAG_INLINE);
    if (c->oversizedAt)
        c->oversizedTag = tag;
}

// A call that finds the gate held by its own thread leaves it to the call
// that it interrupted; one whose thread holds the stream does not wait for
// it, since its holder may be waiting for the stream.
inline bool call_enter_gate()
{
    unsigned id = gate_id();
    return gate_try(id) || call_wait_at_gate(id);
}

inline void call_lock_mutex(Call *c)
{
    c->mutexHeld = pthread_mutex_lock(&logMutex) == 0;
    if (!c->mutexHeld)
        report_lock_failure(c);
}

// Inlined into nLog and nLog_au8, as is call_end(), at every optimisation
// level: at -O2 GCC kept the two out of line, which cost a short line 28
// instructions.
inline __attribute__((always_inline)) void call_lock(Call *c, int32_t level)
{
    bool serial = log_initialized();
    c->mutexHeld = false;
    c->direct = false;
    c->gateHeld = serial && call_enter_gate();
    StreamHold hold = stream_take(&c->out, thread_reentered());
    if (hold != STREAM_TAKEN) {
        call_go_direct(c, level, hold);
    } else {
#ifdef QJLOG_CHECKED
        c->locked = true;
#endif
        if (serial)
            call_lock_mutex(c);
        if (c->tty)
            call_settle_terminal(c, level);
    }
    if (c->oversizedAt)
        call_send_oversized_tag(c);
}

inline void call_write(Call *c, const char *s, size_t n)
{
    QJLOG_CHECK(c->locked);
    if (c->direct)
        stream_write_direct(&c->out, s, n);
    else
        stream_write(&c->out, s, n);
}

inline void call_write_pending(Call *c)
{
    size_t n = line_pending(&c->line);
    if (n)
        call_write(c, line_pending_at(&c->line), n);
}

// Hands over everything composed so far; callers flush only just after a
// newline, so that an unbuffered stream writes whole lines.
inline void call_flush(Call *c)
{
    call_write_pending(c);
    line_restart(&c->line);
}

// Appends n bytes; what does not fit goes out through the stream.
inline void call_put(Call *c, const char *s, size_t n)
{
    if (line_fits(&c->line, n))
        line_append(&c->line, s, n);
    else
        call_put_long(c, s, n);
}

// The closing steps. The bare close ends a call's colour, on a terminal;
// the line close ends its line too.
inline void call_bare_close(Call *c)
{
    if (c->tty)
        call_put(c, resetSequence, RESET_LEN);
}

inline void call_close(Call *c)
{
    call_bare_close(c);
    call_put(c, "\n", 1);
}

// Unlocks exactly what call_lock() locked: never a mutex this call does not
// hold, even if serialisation was switched meanwhile or the lock failed.
// The thread leaves the call before a pending cancellation is acted on, so
// that the cleanup of a thread that ends there logs as any call does.
inline __attribute__((always_inline)) void call_end(Call *c)
{
    call_write_pending(c);
    if (c->mutexHeld && pthread_mutex_unlock(&logMutex) != 0)
        report_unlock_failure(c);
    if (c->direct)
        stream_end_direct(&c->out);
    else
        stream_release(&c->out);
    if (c->gateHeld)
        gate_leave();
    errno = c->savedErrno;
    thread_leave();
    stream_end_cancel_hold(&c->out);
}

} // namespace qjlog

#endif
