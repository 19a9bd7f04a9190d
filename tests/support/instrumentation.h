/* What a test runs under, for the C tests and the C++ ones: valgrind
 * (RUNNING_ON_VALGRIND, 0 where valgrind's header is missing), and
 * THREAD_SANITIZER and ADDRESS_SANITIZER, each 1 or 0. gcc says which
 * sanitizer by __SANITIZE_THREAD__ and __SANITIZE_ADDRESS__, clang by
 * __has_feature. */
#ifndef QJLOG_TEST_INSTRUMENTATION_H
#define QJLOG_TEST_INSTRUMENTATION_H

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#if defined(__SANITIZE_THREAD__)
#define THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif

#ifndef THREAD_SANITIZER
#define THREAD_SANITIZER 0
#endif
#ifndef ADDRESS_SANITIZER
#define ADDRESS_SANITIZER 0
#endif

/* The instrumentation's name, or NULL when there is none: where a test that
 * pushes gigabytes through the library takes minutes instead of seconds. */
static inline const char *qjt_instrumentation(void)
{
    if (RUNNING_ON_VALGRIND)
        return "valgrind";
    if (ADDRESS_SANITIZER || THREAD_SANITIZER)
        return "a sanitizer";
    return 0;
}

#endif
