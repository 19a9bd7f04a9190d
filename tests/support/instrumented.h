// Test fixture: says whether the test program runs instrumented, under
// valgrind or built with a sanitizer, where a test that pushes gigabytes
// through the library takes minutes instead of seconds.
#ifndef QJLOG_TEST_INSTRUMENTED_H
#define QJLOG_TEST_INSTRUMENTED_H

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace qjtest {

// The instrumentation's name, or null when there is none.
inline const char *instrumentation()
{
    if (RUNNING_ON_VALGRIND)
        return "valgrind";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "a sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return "a sanitizer";
#endif
#endif
    return nullptr;
}

} // namespace qjtest

#endif
