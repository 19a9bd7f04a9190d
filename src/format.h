// Private to the library: the message formatter's fast path.
#ifndef QJLOG_FORMAT_H
#define QJLOG_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

namespace qjlog {

// Formats like vsnprintf(dst, cap, format, ap) and returns its result (-1
// where the text would pass INT_MAX bytes), when `format` holds plain
// conversions only; otherwise returns FORMAT_NOT_PLAIN, having consumed
// some of `ap` and written some of `dst`.
enum { FORMAT_NOT_PLAIN = -2 };
int format_plain(char *dst, size_t cap, const char *format, va_list ap);

} // namespace qjlog

#endif
