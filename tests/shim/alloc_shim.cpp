// The allocator entry points, counted and passed to the C library's own.
#include "interpose.h"

#include <errno.h>
#include <stddef.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace shim {
namespace {
// Per thread, so that a capture fixture's reader thread does not count.
thread_local long allocs;
}

long allocations() { return allocs; }
void reset_allocations() { allocs = 0; }

} // namespace shim

using shim::allocs;

extern "C" {

void *malloc(size_t n)
{
    allocs++;
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    allocs++;
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    allocs++;
    return __libc_realloc(p, n);
}

void *memalign(size_t align, size_t n)
{
    allocs++;
    return __libc_memalign(align, n);
}

void *aligned_alloc(size_t align, size_t n)
{
    return memalign(align, n);
}

int posix_memalign(void **out, size_t align, size_t n)
{
    void *p = memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void free(void *p)
{
    __libc_free(p);
}

} // extern "C"
