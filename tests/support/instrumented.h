// Test fixture: says whether the test program runs instrumented, under
// valgrind or built with a sanitizer, where a test that pushes gigabytes
// through the library takes minutes instead of seconds.
#ifndef QJLOG_TEST_INSTRUMENTED_H
#define QJLOG_TEST_INSTRUMENTED_H

#include "instrumentation.h"

namespace qjtest {

// The instrumentation's name, or null when there is none.
inline const char *instrumentation()
{
    if (RUNNING_ON_VALGRIND)
        return "valgrind";
#if defined(ADDRESS_SANITIZER) || defined(THREAD_SANITIZER)
    return "a sanitizer";
#endif
    return nullptr;
}

} // namespace qjtest

#endif
