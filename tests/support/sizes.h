// The sizes that the seam cases aim at, in one place, so that a case still
// lands on its seam when a size changes. kMaxMessage is documented; kLineCap
// is the library's own and users never see it, so LineCapacity (in
// hexdump_test.cpp) finds it again in the pieces that the library hands to
// an unbuffered stream.
#ifndef QJLOG_TEST_SIZES_H
#define QJLOG_TEST_SIZES_H

#include <stddef.h>

namespace qjtest {

// The characters that a message keeps: the formatter's limit of 255 bytes,
// its NUL included.
const size_t kMaxMessage = 254;

// The call's buffer: 7 bytes of colour, a prefix of 6 + 7 bytes around a
// tag of up to 38 characters, kMaxMessage bytes and a closing of up to
// 4 + 69 + 4 + 1 (the resets around the truncation warning, and the
// newline): 7 + 45 + 254 + 78 = 384.
const size_t kLineCap = 384;

} // namespace qjtest

#endif
