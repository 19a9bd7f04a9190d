// The library's own formatter, for the printf grammar of log lines: the
// conversions d i u x X o c s p and %%; the flags - 0 + space #; a width and
// a precision, as digits or *; the lengths hh h l ll j z t. Its text and its
// result are those of the C library's vsnprintf, byte for byte. Any other
// format (floating point, %lc and %ls, positional arguments, %m, %n, L, a
// conversion not listed, a flag or length where the grammar has none) is
// left to vsnprintf: see nLog.
//
// Where the C libraries differ, it follows the one it is built against:
// - a null %s: glibc writes "(null)" only where the precision lets all six
//   bytes through, and nothing otherwise; musl writes as much of "(null)"
//   as the precision lets through;
// - %p: glibc writes a null pointer as "(nil)", a string (its width counts,
//   its precision and the flags 0 + space do not), and any other as %#lx
//   with + and space; musl writes every pointer as %#lx (a null one as 0),
//   an explicit precision raised to 2 * sizeof(void *) digits;
// - a * width of INT_MIN: glibc negates it to 2^31, so the text is too long
//   and the call fails; musl leaves it INT_MIN, which is no width at all.
// Both count widths up to INT_MAX, refuse longer ones in the format (those
// go to vsnprintf here), and fail any text longer than INT_MAX bytes.
//
// It calls only memcpy, memset, strnlen and strchrnul, which keep no state
// and touch neither errno nor the locale: it may run in a signal handler.
// It reads a string only up to its NUL or its precision.
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stddef.h>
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

// The helpers are inlined into format_message, so that its output position
// stays in registers and the formatter is one frame.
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

// What fits of n bytes; the rest is counted.
OUT_INLINE size_t out_room(Out *o, size_t n)
{
    size_t room = (size_t)(o->end - o->p);
    if (n <= room)
        return n;
    o->over = count_add(o->over, n - room);
    return room;
}

OUT_INLINE void out_put(Out *o, const char *s, size_t len)
{
    len = out_room(o, len);
    copy_piece(o->p, s, len);
    o->p += len;
}

const char spaces[] = "                ";
const char zeros[] = "0000000000000000";
// The texts of a null %s, and of a null %p with glibc; padded to a short
// piece, so that the compiler sees no copy of them read past their end.
const char nullString[SHORT_PIECE + 1] = "(null)";
const char nilPointer[SHORT_PIECE + 1] = "(nil)";
enum { NIL_LEN = 5 };
static_assert(sizeof spaces - 1 == SHORT_PIECE && sizeof zeros - 1 == SHORT_PIECE, "pad runs");

// One byte, as out_put(o, &c, 1) without the copy's length tests.
OUT_INLINE void out_byte(Out *o, char c)
{
    if (o->p != o->end)
        *o->p++ = c;
    else
        o->over = count_add(o->over, 1);
}

// n copies of run[0]; run holds SHORT_PIECE of them.
OUT_INLINE void out_pad(Out *o, const char *run, size_t n)
{
    n = out_room(o, n);
    if (n > SHORT_PIECE)
        memset(o->p, run[0], n);
    else
        copy_piece(o->p, run, n);
    o->p += n;
}

// The line ends at a NUL: it is counted, as is everything after it, but
// nothing more is kept.
OUT_INLINE void out_char(Out *o, char c)
{
    if (!c)
        o->end = o->p;
    out_byte(o, c);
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

// ---- digits, written backwards from the end of a buffer ----------------

// Two digits at a time: every pair of digits in a base, upper case.
template <unsigned Base> struct DigitPairs {
    char pair[Base * Base][2];
};

template <unsigned Base> constexpr DigitPairs<Base> make_digit_pairs()
{
    const char digits[] = "0123456789ABCDEF";
    DigitPairs<Base> t{};
    for (unsigned i = 0; i < Base * Base; i++) {
        t.pair[i][0] = digits[i / Base];
        t.pair[i][1] = digits[i % Base];
    }
    return t;
}

constexpr DigitPairs<10> digitPairs = make_digit_pairs<10>();
constexpr DigitPairs<16> hexPairs = make_digit_pairs<16>();

// Divisions of 64 bits only while the value needs them: they are calls of
// the compiler's runtime on 32-bit targets. (__builtin_memcpy: the
// fortified memcpy would check each pair against the buffer in a call.)
OUT_INLINE char *put_decimal(char *end, uintmax_t v)
{
    while (v > UINT32_MAX) {
        uintmax_t q = v / 100;
        end -= 2;
        __builtin_memcpy(end, digitPairs.pair[v - q * 100], 2);
        v = q;
    }
    uint32_t w = (uint32_t)v;
    while (w >= 100) {
        end -= 2;
        __builtin_memcpy(end, digitPairs.pair[w % 100], 2);
        w /= 100;
    }
    if (w >= 10) {
        end -= 2;
        __builtin_memcpy(end, digitPairs.pair[w], 2);
    } else {
        *--end = (char)('0' + w);
    }
    return end;
}

// Hex digits two at a time, from the upper-case pairs: lower case is the
// same bytes with the bit 0x20 set, which the digits 0-9 have already.
// caseBits is 0 for upper case, LOWER_CASE for lower.
const uint16_t LOWER_CASE = 0x2020;

OUT_INLINE void put_hex_pair(char *p, unsigned byte, uint16_t caseBits)
{
    uint16_t pair;
    __builtin_memcpy(&pair, hexPairs.pair[byte], 2);
    pair |= caseBits;
    __builtin_memcpy(p, &pair, 2);
}

OUT_INLINE char *put_hex(char *end, uintmax_t v, uint16_t caseBits)
{
    for (; v > 0xFF; v >>= 8) {
        end -= 2;
        put_hex_pair(end, v & 0xFF, caseBits);
    }
    if (v > 0xF) {
        end -= 2;
        put_hex_pair(end, (unsigned)v, caseBits);
    } else {
        *--end = (char)(hexPairs.pair[v][1] | (caseBits & 0xFF));
    }
    return end;
}

OUT_INLINE char *put_octal(char *end, uintmax_t v)
{
    do
        *--end = (char)('0' + (v & 7));
    while (v >>= 3);
    return end;
}

OUT_INLINE unsigned decimal_length(unsigned v)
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

// The digits of v in base 8, 10 or 16.
OUT_INLINE size_t digit_count(uintmax_t v, unsigned base)
{
    if (base == 10) {
        size_t n = 0;
        for (; v > UINT32_MAX; v /= 10000)
            n += 4;
        return n + decimal_length((unsigned)v);
    }
    unsigned bits = v ? 64 - (unsigned)__builtin_clzll(v) : 1;
    return base == 16 ? (bits + 3) / 4 : (bits + 2) / 3;
}

// The n digits of v in base 8, 10 or 16, ending at end.
OUT_INLINE void put_digits(char *end, uintmax_t v, unsigned base, uint16_t caseBits)
{
    if (base == 10)
        put_decimal(end, v);
    else if (base == 16)
        put_hex(end, v, caseBits);
    else
        put_octal(end, v);
}

// Digits are written in place, backwards. A number that does not fit whole
// keeps its leading digits: those of v without the digits cut off.
OUT_INLINE void out_digits(Out *o, uintmax_t v, size_t n, unsigned base, uint16_t caseBits)
{
    size_t room = (size_t)(o->end - o->p);
    if (n > room) {
        o->over = count_add(o->over, n - room);
        if (!room)
            return;
        for (size_t cut = n - room; cut; cut--)
            v /= base;
        n = room;
    }
    put_digits(o->p + n, v, base, caseBits);
    o->p += n;
}

static_assert(sizeof(uintmax_t) == sizeof(unsigned long long), "__builtin_clzll counts uintmax_t");

// ---- arguments ---------------------------------------------------------

// The lengths, in the order of their argument types below.
enum Length { BARE, HH, H, L, LL, J, Z, T };

// An argument's type: its length, twice, plus one where it is signed; then
// the pointer.
enum { SIGNED = 1, POINTER = 2 * (T + 1) };

union Arg {
    uintmax_t i; // signed types sign-extended
    const void *p;
};

// As musl does, %zd reads a ptrdiff_t and %tu a size_t: C names no type
// for either, and the two are alike on every target.
static_assert(sizeof(ptrdiff_t) == sizeof(size_t), "ptrdiff_t and size_t alike");

// The one place that reads an argument, each as its own type: where two
// types are alike on one target they need not be on another.
OUT_INLINE Arg fetch(va_list *ap, unsigned type)
{
    Arg a;
    switch (type) {
    case BARE * 2: a.i = va_arg(*ap, unsigned); break;
    case BARE * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)va_arg(*ap, int); break;
    case HH * 2: a.i = (unsigned char)va_arg(*ap, int); break;
    case HH * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)(signed char)va_arg(*ap, int); break;
    case H * 2: a.i = (unsigned short)va_arg(*ap, int); break;
    case H * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)(short)va_arg(*ap, int); break;
    case L * 2: a.i = va_arg(*ap, unsigned long); break;
    case L * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)va_arg(*ap, long); break;
    case LL * 2: a.i = va_arg(*ap, unsigned long long); break;
    case LL * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)va_arg(*ap, long long); break;
    case J * 2: a.i = va_arg(*ap, uintmax_t); break;
    case J * 2 + SIGNED: a.i = (uintmax_t)va_arg(*ap, intmax_t); break;
    case Z * 2: a.i = va_arg(*ap, size_t); break;
    case Z * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)va_arg(*ap, ptrdiff_t); break;
    case T * 2: a.i = va_arg(*ap, size_t); break;
    case T * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)va_arg(*ap, ptrdiff_t); break;
    default: a.p = va_arg(*ap, const void *); break;
    }
    return a;
}

OUT_INLINE int fetch_int(va_list *ap)
{
    return (int)(intmax_t)fetch(ap, BARE * 2 + SIGNED).i;
}

// ---- conversions -------------------------------------------------------

enum Flag { LEFT = 1, ZERO = 2, PLUS = 4, SPACE = 8, ALT = 16 };

// The flags by character, from ' ' to '0'.
struct FlagTable {
    unsigned char of['0' - ' ' + 1];
};

constexpr FlagTable make_flag_table()
{
    FlagTable t{};
    t.of['-' - ' '] = LEFT;
    t.of['0' - ' '] = ZERO;
    t.of['+' - ' '] = PLUS;
    t.of[' ' - ' '] = SPACE;
    t.of['#' - ' '] = ALT;
    return t;
}

constexpr FlagTable flagTable = make_flag_table();

struct Spec {
    unsigned flags;
    unsigned length;
    size_t width;  // up to 2^31 (a * width of INT_MIN, with glibc)
    int precision; // -1: none
};

// A width or precision in digits; false past INT_MAX, which both C
// libraries refuse (musl only for some conversions): vsnprintf decides.
OUT_INLINE bool read_count(const char **fp, int *n)
{
    const char *f = *fp;
    int v = 0;
    for (unsigned d; (d = (unsigned)(*f - '0')) < 10; f++) {
        // The exact test, a division, only where it may fail.
        if (v > INT_MAX / 10 - 1 && v > (INT_MAX - (int)d) / 10)
            return false;
        v = v * 10 + (int)d;
    }
    *fp = f;
    *n = v;
    return true;
}

OUT_INLINE size_t negated_width(int w)
{
#ifdef __GLIBC__
    return 0u - (unsigned)w;
#else
    return w == INT_MIN ? 0 : (size_t)-w;
#endif
}

// Reads the flags, width, precision and length after a '%', and returns
// the conversion's character; 0 where the spec is outside the grammar.
OUT_INLINE char parse_spec(const char **fp, Spec *s, va_list *ap)
{
    const char *f = *fp;
    unsigned flags = 0, bit;
    while ((unsigned)(*f - ' ') < sizeof flagTable.of && (bit = flagTable.of[*f - ' ']) != 0) {
        flags |= bit;
        f++;
    }
    int n;
    s->width = 0;
    if (*f == '*') {
        f++;
        n = fetch_int(ap);
        if (n < 0) {
            flags |= LEFT;
            s->width = negated_width(n);
        } else {
            s->width = (size_t)n;
        }
    } else {
        if (!read_count(&f, &n))
            return 0;
        s->width = (size_t)n;
    }
    s->precision = -1;
    if (*f == '.') {
        f++;
        if (*f == '*') {
            f++;
            n = fetch_int(ap);
            s->precision = n < 0 ? -1 : n;
        } else {
            if (!read_count(&f, &n))
                return 0;
            s->precision = n;
        }
    }
    unsigned length = BARE;
    switch (*f) {
    case 'h': length = f[1] == 'h' ? (f++, HH) : H; f++; break;
    case 'l': length = f[1] == 'l' ? (f++, LL) : L; f++; break;
    case 'j': length = J; f++; break;
    case 'z': length = Z; f++; break;
    case 't': length = T; f++; break;
    }
    if (flags & LEFT)
        flags &= ~ZERO;
    s->flags = flags;
    s->length = length;
    *fp = f + 1;
    return *f;
}

// Bytes before the field, or after it where it is left-justified.
OUT_INLINE size_t field_pad(const Spec *s, size_t len)
{
    return s->width > len ? s->width - len : 0;
}

OUT_INLINE void out_field(Out *o, const Spec *s, const char *text, size_t len)
{
    size_t pad = field_pad(s, len);
    if (pad && !(s->flags & LEFT))
        out_pad(o, spaces, pad);
    out_put(o, text, len);
    if (pad && (s->flags & LEFT))
        out_pad(o, spaces, pad);
}

// The sign that the flags ask for, or 0.
char sign_of(unsigned flags)
{
    return flags & PLUS ? '+' : flags & SPACE ? ' ' : 0;
}

// SHORT_PIECE copies of run[0] at p, however few a pad needs: the bytes
// past the pad are written over next, or lie past the text.
OUT_INLINE void put_run(char *p, const char *run)
{
    __builtin_memcpy(p, run, SHORT_PIECE);
}

// An integer's digits in `conv`'s base, after `sign` (0 for none) and the
// prefix that # asks for, padded as the spec says.
OUT_INLINE void out_integer(Out *o, const Spec *s, char conv, uintmax_t v, char sign)
{
    unsigned base = conv == 'o' ? 8 : conv == 'd' ? 10 : 16;
    bool hexPrefix = base == 16 && (s->flags & ALT) && v; // "0x" or "0X"
    size_t prefixLen = (sign != 0) + 2 * hexPrefix;
    size_t len = digit_count(v, base);
    if (!v && s->precision == 0)
        len = 0; // 0 with a precision of 0 has no digits
    size_t precision = s->precision < 0 ? 0 : (size_t)s->precision;
    size_t zeroRun = precision > len ? precision - len : 0;
    // # on octal: a leading 0, unless the precision gave one.
    if (base == 8 && (s->flags & ALT) && !zeroRun && (v || !len))
        zeroRun = 1;
    size_t pad = field_pad(s, prefixLen + zeroRun + len);
    if ((s->flags & ZERO) && s->precision < 0) {
        zeroRun += pad;
        pad = 0;
    }
    if (pad && !(s->flags & LEFT))
        out_pad(o, spaces, pad);
    if (sign)
        out_byte(o, sign);
    if (hexPrefix) {
        out_byte(o, '0');
        out_byte(o, conv);
    }
    if (zeroRun)
        out_pad(o, zeros, zeroRun);
    if (len)
        out_digits(o, v, len, base, conv == 'X' ? 0 : LOWER_CASE);
    if (pad && (s->flags & LEFT))
        out_pad(o, spaces, pad);
}

OUT_INLINE void out_pointer(Out *o, Spec *s, const void *p)
{
#ifdef __GLIBC__
    if (!p) {
        out_field(o, s, nilPointer, NIL_LEN);
        return;
    }
    s->flags |= ALT;
    out_integer(o, s, 'x', (uintptr_t)p, sign_of(s->flags));
#else
    if (s->precision >= 0 && s->precision < (int)(2 * sizeof p))
        s->precision = (int)(2 * sizeof p);
    s->flags |= ALT;
    out_integer(o, s, 'x', (uintptr_t)p, 0);
#endif
}

OUT_INLINE void out_null_string(Out *o, const Spec *s)
{
#ifdef __GLIBC__
    bool whole = s->precision < 0 || s->precision >= 6;
    out_field(o, s, nullString, whole ? 6 : 0);
#else
    out_field(o, s, nullString, s->precision < 0 ? 6 : strnlen(nullString, (size_t)s->precision));
#endif
}

// One conversion of the grammar, of any spec; returns false for one outside
// it.
OUT_INLINE bool out_conversion(Out *o, Spec *s, char conv, va_list *ap)
{
    switch (conv) {
    case 'd':
    case 'i': {
        uintmax_t v = fetch(ap, s->length * 2 + SIGNED).i;
        bool negative = (intmax_t)v < 0;
        out_integer(o, s, 'd', negative ? 0 - v : v, negative ? '-' : sign_of(s->flags));
        return true;
    }
    case 'u':
        out_integer(o, s, 'd', fetch(ap, s->length * 2).i, 0);
        return true;
    case 'x':
    case 'X':
    case 'o':
        out_integer(o, s, conv, fetch(ap, s->length * 2).i, 0);
        return true;
    }
    if (s->length != BARE)
        return false;
    switch (conv) {
    case 'c': {
        size_t pad = field_pad(s, 1);
        if (!(s->flags & LEFT))
            out_pad(o, spaces, pad);
        out_char(o, (char)fetch_int(ap));
        if (s->flags & LEFT)
            out_pad(o, spaces, pad);
        return true;
    }
    case 's': {
        const char *str = (const char *)fetch(ap, POINTER).p;
        if (!str)
            out_null_string(o, s);
        else
            out_field(o, s, str, strnlen(str, s->precision < 0 ? COUNT_LIMIT : (size_t)s->precision));
        return true;
    }
    case 'p':
        out_pointer(o, s, fetch(ap, POINTER).p);
        return true;
    }
    return false;
}

// The widest text of a common integer: a sign and 20 digits (a pointer's
// sign, 0x and 16 digits are fewer).
enum { COMMON_BODY = 21 };

// The integer conversions of most specs, d i u x X and p: at most one
// flag, a width of at most SHORT_PIECE, no precision, no length or l, ll
// or z; and only where the room holds the widest such field with the
// slack of a pad's run, so that the field is written with no test of the
// room, its pad as one run. Returns the format past the spec, or null,
// having read no argument, for any other spec or a field near the cut:
// the general path writes those.
OUT_INLINE const char *out_common_integer(Out *o, const char *f, va_list *ap)
{
    unsigned c = (unsigned)(*f - ' ');
    unsigned flags = c < sizeof flagTable.of ? flagTable.of[c] : 0;
    f += flags != 0;
    // A 0 after the flag is a second flag, not a digit of the width.
    size_t width = 0;
    if ((unsigned)(*f - '1') < 9) {
        width = (unsigned)(*f++ - '0');
        if ((unsigned)(*f - '0') < 10)
            width = width * 10 + (unsigned)(*f++ - '0');
    }
    if (width > SHORT_PIECE || width + COMMON_BODY + SHORT_PIECE > (size_t)(o->end - o->p))
        return NULL;
    unsigned length = BARE;
    if (*f == 'l')
        length = *++f == 'l' ? (f++, LL) : L;
    else if (*f == 'z')
        length = (f++, Z);
    char conv = *f++;
    uintmax_t v;
    char sign = 0;
    switch (conv) {
    case 'd':
    case 'i':
        v = fetch(ap, length * 2 + SIGNED).i;
        sign = sign_of(flags);
        if ((intmax_t)v < 0) {
            sign = '-';
            v = 0 - v;
        }
        conv = 'd';
        break;
    case 'u':
        v = fetch(ap, length * 2).i;
        conv = 'd';
        break;
    case 'x':
    case 'X':
        v = fetch(ap, length * 2).i;
        break;
    case 'p':
        if (length != BARE)
            return NULL;
        v = (uintptr_t)fetch(ap, POINTER).p;
        flags |= ALT; // as out_pointer writes it
        conv = 'x';
#ifdef __GLIBC__
        sign = sign_of(flags);
        if (!v) {
            size_t pad = width > 5 ? width - 5 : 0;
            put_run(flags & LEFT ? o->p + 5 : o->p, spaces);
            __builtin_memcpy(flags & LEFT ? o->p : o->p + pad, nilPointer, NIL_LEN);
            o->p += pad + 5;
            return f;
        }
#endif
        break;
    default:
        return NULL;
    }
    bool decimal = conv == 'd';
    bool hexPrefix = (flags & ALT) && v && !decimal;
    size_t prefixLen = (sign != 0) + 2 * hexPrefix;
    size_t body = prefixLen + digit_count(v, decimal ? 10 : 16);
    size_t pad = width > body ? width - body : 0;
    // The pad's run first, then the text over it: spaces after the text or
    // before it, or zeros with the sign or prefix written over their head
    // (the width, at most SHORT_PIECE, keeps the pad within the run).
    char *p = o->p;
    bool left = flags & LEFT, zero = flags & ZERO;
    put_run(left ? p + body : p, zero ? zeros : spaces);
    char *text = left || zero ? p : p + pad;
    if (sign)
        *text++ = sign;
    if (hexPrefix) {
        text[0] = '0';
        text[1] = conv;
    }
    o->p = p + pad + body;
    put_digits(left ? p + body : o->p, v, decimal ? 10 : 16, conv == 'X' ? 0 : LOWER_CASE);
    return f;
}

// A plain %d.
OUT_INLINE void out_signed(Out *o, int i)
{
    if (i < 0)
        out_byte(o, '-');
    unsigned v = i < 0 ? 0u - (unsigned)i : (unsigned)i;
    out_digits(o, v, decimal_length(v), 10, 0);
}

// A conversion with a spec, after its '%'; returns the format past it, or
// null for one outside the grammar. Inlined, as are all the helpers: one
// frame keeps nLog within its stack budget.
OUT_INLINE const char *out_spec(Out *o, const char *f, va_list *ap)
{
    const char *next = out_common_integer(o, f, ap);
    if (next)
        return next;
    Spec spec;
    char conv = parse_spec(&f, &spec, ap);
    return conv && out_conversion(o, &spec, conv, ap) ? f : NULL;
}

} // namespace

// The conversions are read here and in the functions it hands `ap` to: a
// va_list handed on by value would not advance where it is a structure.
Formatted format_message(char *dst, size_t cap, const char *format, va_list *ap)
{
    Out o = {dst, dst + cap - 1, 0};
    const char *f = format;
    for (;;) {
        if (*f != '%') {
            if (!*f)
                break;
            if (f[1] == '%' || !f[1]) {
                // A run of one byte between conversions, as in
                // "%02x:%02x", costs less than the call.
                out_byte(&o, *f++);
            } else {
                const char *pct = strchrnul(f + 2, '%');
                out_put(&o, f, (size_t)(pct - f));
                f = pct;
            }
            if (!*f)
                break;
        }
        // The common conversions are tested first, with no spec.
        char conv = f[1];
        if (conv == 'd') {
            f += 2;
            out_signed(&o, fetch_int(ap));
            continue;
        }
        if (conv == 's') {
            f += 2;
            const char *s = (const char *)fetch(ap, POINTER).p;
            if (!out_string(&o, s ? s : nullString))
                return {-1, o.p};
            continue;
        }
        if (conv == '%') {
            f += 2;
            out_byte(&o, '%');
            continue;
        }
        if (conv == 'c') {
            f += 2;
            out_char(&o, (char)fetch_int(ap));
            continue;
        }
        f = out_spec(&o, f + 1, ap);
        if (!f)
            return {FORMAT_NOT_OURS, o.p};
    }
    *o.p = '\0';
    if (!o.over) // the text fitted: its length is below the cap
        return {(int)(o.p - dst), o.p};
    size_t n = count_add((size_t)(o.p - dst), o.over);
    return {n > INT_MAX ? -1 : (int)n, o.p};
}

} // namespace qjlog
