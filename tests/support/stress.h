// Test fixture: how far the repeated tests go. QJLOG_STRESS_CALLS is the
// stress test's calls per thread, kFullStress unless set; every test that
// repeats something scales its repetitions by it in proportion, so that a
// run where every call is slow (valgrind, ThreadSanitizer) sets one number.
#ifndef QJLOG_TEST_STRESS_H
#define QJLOG_TEST_STRESS_H

#include <stdlib.h>

#include <algorithm>

namespace qjtest {

const long kFullStress = 100000;

// `full` repetitions in proportion to QJLOG_STRESS_CALLS, at least 10.
inline int scaled(int full)
{
    const char *s = getenv("QJLOG_STRESS_CALLS");
    long calls = s ? atol(s) : 0;
    if (calls <= 0)
        calls = kFullStress;
    return (int)std::max(10L, full * calls / kFullStress);
}

} // namespace qjtest

#endif
