// Private to the library: the digit tables and the decimal writer that the
// formatter and the hex dump share.
#ifndef QJLOG_DIGITS_H
#define QJLOG_DIGITS_H

#include <stdint.h>

// The formatter's helpers, these among them, are inlined into their caller,
// so that its output position stays in registers and it is one frame.
#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace qjlog {

// Every pair of decimal digits, "00" to "99".
struct DecimalPairs {
    char of[100][2];
};

// Every byte as two upper-case hex digits and a space, in four bytes (the
// last zero): the hex dump loads a byte's cell in one piece, the formatter
// takes its first two bytes.
struct HexCells {
    char of[256][4];
};

constexpr char upperDigits[] = "0123456789ABCDEF";

constexpr DecimalPairs make_decimal_pairs()
{
    DecimalPairs t{};
    for (unsigned i = 0; i < 100; i++) {
        t.of[i][0] = upperDigits[i / 10];
        t.of[i][1] = upperDigits[i % 10];
    }
    return t;
}

constexpr HexCells make_hex_cells()
{
    HexCells t{};
    for (unsigned b = 0; b < 256; b++) {
        t.of[b][0] = upperDigits[b >> 4];
        t.of[b][1] = upperDigits[b & 0xF];
        t.of[b][2] = ' ';
    }
    return t;
}

// format.cpp
extern const DecimalPairs decimalPairs;
extern const HexCells hexCells;

// The decimal digits of v, two at a time, written backwards to end; returns
// where they start. Divisions of 64 bits only while the value needs them:
// they are calls of the compiler's runtime on 32-bit targets.
// (__builtin_memcpy: the fortified memcpy would check each pair against the
// buffer in a call.)
ALWAYS_INLINE char *put_decimal(char *end, uintmax_t v)
{
    while (v > UINT32_MAX) {
        uintmax_t q = v / 100;
        end -= 2;
        __builtin_memcpy(end, decimalPairs.of[v - q * 100], 2);
        v = q;
    }
    uint32_t w = (uint32_t)v;
    while (w >= 100) {
        end -= 2;
        __builtin_memcpy(end, decimalPairs.of[w % 100], 2);
        w /= 100;
    }
    if (w >= 10) {
        end -= 2;
        __builtin_memcpy(end, decimalPairs.of[w], 2);
    } else {
        *--end = (char)('0' + w);
    }
    return end;
}

// How many decimal digits put_decimal writes for v.
ALWAYS_INLINE unsigned decimal_length(uint32_t v)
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

} // namespace qjlog

#endif
