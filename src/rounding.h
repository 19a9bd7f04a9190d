// The rounding direction that fesetround() set, read from the register
// that the C library's own fegetround() reads (glibc keeps fegetround in
// libm, which the library does not link). Read rather than found by an
// addition: under valgrind the register holds the direction while the
// arithmetic rounds to nearest whatever it holds, and printf reads the
// register. Where the register is not known here, an addition decides.
#ifndef QJLOG_ROUNDING_H
#define QJLOG_ROUNDING_H

#include <stdint.h>

namespace qjlog {

enum Rounding { TO_NEAREST, UPWARD, DOWNWARD, TOWARD_ZERO };

#if defined(__x86_64__) || defined(__i386__)
// glibc's and musl's x86 fegetround read the x87 control word, which
// fesetround sets with the SSE one.
static inline Rounding rounding_mode()
{
    static const Rounding byBits[4] = {TO_NEAREST, DOWNWARD, UPWARD, TOWARD_ZERO};
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return byBits[cw >> 10 & 3];
}
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
static inline Rounding rounding_mode()
{
    static const Rounding byBits[4] = {TO_NEAREST, UPWARD, DOWNWARD, TOWARD_ZERO};
#ifdef __aarch64__
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
#else
    uint32_t fpcr;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(fpcr));
#endif
    return byBits[fpcr >> 22 & 3];
}
#elif defined(__s390x__)
static inline Rounding rounding_mode()
{
    static const Rounding byBits[4] = {TO_NEAREST, TOWARD_ZERO, UPWARD, DOWNWARD};
    uint32_t fpc;
    __asm__ volatile("efpc %0" : "=d"(fpc));
    return byBits[fpc & 3];
}
#else
// 2^53 has a unit of 2 in its last place: 2^53 + 1/2 rounds away from it
// only upward, -2^53 - 1/2 only downward, and 2^53 + 3/2 stays only toward
// zero. Volatile, so that the compiler does not add them itself.
static inline Rounding rounding_mode()
{
    volatile double big = 0x1p53, half = 0.5, threeHalves = 1.5;
    if (big + half != big)
        return UPWARD;
    if (-big - half != -big)
        return DOWNWARD;
    return big + threeHalves == big ? TOWARD_ZERO : TO_NEAREST;
}
#endif

} // namespace qjlog

#endif
