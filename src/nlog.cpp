// The formatted call: one line of prefix and printf-style message.
#include <stdarg.h>

#include <qjlog.h>

#include "format.h"
#include "frame.h"

using namespace qjlog;

namespace {

const char truncationWarning[] =
    "\nWARNING: Previous log was truncated due to insufficient buffer size\n";
static_assert(sizeof truncationWarning - 1 == WARNING_LEN, "warning length");

const char formatError[] = "vsnprintf Error";

} // namespace

NLOG_EXPORT void nLog(const char *tag, int32_t level, const char *format, ...)
{
    if (level > NLOG_DEBUG)
        return;

    Call c;
    call_begin(&c);
    int n = 0;
    if (level >= NLOG_ERROR) {
        call_prefix(&c, tag, level);
        if (format && *format) {
            // Formats outside the grammar of format_message are formatted
            // afresh by the C library, from the first argument: hence a
            // second va_start rather than a copy of the arguments, which
            // would cost stack.
            char *msg = line_room(&c.line, MSG_LIMIT);
            va_list ap;
            va_start(ap, format);
            Formatted fm = format_message(msg, MSG_LIMIT, format, &ap);
            va_end(ap);
            n = fm.n;
            char *kept = fm.kept;
            if (n == FORMAT_NOT_OURS) {
                va_start(ap, format);
                n = vsnprintf(msg, MSG_LIMIT, format, ap);
                va_end(ap);
                // The line keeps the text up to its first NUL, as
                // writing it through "%s" would.
                kept = msg + strnlen(msg, MSG_LIMIT - 1);
            }
            if (n >= 0)
                line_commit(&c.line, kept);
            else
                line_append(&c.line, formatError, sizeof formatError - 1);
        }
    }

    // n is 0 where no message was formatted; a level of 0 or below has
    // no line to close.
    call_lock(&c, level);
    if ((unsigned)n < MSG_LIMIT && level >= NLOG_ERROR) {
        call_close(&c);
    } else if (n >= MSG_LIMIT) {
        call_reset(&c);
        call_put(&c, truncationWarning, WARNING_LEN);
        call_close(&c);
    } else {
        call_bare_close(&c);
    }
    call_end(&c);
}
