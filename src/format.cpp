// The message formatter's fast path. Most log formats use only the plain
// conversions %s %d %i %u %x %X and %%, with no flag, width, precision or
// length; those are written here, byte for byte as the C library writes
// them. Any other format is left to vsnprintf (see nLog).
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "format.h"

namespace qjlog {
namespace {

// The count of bytes that did not fit saturates here: past INT_MAX the C
// library fails, and a count that wrapped (size_t is 32 bits on some
// targets) would claim a short message instead.
const size_t COUNT_LIMIT = (size_t)INT_MAX + 1;

size_t count_add(size_t n, size_t k)
{
    return k < COUNT_LIMIT - n ? n + k : COUNT_LIMIT;
}

// The helpers are inlined into format_plain, so that its output position
// stays in registers.
#define OUT_INLINE inline __attribute__((always_inline))

// Bytes go to [p, end); `over` counts those that did not fit.
struct Out {
    char *p;
    char *end;
    size_t over;
};

// A piece of up to SHORT_PIECE bytes is copied with two overlapping
// stores, as the C library's memcpy does for such sizes, without the call:
// most literal runs between conversions are a few bytes.
enum { SHORT_PIECE = 16 };

// n bytes, for n from sizeof(Word) to twice that: the first and the last
// sizeof(Word), overlapping in the middle.
template <typename Word> OUT_INLINE void copy_ends(char *d, const char *s, size_t n)
{
    Word first, last;
    memcpy(&first, s, sizeof first);
    memcpy(&last, s + n - sizeof last, sizeof last);
    memcpy(d, &first, sizeof first);
    memcpy(d + n - sizeof last, &last, sizeof last);
}

OUT_INLINE void copy_piece(char *d, const char *s, size_t n)
{
    if (n > SHORT_PIECE) {
        memcpy(d, s, n);
    } else if (n >= 8) {
        copy_ends<uint64_t>(d, s, n);
    } else if (n >= 4) {
        copy_ends<uint32_t>(d, s, n);
    } else if (n) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

OUT_INLINE void out_put(Out *o, const char *s, size_t len)
{
    size_t room = (size_t)(o->end - o->p);
    if (len > room) {
        o->over = count_add(o->over, len - room);
        len = room;
    }
    copy_piece(o->p, s, len);
    o->p += len;
}

// Short strings are copied a byte at a time, long ones by the C library.
// Returns false once the count has saturated: the C library fails then,
// whatever follows. Only a string that takes the second path can move the
// count, so the short one returns at once.
OUT_INLINE bool out_string(Out *o, const char *s)
{
    if (o->end - o->p >= SHORT_PIECE) {
        char *p = o->p;
        for (int i = 0; i < SHORT_PIECE && *s; i++)
            *p++ = *s++;
        o->p = p;
        if (!*s)
            return true;
    }
    // Past the limit the exact length no longer matters.
    size_t bound = COUNT_LIMIT - o->over;
    size_t len = strnlen(s, bound);
    out_put(o, s, len);
    if (len == bound)
        o->over = COUNT_LIMIT;
    return o->over != COUNT_LIMIT;
}

// Two digits at a time, written in place when they fit.
struct DigitPairs {
    char pair[100][2];
};

constexpr DigitPairs make_digit_pairs()
{
    DigitPairs t{};
    for (int i = 0; i < 100; i++) {
        t.pair[i][0] = (char)('0' + i / 10);
        t.pair[i][1] = (char)('0' + i % 10);
    }
    return t;
}

constexpr DigitPairs digitPairs = make_digit_pairs();

unsigned decimal_length(unsigned v)
{
    if (v < 100)
        return 1 + (v >= 10);
    if (v < 10000)
        return 3 + (v >= 1000);
    unsigned n = 5;
    for (v /= 10000; v >= 100; v /= 100)
        n += 2;
    return n + (v >= 10);
}

// Writes the digits of v backwards, ending just before `end`.
void put_decimal(char *end, unsigned v)
{
    while (v >= 100) {
        end -= 2;
        memcpy(end, digitPairs.pair[v % 100], 2);
        v /= 100;
    }
    if (v >= 10)
        memcpy(end - 2, digitPairs.pair[v], 2);
    else
        end[-1] = (char)('0' + v);
}

unsigned hex_length(unsigned v)
{
    unsigned n = 1;
    while (v >>= 4)
        n++;
    return n;
}

void put_hex(char *end, unsigned v, const char *digits)
{
    do
        *--end = digits[v & 0xF];
    while (v >>= 4);
}

// Numbers are written in place. One that does not fit whole keeps its
// leading digits: those of v without the digits cut off.
OUT_INLINE void out_number(Out *o, unsigned v, size_t n, const char *hexDigits)
{
    size_t room = (size_t)(o->end - o->p);
    if (n > room) {
        o->over = count_add(o->over, n - room);
        if (!room)
            return;
        for (size_t cut = n - room; cut; cut--)
            v = hexDigits ? v >> 4 : v / 10;
        n = room;
    }
    if (hexDigits)
        put_hex(o->p + n, v, hexDigits);
    else
        put_decimal(o->p + n, v);
    o->p += n;
}

OUT_INLINE void out_decimal(Out *o, unsigned v)
{
    out_number(o, v, decimal_length(v), NULL);
}

OUT_INLINE void out_signed(Out *o, int v)
{
    if (v < 0)
        out_put(o, "-", 1);
    out_decimal(o, v < 0 ? 0u - (unsigned)v : (unsigned)v);
}

OUT_INLINE void out_hex(Out *o, unsigned v, const char *digits)
{
    out_number(o, v, hex_length(v), digits);
}

} // namespace

// The conversions are read here, in the one function that takes `ap`: a
// va_list handed on by value would not advance where it is a structure.
int format_plain(char *dst, size_t cap, const char *format, va_list ap)
{
    Out o = {dst, dst + cap - 1, 0};
    const char *f = format;
    for (;;) {
        if (*f != '%') {
            if (!*f)
                break;
            const char *pct = strchrnul(f + 1, '%');
            out_put(&o, f, (size_t)(pct - f));
            f = pct;
            if (!*f)
                break;
        }
        f += 2;
        // The common conversions are tested first, before the jump table.
        char conv = f[-1];
        if (conv == 'd') {
            out_signed(&o, va_arg(ap, int));
            continue;
        }
        if (conv == 's') {
            const char *s = va_arg(ap, const char *);
            if (!out_string(&o, s ? s : "(null)"))
                return -1;
            continue;
        }
        switch (conv) {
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
    }
    *o.p = '\0';
    if (!o.over) // the text fitted: its length is below the cap
        return (int)(o.p - dst);
    size_t n = count_add((size_t)(o.p - dst), o.over);
    return n > INT_MAX ? -1 : (int)n;
}

} // namespace qjlog
