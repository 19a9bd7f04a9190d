// Composed bytes reach standard output through its ordinary buffered
// interface. The stream stays locked from the first byte of a call to its
// last, so a call that needs several pieces (a long tag, a hex dump) is
// never split by another thread's stdio output. Results of the writes are
// not examined: a failed write changes nothing in what a call does next.
#include "line.h"

namespace qjlog {

void line_begin(Line *l, bool tty)
{
    l->len = 0;
    l->tty = tty;
    flockfile(stdout);
}

void line_drain(Line *l)
{
    if (l->len)
        fwrite_unlocked(l->buf, 1, l->len, stdout);
    l->len = 0;
}

void line_end(Line *l)
{
    line_drain(l);
    funlockfile(stdout);
}

void line_put_long(Line *l, const char *s, size_t n)
{
    line_drain(l);
    if (n > LINE_CAP) {
        fwrite_unlocked(s, 1, n, stdout);
        return;
    }
    memcpy(l->buf, s, n);
    l->len = n;
}

} // namespace qjlog
