// Private to the library: the message formatter.
#ifndef QJLOG_FORMAT_H
#define QJLOG_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

namespace qjlog {

// Formats like vsnprintf(dst, cap, format, *ap). n is its result (-1 where
// the text would pass INT_MAX bytes); kept is the end of the text that a
// line keeps: up to its first NUL, at most cap - 1 bytes. A format outside
// the grammar of format.cpp gives FORMAT_NOT_OURS, having consumed some of
// *ap and written some of dst. Async-signal-safe. (Two words, returned in
// registers.)
enum { FORMAT_NOT_OURS = -2 };
struct Formatted {
    int n;
    char *kept;
};
Formatted format_message(char *dst, size_t cap, const char *format, va_list *ap);

} // namespace qjlog

#endif
