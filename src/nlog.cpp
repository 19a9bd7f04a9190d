// The formatted call: one line of prefix and printf-style message.
#include <errno.h>
#include <stdarg.h>

#include "line.h"

using namespace qjlog;

namespace {

// The formatter is limited to 255 bytes, NUL included: a message keeps at
// most 254 characters.
enum { MSG_LIMIT = 255 };

const char truncationWarning[] =
    "\nWARNING: Previous log was truncated due to insufficient buffer size\n";

// The message is formatted straight into the line. The line keeps it up to
// its first NUL, as writing it through "%s" would.
void line_keep_message(Line *l, const char *msg)
{
    l->len += strnlen(msg, MSG_LIMIT - 1);
}

} // namespace

NLOG_EXPORT void nLog(const char *tag, int32_t level, const char *format, ...)
{
    if (level > 4)
        return;

    // The terminal test sets errno; the caller's errno must reach a "%m"
    // in the format and survive the call.
    int savedErrno = errno;
    bool tty = stdout_is_terminal();
    errno = savedErrno;

    bool locked = acquire();
    Line l;
    line_begin(&l, tty);
    nLog_SetColor(&l, level);
    if (level <= 0) {
        line_bare_close(&l);
        goto out;
    }
    line_prefix(&l, tag, level);
    if (format && *format) {
        // Plain formats take the fast path. Any other is formatted afresh
        // by the C library, from the first argument: hence a second
        // va_start rather than a copy of the arguments, which would cost
        // stack.
        char *msg = line_room(&l, MSG_LIMIT);
        va_list ap;
        va_start(ap, format);
        int n = format_plain(msg, MSG_LIMIT, format, ap);
        va_end(ap);
        if (n == FORMAT_NOT_PLAIN) {
            va_start(ap, format);
            n = vsnprintf(msg, MSG_LIMIT, format, ap);
            va_end(ap);
        }
        if (n < 0) {
            line_puts(&l, "vsnprintf Error");
            line_bare_close(&l);
            goto out;
        }
        line_keep_message(&l, msg);
        if (n >= MSG_LIMIT) {
            line_reset(&l);
            line_put(&l, truncationWarning, sizeof truncationWarning - 1);
        }
    }
    line_close(&l);
out:
    line_end(&l);
    release(locked);
    errno = savedErrno;
}
