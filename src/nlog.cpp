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

// Formats straight into the line and returns the formatter's result, the
// length the whole message would have had. The line keeps the text up to its
// first NUL, as writing it through "%s" would; on failure it keeps nothing.
// The plain formats take the fast path; the C library formats the others
// from the start, with the arguments untouched.
int line_vformat(Line *l, const char *format, va_list ap)
{
    char *dst = line_room(l, MSG_LIMIT);
    va_list plain;
    va_copy(plain, ap);
    int n = format_plain(dst, MSG_LIMIT, format, plain);
    va_end(plain);
    if (n == FORMAT_NOT_PLAIN)
        n = vsnprintf(dst, MSG_LIMIT, format, ap);
    if (n >= 0)
        l->len += strnlen(dst, MSG_LIMIT - 1);
    return n;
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
        va_list ap;
        va_start(ap, format);
        int n = line_vformat(&l, format, ap);
        va_end(ap);
        if (n < 0) {
            line_puts(&l, "vsnprintf Error");
            line_bare_close(&l);
            goto out;
        }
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
