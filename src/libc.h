// Private to the library: the one place that chooses the door to the C
// library's stdio internals. glibc.h and musl.h offer the same calls; any C
// library other than glibc is taken to be musl.
#ifndef QJLOG_LIBC_H
#define QJLOG_LIBC_H

#ifdef __GLIBC__
#include "glibc.h"
#else
#include "musl.h"
#endif

#endif
