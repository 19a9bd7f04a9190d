// The uncommon paths of a call's frame (frame.h).
#include "frame.h"

namespace qjlog {

__thread unsigned callDepth QJLOG_TLS_MODEL;

// The gate is held by this thread's own call, which this one interrupted,
// or this thread holds the stream, which the gate's holder may be waiting
// for: the call goes on without the gate. Otherwise its holder gives it up
// within its call, waiting for nothing that this thread holds.
bool call_wait_at_gate(unsigned id)
{
    if (gate_held_by(id) || libc::held_by_this_thread(stdout))
        return false;
    gate_wait(id);
    return true;
}

// A "yes, a terminal" from before the locks is asked again under them, so
// that no escape byte reaches a file that another thread switched to. A
// "no" stands: it needs no second test, and redirected output stays fast.
void call_settle_terminal(Call *c, int32_t level)
{
    c->tty = stream_is_terminal(c->out.file);
    if (c->tty)
        decor_color(&c->line, level);
}

// No stream, so no second terminal test either: the answer from before the
// composing decides the colour. A call whose wait ran out takes the mutex,
// which keeps every line through the stream out of its own (stream_wait),
// unless it is re-entered: the call that it interrupted may hold the mutex,
// and writes nothing meanwhile; while serialised, the gate, which that call
// or this one holds, keeps every other call's line out.
void call_go_direct(Call *c, int32_t level, StreamHold hold)
{
    c->direct = true;
    stream_go_direct(&c->out);
#ifdef QJLOG_CHECKED
    c->locked = true;
#endif
    if (hold == STREAM_STUCK && log_initialized() && !thread_reentered())
        call_lock_mutex(c);
    if (c->tty)
        decor_color(&c->line, level);
}

// An oversized tag, one too long for the line, was left out of the prefix,
// which says where it belongs. So the line goes out in three pieces: what
// precedes that place (the colour, if any), the tag, then the prefix's tail
// and the rest from the buffer. Only here does a piece end mid-line. The
// tag's length is counted here: it is copied under the locks anyway.
void call_send_oversized_tag(Call *c)
{
    Line *l = &c->line;
    size_t before = (size_t)(c->oversizedAt - line_pending_at(l));
    if (before) {
        call_write(c, line_pending_at(l), before);
        line_skip(l, before);
    }
    call_write(c, c->oversizedTag, strlen(c->oversizedTag));
}

// Text longer than the room left: what is composed goes first, then the
// text itself, or a copy of it that later bytes join.
void call_put_long(Call *c, const char *s, size_t n)
{
    call_flush(c);
    if (n > LINE_CAP)
        call_write(c, s, n);
    else
        line_append(&c->line, s, n);
}

// The texts go out on their own, before the line's first byte and after
// its last, as the line's own bytes do. They are the library's fixed
// texts, typos included: "mutext", and "semaphore" for what is a mutex, are
// output that programs and their tests match, so they stay as they are.
void report_lock_failure(Call *c)
{
    static const char text[] = "Acquiring logging mutext failed";
    call_write(c, text, sizeof text - 1);
}

void report_unlock_failure(Call *c)
{
    static const char text[] = "Releasing logging semaphore failed";
    call_write(c, text, sizeof text - 1);
}

} // namespace qjlog
