// The library's own formatter, for the printf grammar of log lines: the
// conversions d i u x X o c s p, f F e E g G of a double, and %%; the flags
// - 0 + space #; a width and a precision, as digits or *; the lengths hh h
// l ll j z t (l alone on a double, where it changes nothing). Its text and
// its result are those of the C library's vsnprintf, byte for byte, in the
// rounding mode and with the decimal point that vsnprintf would use. Any
// other format (%a, %lc and %ls, long double, positional arguments, %m,
// %n, the flags ' and I, a conversion not listed, a length where the
// grammar has none) is left to vsnprintf: see nLog.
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
//   and the call fails, unless the field is empty (then it has no pad);
//   musl leaves it INT_MIN, which is no width at all;
// - floating point: glibc writes the locale's decimal point, which counts
//   as one character of the width however many bytes it has, musl always
//   '.'; glibc's %#g loses the zeros of # where the rounding carries a
//   value out of %f's style into %e's; glibc's precision of INT_MAX on %f
//   and %e goes to vsnprintf here.
// Where %g in %f's style has more decimals than an int counts (precision
// - 1 - exponent past INT_MAX, as in %.2147483645g of 0.0001), glibc writes
// "0" (having allocated four bytes a decimal), and musl's printf ends the
// program: here, as at any precision, the value's digits.
// Both count widths up to INT_MAX, refuse longer ones in the format (those
// go to vsnprintf here), and fail any text longer than INT_MAX bytes.
//
// It calls only memcpy, memset, strlen, strnlen and strchrnul, which keep
// no state and touch neither errno nor the locale, and with glibc
// nl_langinfo, which reads the locale and is async-signal-safe (glibc's
// manual, Locales): it may run in a signal handler. It reads a string only
// up to its NUL or its precision.
#include <langinfo.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "digits.h"
#include "format.h"
#include "rounding.h"

namespace qjlog {

const DecimalPairs decimalPairs = make_decimal_pairs();
const HexCells hexCells = make_hex_cells();

namespace {

#ifdef __GLIBC__
const bool GLIBC = true;
#else
const bool GLIBC = false;
#endif

// The count of bytes that did not fit saturates here: past INT_MAX the C
// library fails, and a count that wrapped (size_t is 32 bits on some
// targets) would claim a short message instead.
const size_t COUNT_LIMIT = (size_t)INT_MAX + 1;

size_t count_add(size_t n, size_t k)
{
    return k < COUNT_LIMIT - n ? n + k : COUNT_LIMIT;
}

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
template <typename Word> ALWAYS_INLINE void copy_ends(char *d, const char *s, size_t n)
{
    Word first, last;
    memcpy(&first, s, sizeof first);
    memcpy(&last, s + n - sizeof last, sizeof last);
    memcpy(d, &first, sizeof first);
    memcpy(d + n - sizeof last, &last, sizeof last);
}

ALWAYS_INLINE void copy_piece(char *d, const char *s, size_t n)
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
ALWAYS_INLINE size_t out_room(Out *o, size_t n)
{
    size_t room = (size_t)(o->end - o->p);
    if (n <= room)
        return n;
    o->over = count_add(o->over, n - room);
    return room;
}

ALWAYS_INLINE void out_put(Out *o, const char *s, size_t len)
{
    len = out_room(o, len);
    copy_piece(o->p, s, len);
    o->p += len;
}

const char spaces[] = "                ";
const char zeros[] = "0000000000000000";
static_assert(sizeof spaces - 1 == SHORT_PIECE && sizeof zeros - 1 == SHORT_PIECE, "pad runs");

// The texts of a null %s, and of a null %p with glibc; padded to a short
// piece, so that the compiler sees no copy of them read past their end.
const char nullString[SHORT_PIECE + 1] = "(null)";
const char nilPointer[SHORT_PIECE + 1] = "(nil)";
enum { NULL_LEN = 6, NIL_LEN = 5 };

// One byte, as out_put(o, &c, 1) without the copy's length tests.
ALWAYS_INLINE void out_byte(Out *o, char c)
{
    if (o->p != o->end)
        *o->p++ = c;
    else
        o->over = count_add(o->over, 1);
}

// n copies of run[0]; run holds SHORT_PIECE of them. Most fields have no
// pad, which costs one test; a short one, with room for the whole run, is
// the whole run, whose bytes past the pad are written over next or lie
// past the text.
ALWAYS_INLINE void out_pad(Out *o, const char *run, size_t n)
{
    if (!n)
        return;
    if (n <= SHORT_PIECE && o->end - o->p >= SHORT_PIECE) {
        __builtin_memcpy(o->p, run, SHORT_PIECE);
        o->p += n;
        return;
    }
    n = out_room(o, n);
    if (n > SHORT_PIECE)
        memset(o->p, run[0], n);
    else
        copy_piece(o->p, run, n);
    o->p += n;
}

// The line ends at a NUL: it is counted, as is everything after it, but
// nothing more is kept.
ALWAYS_INLINE void out_char(Out *o, char c)
{
    if (!c)
        o->end = o->p;
    out_byte(o, c);
}

// Short strings are copied a byte at a time, long ones by the C library.
// Returns false once the count has saturated: the C library fails then,
// whatever follows. Only a string that takes the second path can move the
// count, so the short one returns at once.
ALWAYS_INLINE bool out_string(Out *o, const char *s)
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

// ---- digits, written backwards from the end of a buffer -----------------

// Hex digits two at a time, from the upper-case pairs: lower case is the
// same bytes with the bit 0x20 set, which the digits 0-9 have already.
// caseBits is 0 for upper case, LOWER_CASE for lower.
const uint16_t LOWER_CASE = 0x2020;

ALWAYS_INLINE void put_hex_pair(char *p, unsigned byte, uint16_t caseBits)
{
    uint16_t pair;
    __builtin_memcpy(&pair, hexCells.of[byte], 2);
    pair |= caseBits;
    __builtin_memcpy(p, &pair, 2);
}

ALWAYS_INLINE char *put_hex(char *end, uintmax_t v, uint16_t caseBits)
{
    for (; v > 0xFF; v >>= 8) {
        end -= 2;
        put_hex_pair(end, v & 0xFF, caseBits);
    }
    if (v > 0xF) {
        end -= 2;
        put_hex_pair(end, (unsigned)v, caseBits);
    } else {
        *--end = (char)(hexCells.of[v][1] | (caseBits & 0xFF));
    }
    return end;
}

ALWAYS_INLINE char *put_octal(char *end, uintmax_t v)
{
    do
        *--end = (char)('0' + (v & 7));
    while (v >>= 3);
    return end;
}

// The digits of v in base 8, 10 or 16.
ALWAYS_INLINE size_t digit_count(uintmax_t v, unsigned base)
{
    if (base == 10) {
        size_t n = 0;
        for (; v > UINT32_MAX; v /= 10000)
            n += 4;
        return n + decimal_length((uint32_t)v);
    }
    unsigned bits = v ? 64 - (unsigned)__builtin_clzll(v) : 1;
    return base == 16 ? (bits + 3) / 4 : (bits + 2) / 3;
}

// The digits of v in base 8, 10 or 16, ending at end.
ALWAYS_INLINE void put_digits(char *end, uintmax_t v, unsigned base, uint16_t caseBits)
{
    if (base == 10)
        put_decimal(end, v);
    else if (base == 16)
        put_hex(end, v, caseBits);
    else
        put_octal(end, v);
}

// The n digits of v, written in place, backwards. A number that does not
// fit whole keeps its leading digits: those of v without the digits cut
// off.
ALWAYS_INLINE void out_digits(Out *o, uintmax_t v, size_t n, unsigned base, uint16_t caseBits)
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

// ---- arguments ----------------------------------------------------------

// The lengths, in the order of their argument types below; hh and ll
// follow h and l.
enum Length { BARE, H, HH, L, LL, J, Z, T };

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
ALWAYS_INLINE Arg fetch(va_list *ap, unsigned type)
{
    Arg a;
    // Most are ints, tested first.
    if (type == BARE * 2 + SIGNED) {
        a.i = (uintmax_t)(intmax_t)va_arg(*ap, int);
        return a;
    }
    if (type == BARE * 2) {
        a.i = va_arg(*ap, unsigned);
        return a;
    }
    switch (type) {
    case H * 2: a.i = (unsigned short)va_arg(*ap, int); break;
    case H * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)(short)va_arg(*ap, int); break;
    case HH * 2: a.i = (unsigned char)va_arg(*ap, int); break;
    case HH * 2 + SIGNED: a.i = (uintmax_t)(intmax_t)(signed char)va_arg(*ap, int); break;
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

ALWAYS_INLINE int fetch_int(va_list *ap)
{
    return (int)(intmax_t)fetch(ap, BARE * 2 + SIGNED).i;
}

// ---- directives ---------------------------------------------------------

enum Flag { LEFT = 1, ZERO = 2, PLUS = 4, SPACE = 8, ALT = 16 };

// The flags and the lengths by character, 0 for any other.
struct DirectiveChars {
    unsigned char flag[256];
    unsigned char length[256];
};

constexpr DirectiveChars make_directive_chars()
{
    DirectiveChars t{};
    t.flag[(unsigned char)'-'] = LEFT;
    t.flag[(unsigned char)'0'] = ZERO;
    t.flag[(unsigned char)'+'] = PLUS;
    t.flag[(unsigned char)' '] = SPACE;
    t.flag[(unsigned char)'#'] = ALT;
    t.length[(unsigned char)'h'] = H;
    t.length[(unsigned char)'l'] = L;
    t.length[(unsigned char)'j'] = J;
    t.length[(unsigned char)'z'] = Z;
    t.length[(unsigned char)'t'] = T;
    return t;
}

constexpr DirectiveChars directiveChars = make_directive_chars();

struct Directive {
    unsigned flags;
    unsigned length;
    size_t width;  // up to 2^31 (a * width of INT_MIN, with glibc)
    int precision; // -1: none
};

ALWAYS_INLINE bool is_digit(char c)
{
    return (unsigned)(c - '0') < 10;
}

// A width or precision in digits; false past INT_MAX, which both C
// libraries refuse (musl only for some conversions): vsnprintf decides.
ALWAYS_INLINE bool read_count(const char **fp, int *n)
{
    const char *f = *fp;
    uint64_t v = 0; // at most INT_MAX before a digit, so below 2^35 after it
    for (; is_digit(*f); f++) {
        v = v * 10 + (unsigned)(*f - '0');
        if (v > INT_MAX)
            return false;
    }
    *fp = f;
    *n = (int)v;
    return true;
}

ALWAYS_INLINE size_t negated_width(int w)
{
#ifdef __GLIBC__
    return 0u - (unsigned)w;
#else
    return w == INT_MIN ? 0 : (size_t)-w;
#endif
}

// Reads the flags, width, precision and length after a '%', and returns
// the conversion's character; 0 where the directive is outside the grammar.
ALWAYS_INLINE char parse_directive(const char **fp, Directive *s, va_list *ap)
{
    const char *f = *fp;
    // Most directives have no flag or one.
    unsigned flags = directiveChars.flag[(unsigned char)*f];
    if (flags) {
        for (unsigned bit; (bit = directiveChars.flag[(unsigned char)*++f]) != 0;)
            flags |= bit;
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
    } else if (is_digit(*f)) {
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
    unsigned length = directiveChars.length[(unsigned char)*f];
    if (length) {
        f++;
        if ((length == H || length == L) && *f == f[-1]) {
            length++;
            f++;
        }
    }
    s->flags = flags;
    s->length = length;
    *fp = f + 1;
    return *f;
}

// ---- fields -------------------------------------------------------------

// Where a field's pad goes: before it, after it (-), or as zeros after its
// sign and prefix (0, where the conversion takes it). At most one of them
// is not 0.
struct Pads {
    size_t before, zeros, after;
};

ALWAYS_INLINE Pads place_pad(const Directive *s, size_t len, bool zeroPads)
{
    // glibc pads by the int width - len where that is above 0, and its
    // width of 2^31 (INT_MIN) is below 0 until a byte is taken off it.
    size_t pad = s->width > len && (len || s->width <= (size_t)INT_MAX) ? s->width - len : 0;
    if (!pad)
        return {0, 0, 0};
    if (s->flags & LEFT)
        return {0, 0, pad};
    if (zeroPads)
        return {0, pad, 0};
    return {pad, 0, 0};
}

// len bytes of text, padded with spaces.
ALWAYS_INLINE void out_field(Out *o, const Directive *s, const char *text, size_t len)
{
    Pads pads = place_pad(s, len, false);
    out_pad(o, spaces, pads.before);
    out_put(o, text, len);
    out_pad(o, spaces, pads.after);
}

// The sign that the flags ask for, or 0.
char sign_of(unsigned flags)
{
    return flags & PLUS ? '+' : flags & SPACE ? ' ' : 0;
}

// ---- integers -----------------------------------------------------------

// An integer's digits in `conv`'s base (d for decimal), after `sign` (0 for
// none) and the prefix that # asks for ("0x" or "0X"), then the zeros of its
// precision or of a 0 flag's pad, padded as the directive says.
ALWAYS_INLINE void out_integer(Out *o, const Directive *s, char conv, uintmax_t v, char sign)
{
    unsigned base = conv == 'o' ? 8 : conv == 'd' ? 10 : 16;
    bool prefix = (s->flags & ALT) && base == 16 && v;
    size_t len = digit_count(v, base), zeroRun = 0;
    if (s->precision >= 0) {
        if (!v && !s->precision)
            len = 0; // 0 with a precision of 0 has no digits
        if ((size_t)s->precision > len)
            zeroRun = (size_t)s->precision - len;
    }
    // # on octal: a leading 0, unless the precision gave one.
    if ((s->flags & ALT) && base == 8 && !zeroRun && (v || !len))
        zeroRun = 1;
    Pads pads = place_pad(s, (sign != 0) + 2 * prefix + zeroRun + len, (s->flags & ZERO) && s->precision < 0);
    out_pad(o, spaces, pads.before);
    if (sign)
        out_byte(o, sign);
    if (prefix) {
        out_byte(o, '0');
        out_byte(o, conv);
    }
    out_pad(o, zeros, zeroRun + pads.zeros);
    if (len)
        out_digits(o, v, len, base, conv == 'X' ? 0 : LOWER_CASE);
    out_pad(o, spaces, pads.after);
}

// A plain %d, with no directive to read.
ALWAYS_INLINE void out_signed(Out *o, int i)
{
    if (i < 0)
        out_byte(o, '-');
    unsigned v = i < 0 ? 0u - (unsigned)i : (unsigned)i;
    out_digits(o, v, decimal_length(v), 10, 0);
}

// ---- the other conversions ----------------------------------------------

ALWAYS_INLINE void out_pointer(Out *o, Directive *s, const void *p)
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

ALWAYS_INLINE void out_null_string(Out *o, const Directive *s)
{
#ifdef __GLIBC__
    bool whole = s->precision < 0 || s->precision >= NULL_LEN;
    out_field(o, s, nullString, whole ? NULL_LEN : 0);
#else
    out_field(o, s, nullString, s->precision < 0 ? (size_t)NULL_LEN : strnlen(nullString, (size_t)s->precision));
#endif
}

// ---- floating point -----------------------------------------------------
//
// f F e E g G of a double, from its exact decimal expansion, which is
// finite: past its last digit a precision asks only for zeros, which are
// counted where they do not fit. Most values take a short way
// (round_short), which finds the rounded digits in one product and writes
// them as text; any other is read twice from the expansion: first to find
// where the rounded value starts and ends, so that the field's length is
// known before its pad, then to write its digits.

enum { CHUNK = 9 }; // the digits of a chunk: 10^9 fits 32 bits
const uint32_t CHUNK_BASE = 1000000000;
const uint64_t powersOfTen[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                  100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                  1000000000000ull, 10000000000000ull, 100000000000000ull,
                                  1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                                  1000000000000000000ull, 10000000000000000000ull};

// 10^n for n <= CHUNK, in 32 bits.
ALWAYS_INLINE uint32_t power_of_ten(int n)
{
    return (uint32_t)powersOfTen[n];
}

// The digits of a finite double's magnitude m * 2^e2, read a chunk at a
// time from the top. The integer part is held in limbs of base 10^9; the
// fraction as a binary fixed-point number with its point above its top
// word, which each chunk multiplies by 10^9: the chunk is what crosses the
// point. A double's integer part has at most 309 digits (35 limbs); where
// it has a fraction, its integer part is below 2^52 (2 limbs) and its
// fraction has at most 1074 bits (34 words).
// The first chunks read are kept for the second reading, which needs no
// more than the first; past them it starts afresh.
enum { DECIMAL_WORDS = 36, KEPT_CHUNKS = 6 };

struct Decimal {
    uint32_t word[DECIMAL_WORDS]; // the limbs, then the fraction's words, least significant first
    int limbs;                    // word[0, limbs)
    int next;                     // the next limb to read; -1 once they are read
    int lo, hi;                   // the fraction's words that may not be 0
    int point;                    // the fraction ends at word[point - 1]
    int top;                      // the power of ten of the first chunk's first digit
    uint64_t m;                   // the magnitude m * 2^e2
    int e2;
    uint32_t kept[KEPT_CHUNKS];
    int read, reread;             // chunks read, the first time and the second
    uint32_t chunk;               // out_rounded: the chunk read last
    int chunkTop;                 // ... the power of ten of its first digit
};

void decimal_start(Decimal *d, uint64_t m, int e2)
{
    d->m = m;
    d->e2 = e2;
    d->read = d->reread = 0;
    int bits = e2 < 0 ? -e2 : 0; // of the fraction
    uint64_t integer = bits >= 64 ? 0 : m >> bits;
    d->limbs = 0;
    for (uint64_t q; integer >= CHUNK_BASE; integer = q) {
        q = integer / CHUNK_BASE;
        d->word[d->limbs++] = (uint32_t)(integer - q * CHUNK_BASE);
    }
    if (integer)
        d->word[d->limbs++] = (uint32_t)integer;
    // Times 2^e2, 29 bits at a time: a limb shifted so, and a carry, stay
    // within 64 bits, and the carry within a limb.
    for (int shift; e2 > 0; e2 -= shift) {
        shift = e2 < 29 ? e2 : 29;
        uint32_t carry = 0;
        for (int i = 0; i < d->limbs; i++) {
            uint64_t t = ((uint64_t)d->word[i] << shift) + carry;
            carry = (uint32_t)(t / CHUNK_BASE);
            d->word[i] = (uint32_t)(t - (uint64_t)carry * CHUNK_BASE);
        }
        if (carry)
            d->word[d->limbs++] = carry;
    }
    d->lo = d->hi = d->point = d->limbs;
    if (bits) {
        // The fraction's bits f, moved up to the top of its words: at
        // most 52 bits moved by at most 31, so three words, the ones above
        // `words` 0.
        uint64_t f = bits >= 64 ? m : m & ((1ull << bits) - 1);
        int words = (bits + 31) / 32, shift = 32 * words - bits;
        uint64_t low = f << shift;
        uint32_t *w = d->word + d->limbs;
        w[0] = (uint32_t)low;
        w[1] = (uint32_t)(low >> 32);
        w[2] = shift ? (uint32_t)(f >> (64 - shift)) : 0;
        d->point += words;
        d->hi += words < 3 ? words : 3;
        while (d->lo < d->hi && !d->word[d->lo])
            d->lo++;
    }
    d->next = d->limbs - 1;
    d->top = CHUNK * d->limbs - 1;
}

// The next chunk's value, as the expansion gives it. Past the last digit, 0.
uint32_t next_chunk(Decimal *d)
{
    if (d->next >= 0)
        return d->word[d->next--];
    uint32_t carry = 0;
    for (int i = d->lo; i < d->hi; i++) {
        uint64_t t = (uint64_t)d->word[i] * CHUNK_BASE + carry;
        d->word[i] = (uint32_t)t;
        carry = (uint32_t)(t >> 32);
    }
    if (carry && d->hi < d->point) {
        d->word[d->hi++] = carry; // the point is further up
        carry = 0;
    }
    while (d->lo < d->hi && !d->word[d->lo])
        d->lo++;
    return carry;
}

// The next chunk, the first time.
uint32_t decimal_chunk(Decimal *d)
{
    uint32_t c = next_chunk(d);
    if (d->read < KEPT_CHUNKS)
        d->kept[d->read] = c;
    d->read++;
    return c;
}

// The next chunk, the second time.
uint32_t decimal_chunk_again(Decimal *d)
{
    int n = d->reread++;
    if (n < KEPT_CHUNKS && n < d->read)
        return d->kept[n];
    if (n == KEPT_CHUNKS) {
        int reread = d->reread;
        decimal_start(d, d->m, d->e2);
        for (int i = 0; i < KEPT_CHUNKS; i++)
            next_chunk(d);
        d->reread = reread;
    }
    return next_chunk(d);
}

// Whether every digit after the chunks read is 0.
bool decimal_rest_zero(const Decimal *d)
{
    for (int i = d->next; i >= 0; i--)
        if (d->word[i])
            return false;
    return d->lo == d->hi;
}

// The rounded value: the expansion's digits down to `last`, the one at
// `last` raised by one where it was rounded up, 0 below. `first` is the
// power of ten of its first digit, `last` that of its last one that is not
// 0 (first + 1 where there is none: the value 0); in %f's short way, the
// last digit of its text, zeros and all.
struct Rounded {
    int first, last;
    bool up;
    bool carried; // up to a first digit of its own, 1, above the value's first
    // The short way's digits: text[high - q] is the digit at the power of
    // ten q, zeros and all, for SHORT_TEXT powers from high down. Null: the
    // expansion's.
    const char *text;
    int high;
};

// The value 0, with no digits of its own and no text.
const Rounded roundedZero = {0, 1, false, false, NULL, 0};

// What the digits below the rounding place hold, against half a unit of
// the last digit kept.
enum Remainder { NOTHING, BELOW_HALF, HALF, ABOVE_HALF };

// `below` against `half`, half a unit of the place; rest: whether anything
// lies further down.
ALWAYS_INLINE Remainder remainder_against(uint64_t below, uint64_t half, bool rest)
{
    if (below > half)
        return ABOVE_HALF;
    if (below == half)
        return rest ? ABOVE_HALF : HALF;
    return below || rest ? BELOW_HALF : NOTHING;
}

// r: the `digits` digits of the chunk below the place; the chunks after it
// follow.
Remainder remainder_of(const Decimal *d, uint32_t r, int digits)
{
    return remainder_against(r, 5 * power_of_ten(digits - 1), !decimal_rest_zero(d));
}

// Whether the kept digits go up by one, in the rounding mode that
// fesetround() sets, as the C library's printf honours it.
bool rounds_up(Remainder r, bool negative, bool odd)
{
    if (r == NOTHING)
        return false;
    Rounding mode = rounding_mode();
    if (mode == TO_NEAREST)
        return r == ABOVE_HALF || (r == HALF && odd);
    return mode == UPWARD ? !negative : mode == DOWNWARD && negative;
}

// The kept digits of a chunk, `digits` of them ending at `end` (a power of
// ten), as they bear on the rounding: the last one that is not 9 (where a
// carry stops) and the last one that is not 0.
struct Kept {
    int notNine, notZero;
    bool odd;
};

void keep_digits(Kept *k, uint32_t v, int digits, int end)
{
    uint32_t last = v % 10;
    k->odd = last & 1;
    if (last != 9) {
        k->notNine = end;
    } else {
        int nines = 1;
        for (uint32_t w = v / 10; nines < digits && w % 10 == 9; w /= 10)
            nines++;
        if (nines < digits)
            k->notNine = end + nines;
    }
    if (last) {
        k->notZero = end;
    } else if (v) {
        int trailing = 1;
        for (uint32_t w = v / 10; w % 10 == 0; w /= 10)
            trailing++;
        k->notZero = end + trailing;
    }
}

// Rounds the expansion of m * 2^e2 (not 0) to its digits down to the power
// of ten -precision, or `precision` digits below its first where relative.
Rounded round_decimal(Decimal *d, bool relative, int precision, bool negative)
{
    // The first chunk that is not 0, at pos.
    int pos = d->top;
    uint32_t c = decimal_chunk(d);
    for (; !c; pos -= CHUNK)
        c = decimal_chunk(d);
    Rounded r;
    r.text = NULL;
    r.first = pos - CHUNK + (int)decimal_length(c);
    // Past its last digit, 1074 places below the point, the expansion is
    // 0: a place further down rounds nothing, and would overflow.
    if (precision > 2000)
        precision = 2000;
    int place = (relative ? r.first : 0) - precision;
    // Above pos every digit is 0, and above top a virtual 0 takes a carry.
    Kept k = {place > pos + 1 ? place : pos + 1, r.first + 1, false};
    Remainder rem;
    for (;;) {
        int kept = pos - place + 1;
        if (kept < 0) {
            rem = BELOW_HALF; // a 0 follows the place, and a digit that is not
            break;
        }
        if (kept < CHUNK) {
            int below = CHUNK - kept;
            if (kept)
                keep_digits(&k, c / power_of_ten(below), kept, place);
            rem = remainder_of(d, c % power_of_ten(below), below);
            break;
        }
        keep_digits(&k, c, CHUNK, pos - CHUNK + 1);
        if (decimal_rest_zero(d)) {
            rem = NOTHING;
            break;
        }
        c = decimal_chunk(d);
        pos -= CHUNK;
    }
    r.up = rounds_up(rem, negative, k.odd);
    r.carried = r.up && k.notNine > r.first;
    if (r.up) {
        r.last = k.notNine;
        if (r.carried)
            r.first = r.last;
    } else {
        r.last = k.notZero;
        if (r.last > r.first) // all that was kept is 0
            r.first = 0, r.last = 1;
    }
    return r;
}

// ---- the short way: one product of 128 bits -----------------------------

// Most doubles that programs log are rounded in one product: those whose
// rounded digits number at most SHORT_DIGITS, at most SHORT_PLACES places
// below the point. Their digits are written once, as text, among zeros:
// the value's last digit at SHORT_END - 1, its point within the text.
// Every run of digits that a field takes, at most SHORT_RUN of them, is
// then a copy of SHORT_RUN bytes, whose bytes past the run are written over
// next or lie past the text.
enum { SHORT_DIGITS = 19, SHORT_PLACES = 27, SHORT_END = 32, SHORT_RUN = 16, SHORT_TEXT = SHORT_END + SHORT_RUN };
static_assert(SHORT_END > SHORT_PLACES && SHORT_END > SHORT_DIGITS, "the point and the digits within the text");

// 5^n for n <= SHORT_PLACES: below 2^63, so that times a double's 53 bits
// it has at most 116.
struct PowersOfFive {
    uint64_t of[SHORT_PLACES + 1];
};

constexpr PowersOfFive make_powers_of_five()
{
    PowersOfFive t{};
    t.of[0] = 1;
    for (int n = 1; n <= SHORT_PLACES; n++)
        t.of[n] = t.of[n - 1] * 5;
    return t;
}

constexpr PowersOfFive powersOfFive = make_powers_of_five();

struct Product {
    uint64_t hi, lo;
};

// a * b in 128 bits: one multiplication where the target has the type, and
// four of 32 bits where it has none (the 32-bit targets).
ALWAYS_INLINE Product multiply(uint64_t a, uint64_t b)
{
#ifdef __SIZEOF_INT128__
    unsigned __int128 p = (unsigned __int128)a * b;
    return {(uint64_t)(p >> 64), (uint64_t)p};
#else
    uint64_t a0 = (uint32_t)a, a1 = a >> 32, b0 = (uint32_t)b, b1 = b >> 32;
    uint64_t low = a0 * b0, cross = a1 * b0 + (low >> 32), cross2 = a0 * b1 + (uint32_t)cross;
    return {a1 * b1 + (cross >> 32) + (cross2 >> 32), (cross2 << 32) | (uint32_t)low};
#endif
}

// The bits of v below bit s (1 <= s <= 64), against half of 2^s; rest:
// whether a bit below v is set.
ALWAYS_INLINE Remainder low_bits(uint64_t v, int s, bool rest)
{
    uint64_t half = 1ull << (s - 1);
    return remainder_against(v & (half | (half - 1)), half, rest);
}

// m * 2^e2 times 10^places: its integer part n, below 10^SHORT_DIGITS, and
// what lies below that. False where n would be larger, or places is past
// SHORT_PLACES.
struct Scaled {
    uint64_t n;
    Remainder rem;
};

ALWAYS_INLINE bool scale(uint64_t m, int e2, int places, Scaled *v)
{
    if (places < 0) {
        // A value of 10 or more (only %e and %g ask for this): its integer
        // part, where it has at most 64 bits, divided by 10^-places. Below
        // its point it has fewer than 50 bits.
        if (e2 > 11)
            return false;
        int bits = e2 < 0 ? -e2 : 0;
        uint64_t integer = e2 < 0 ? m >> bits : m << e2, unit = powersOfTen[-places];
        v->n = integer / unit;
        v->rem = remainder_against(integer - v->n * unit, unit / 2, (m & ((1ull << bits) - 1)) != 0);
        return true;
    }
    if (places > SHORT_PLACES)
        return false;
    // m * 10^places * 2^e2 = m * 5^places * 2^(e2 + places)
    Product p = multiply(m, powersOfFive.of[places]);
    int shift = e2 + places;
    if (shift >= 0) {
        if (p.hi || shift >= 64 || p.lo > UINT64_MAX >> shift)
            return false;
        v->n = p.lo << shift;
        v->rem = NOTHING;
    } else if (shift > -64) {
        int s = -shift;
        if (p.hi >> s)
            return false;
        v->n = p.hi << (64 - s) | p.lo >> s;
        v->rem = low_bits(p.lo, s, false);
    } else if (shift > -128) {
        int s = -shift - 64;
        v->n = p.hi >> s;
        v->rem = s ? low_bits(p.hi, s, p.lo != 0) : low_bits(p.lo, 64, false);
    } else {
        v->n = 0;
        v->rem = BELOW_HALF; // 116 bits at most, below 2^127
    }
    return v->n < powersOfTen[SHORT_DIGITS];
}

// Rounds m * 2^e2 (m not 0) as round_decimal does, where the short way
// can, and writes the rounded digits into text (SHORT_TEXT bytes); for any
// other value, its text is null.
ALWAYS_INLINE Rounded round_short(uint64_t m, int e2, bool relative, int precision, bool negative, char *text)
{
    Rounded r = roundedZero; // up stays false: the digits are rounded here
    int first = 0;
    if (relative) {
        // Its digits and one more, while their first is not known.
        if (precision > SHORT_DIGITS - 2)
            return r;
        // The value lies in [2^e, 2^(e + 1)), so its first digit is at
        // floor(e log10 2) or one above; that is (e * 78913) >> 18 for
        // every e of a double.
        int e = e2 + 63 - __builtin_clzll(m);
        first = (e * 78913) >> 18;
    }
    int places = precision - first;
    Scaled v;
    if (!scale(m, e2, places, &v))
        return r;
    if (relative && v.n >= powersOfTen[precision + 1]) {
        // Its first digit is one above: one digit fewer.
        uint64_t q = v.n / 10;
        v.rem = remainder_against(v.n - q * 10, 5, v.rem != NOTHING);
        v.n = q;
        places--;
    }
    bool up = rounds_up(v.rem, negative, v.n & 1);
    v.n += up;
    memset(text, '0', SHORT_TEXT);
    r.text = text;
    r.high = SHORT_END - 1 - places;
    if (!v.n)
        return r; // 0
    char *end = text + SHORT_END, *start = put_decimal(end, v.n);
    r.first = r.high - (int)(start - text);
    // Where its digits that are not 0 end, and whether it carried, matter
    // to %g only (Rounded), which %e shares `relative` with; %f takes the
    // text's zeros as they stand.
    if (relative) {
        while (end[-1] == '0')
            end--;
        r.carried = up && end - start == 1 && *start == '1';
    }
    r.last = r.high - (int)(end - 1 - text);
    return r;
}

// The `digits` decimal digits of v, leading zeros and all (digits <= 9).
ALWAYS_INLINE void out_fixed(Out *o, uint32_t v, size_t digits)
{
    if ((size_t)(o->end - o->p) < digits) {
        char text[SHORT_PIECE + 1]; // a short piece: see nullString
        memset(text, '0', CHUNK);
        put_decimal(text + digits, v);
        out_put(o, text, digits);
        return;
    }
    char *start = put_decimal(o->p + digits, v);
    while (start > o->p)
        *--start = '0';
    o->p += digits;
}

// Writes n digits of the rounded value, from the power of ten p down: 0
// above its first digit and below its last, and between them the short
// way's text, or the chunks of d read a second time, from the top (the
// calls go down). Inlined into its two calls, which keeps their Out in
// registers.
ALWAYS_INLINE void out_rounded(Out *o, Decimal *d, const Rounded *r, int p, size_t n)
{
    if (r->text && (unsigned)(r->high - p) <= SHORT_TEXT - SHORT_RUN && n <= SHORT_RUN &&
        o->end - o->p >= SHORT_RUN) {
        __builtin_memcpy(o->p, r->text + (r->high - p), SHORT_RUN);
        o->p += n;
        return;
    }
    while (n) {
        if (o->p == o->end) {
            o->over = count_add(o->over, n); // only counted from here
            return;
        }
        if (p < r->last) {
            out_pad(o, zeros, n);
            return;
        }
        size_t run;
        if (p > r->first) {
            run = (size_t)(p - r->first) < n ? (size_t)(p - r->first) : n;
            out_pad(o, zeros, run);
        } else if (r->text) {
            run = (size_t)(p - r->last + 1) < n ? (size_t)(p - r->last + 1) : n;
            out_put(o, r->text + (r->high - p), run);
        } else if (p > d->top) { // the carry, above the expansion
            run = 1;
            out_byte(o, '1');
        } else {
            while (p <= d->chunkTop - CHUNK) {
                d->chunk = decimal_chunk_again(d);
                d->chunkTop -= CHUNK;
            }
            // The digits from p down to the chunk's last, or to last: one
            // number, which rises by one where the value was rounded up
            // (the digit at last is no 9).
            int low = d->chunkTop - CHUNK + 1, end = low > r->last ? low : r->last;
            run = (size_t)(p - end + 1) < n ? (size_t)(p - end + 1) : n;
            int runEnd = p - (int)run + 1;
            uint32_t v = d->chunk / power_of_ten(runEnd - low) % power_of_ten((int)run);
            if (r->up && runEnd == r->last)
                v++;
            out_fixed(o, v, run);
        }
        p -= (int)run;
        n -= run;
    }
}

// The decimal point: the locale's with glibc, whose nl_langinfo is
// async-signal-safe (it reads the locale's data: glibc's manual, Locales);
// musl's printf writes '.' in every locale.
const char *decimal_point()
{
#ifdef __GLIBC__
    return nl_langinfo(RADIXCHAR);
#else
    return ".";
#endif
}

// The point, as one byte where it is one, as it nearly always is.
ALWAYS_INLINE void out_point(Out *o, const char *point)
{
    if (point[0] && !point[1])
        out_byte(o, point[0]);
    else
        out_put(o, point, strlen(point));
}

// inf or nan, in the case of `conv`, after the sign: the 0 flag and the
// precision do not apply.
void out_not_finite(Out *o, const Directive *s, char conv, char sign, bool nan)
{
    const char *text = conv & 32 ? (nan ? "nan" : "inf") : (nan ? "NAN" : "INF");
    Pads pads = place_pad(s, (sign != 0) + 3, false);
    out_pad(o, spaces, pads.before);
    if (sign)
        out_byte(o, sign);
    out_put(o, text, 3);
    out_pad(o, spaces, pads.after);
}

// A double in the style of `conv`, f F e E g or G, at p, as much of it as
// fits before end; returns its length (at most COUNT_LIMIT). Out of line, so
// that the stack of its digits is taken only by the calls that format one;
// it takes and returns no structure, whose address would cost its caller a
// stack protector.
__attribute__((noinline)) size_t put_float(char *p, char *end, unsigned flags, size_t width, int precision,
                                           char conv, double x)
{
    Out out = {p, end, 0};
    Out *o = &out;
    const Directive directive = {flags, BARE, width, precision}, *s = &directive;
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    bool negative = bits >> 63;
    char sign = negative ? '-' : sign_of(s->flags);
    int biased = (int)(bits >> 52) & 0x7FF;
    uint64_t m = bits & ((1ull << 52) - 1);
    if (biased == 0x7FF) {
        out_not_finite(o, s, conv, sign, m != 0);
        return count_add((size_t)(o->p - p), o->over);
    }
    int e2 = biased ? biased - 1075 : -1074;
    if (biased)
        m |= 1ull << 52;
    char style = (char)(conv | 32);
    if (precision < 0)
        precision = 6;
    if (style == 'g' && !precision)
        precision = 1;
    Decimal d;
    char text[SHORT_TEXT];
    Rounded r = roundedZero;
    if (m) {
        bool relative = style != 'f';
        int digits = style == 'g' ? precision - 1 : precision;
        r = round_short(m, e2, relative, digits, negative, text);
        if (!r.text) {
            decimal_start(&d, m, e2);
            r = round_decimal(&d, relative, digits, negative);
            d.chunkTop = d.top + CHUNK; // above the first chunk: none read
        }
    }
    // %g: %f's style where the exponent lies in [-4, precision), with its
    // digits after the first as decimals; and without its trailing zeros
    // unless #.
    bool fixed = style == 'f';
    size_t decimals = (size_t)precision;
    if (style == 'g') {
        fixed = precision > r.first && r.first >= -4;
        decimals = (size_t)(fixed ? (int64_t)precision - 1 - r.first : precision - 1);
        // glibc, with #, writes a value that the rounding carries out of
        // %f's style into %e's without the zeros that # keeps: %#.3g of
        // 999.96 is 1.e+03 (musl: 1.00e+03).
        if (GLIBC && (s->flags & ALT) && r.carried && r.first == precision)
            decimals = 0;
        if (!(s->flags & ALT)) {
            int kept = fixed ? -r.last : r.first - r.last;
            decimals = kept < 0 ? 0 : (size_t)kept < decimals ? (size_t)kept : decimals;
        }
    }
    const char *point = decimals || (s->flags & ALT) ? decimal_point() : NULL;
    // The digits before the point: from the power of ten `top` down, one in
    // %e's style; then %e's exponent.
    int top = fixed && r.first < 0 ? 0 : r.first;
    size_t head = fixed ? (size_t)top + 1 : 1;
    int exponent = r.first < 0 ? -r.first : r.first;
    size_t tail = fixed ? 0 : 2 + (exponent >= 100 ? 3 : 2);
    // glibc counts a decimal point of more than one byte as one character
    // of the width: its digits are wide characters until they are written.
    // Most floats have no width, and no need of the field's length.
    Pads pads = {0, 0, 0};
    if (width)
        pads = place_pad(s, (sign != 0) + head + (point != NULL) + decimals + tail, s->flags & ZERO);
    out_pad(o, spaces, pads.before);
    if (sign)
        out_byte(o, sign);
    out_pad(o, zeros, pads.zeros);
    out_rounded(o, &d, &r, top, head);
    if (point)
        out_point(o, point);
    out_rounded(o, &d, &r, top - (int)head, decimals);
    if (!fixed) {
        char e[5] = {conv & 32 ? 'e' : 'E', r.first < 0 ? '-' : '+', '0'};
        put_decimal(e + tail, (unsigned)exponent);
        out_put(o, e, tail);
    }
    out_pad(o, spaces, pads.after);
    return count_add((size_t)(o->p - p), o->over);
}

// One conversion of the grammar, of any directive; returns false for one outside
// it.
ALWAYS_INLINE bool out_conversion(Out *o, Directive *s, char conv, va_list *ap)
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
    case 'c': {
        if (s->length != BARE)
            return false;
        Pads pads = place_pad(s, 1, false);
        out_pad(o, spaces, pads.before);
        out_char(o, (char)fetch_int(ap));
        out_pad(o, spaces, pads.after);
        return true;
    }
    case 's': {
        if (s->length != BARE)
            return false;
        const char *str = (const char *)fetch(ap, POINTER).p;
        if (!str)
            out_null_string(o, s);
        else
            out_field(o, s, str, strnlen(str, s->precision < 0 ? COUNT_LIMIT : (size_t)s->precision));
        return true;
    }
    case 'p':
        if (s->length != BARE)
            return false;
        out_pointer(o, s, fetch(ap, POINTER).p);
        return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        // l has no effect on a double; glibc's L, ll and q read a long
        // double. glibc writes nothing sensible for a precision of INT_MAX
        // in %f and %e (nothing, or some spaces, and a result of 0).
        if ((s->length != BARE && s->length != L) ||
            (GLIBC && s->precision == INT_MAX && (conv | 32) != 'g'))
            return false;
        o->p += out_room(o, put_float(o->p, o->end, s->flags, s->width, s->precision, conv, va_arg(*ap, double)));
        return true;
    }
    return false;
}

// A conversion with a directive, after its '%'; returns the format past it, or
// null for one outside the grammar. Inlined, as are all the helpers: one
// frame keeps nLog within its stack budget.
ALWAYS_INLINE const char *out_directive(Out *o, const char *f, va_list *ap)
{
    Directive directive;
    char conv = parse_directive(&f, &directive, ap);
    return conv && out_conversion(o, &directive, conv, ap) ? f : NULL;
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
        // The common conversions are tested first, with no directive.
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
        f = out_directive(&o, f + 1, ap);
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
