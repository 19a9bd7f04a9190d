// The message formatter's fast path. Most log formats use only the plain
// conversions %s %d %i %u %x %X and %%, with no flag, width, precision or
// length; those are written here, byte for byte as the C library writes
// them. Any other format is left to vsnprintf (see nLog).
#include <limits.h>
#include <stdarg.h>

#include "line.h"

namespace qjlog {
namespace {

// Bytes go to [p, end); n counts every byte, written or cut off.
struct Out {
    char *p;
    char *end;
    size_t n;
};

void out_put(Out *o, const char *s, size_t len)
{
    size_t room = (size_t)(o->end - o->p);
    size_t k = len < room ? len : room;
    memcpy(o->p, s, k);
    o->p += k;
    o->n += len;
}

void out_decimal(Out *o, unsigned v)
{
    char num[16];
    char *p = num + sizeof num;
    do
        *--p = (char)('0' + v % 10);
    while (v /= 10);
    out_put(o, p, (size_t)(num + sizeof num - p));
}

void out_signed(Out *o, int v)
{
    if (v < 0)
        out_put(o, "-", 1);
    out_decimal(o, v < 0 ? 0u - (unsigned)v : (unsigned)v);
}

void out_hex(Out *o, unsigned v, const char *digits)
{
    char num[16];
    char *p = num + sizeof num;
    do
        *--p = digits[v & 0xF];
    while (v >>= 4);
    out_put(o, p, (size_t)(num + sizeof num - p));
}

} // namespace

// The conversions are read here, in the one function that takes `ap`: a
// va_list handed on by value would not advance where it is a structure.
int format_plain(char *dst, size_t cap, const char *format, va_list ap)
{
    Out o = {dst, dst + cap - 1, 0};
    const char *f = format;
    for (;;) {
        const char *pct = strchrnul(f, '%');
        out_put(&o, f, (size_t)(pct - f));
        if (!*pct)
            break;
        switch (pct[1]) {
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            out_put(&o, s, strlen(s));
            break;
        }
        case 'd':
        case 'i':
            out_signed(&o, va_arg(ap, int));
            break;
        case 'u':
            out_decimal(&o, va_arg(ap, unsigned));
            break;
        case 'x':
            out_hex(&o, va_arg(ap, unsigned), "0123456789abcdef");
            break;
        case 'X':
            out_hex(&o, va_arg(ap, unsigned), "0123456789ABCDEF");
            break;
        case '%':
            out_put(&o, "%", 1);
            break;
        default:
            return FORMAT_NOT_PLAIN;
        }
        f = pct + 2;
    }
    *o.p = '\0';
    // The C library fails on a length past INT_MAX; let it say so.
    return o.n > INT_MAX ? FORMAT_NOT_PLAIN : (int)o.n;
}

} // namespace qjlog
