// Private to the library: the message formatter.
#ifndef QJLOG_FORMAT_H
#define QJLOG_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

namespace qjlog {

// Formats like vsnprintf(dst, cap, format, *ap) and returns its result (-1
// where the text would pass INT_MAX bytes); *kept is the end of the text
// that a line keeps: up to its first NUL, at most cap - 1 bytes. A format
// outside the grammar of format.cpp gives FORMAT_NOT_OURS, having consumed
// some of *ap and written some of dst. Async-signal-safe.
enum { FORMAT_NOT_OURS = -2 };
int format_message(char *dst, size_t cap, const char *format, va_list *ap, char **kept);

} // namespace qjlog

#endif
