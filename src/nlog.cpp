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

// How the call ends its line, from what it composed.
enum Close {
    NO_LINE, // a level of 0 or below: nothing but the resets on a terminal
    FITTED,  // no message, or one that fitted: the line close
    CUT,     // the message was cut: the warning, then the line close
    FAILED,  // the formatter failed: its text, and the line left open
};

} // namespace

NLOG_EXPORT void nLog(const char *tag, int32_t level, const char *format, ...)
{
    if (level > NLOG_DEBUG)
        return;

    Call c;
    call_begin(&c);
    Close close = NO_LINE;
    if (level >= NLOG_ERROR) {
        call_prefix(&c, tag, level);
        close = FITTED;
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
            int n = fm.n;
            char *kept = fm.kept;
            if (n == FORMAT_NOT_OURS) {
                va_start(ap, format);
                n = vsnprintf(msg, MSG_LIMIT, format, ap);
                va_end(ap);
                // The line keeps the text up to its first NUL, as
                // writing it through "%s" would.
                kept = msg + strnlen(msg, MSG_LIMIT - 1);
            }
            if (n < 0) {
                line_append(&c.line, formatError, sizeof formatError - 1);
                close = FAILED;
            } else {
                line_commit(&c.line, kept);
                if (n >= MSG_LIMIT)
                    close = CUT;
            }
        }
    }

    call_lock(&c, level);
    switch (close) {
    case FITTED:
        call_close(&c);
        break;
    case CUT:
        // The warning ends the cut line's colour and its own line; the line
        // close then writes a second reset and newline, as it ends every
        // line: an empty line follows the warning, as intended.
        call_bare_close(&c);
        call_put(&c, truncationWarning, WARNING_LEN);
        call_close(&c);
        break;
    case NO_LINE:
    case FAILED:
        call_bare_close(&c);
        break;
    }
    call_end(&c);
}
