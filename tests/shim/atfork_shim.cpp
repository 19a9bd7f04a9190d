// glibc's pthread_atfork() lives in libc_nonshared.a, a copy linked into
// every object that calls it, and registers through __register_atfork(),
// which the executable defines here first: so the library's registrations
// are seen, those of its handlers counted.
#include "interpose.h"

#include <dlfcn.h>

#include <atomic>

#include <qjlog.h>

namespace shim {
namespace {

std::atomic<int> libraryRegistrations;

// Whether `fn` lies in the object that holds the library.
bool in_library(void (*fn)())
{
    Dl_info lib, at;
    return fn && dladdr((void *)&nLog_Init, &lib) && dladdr((void *)fn, &at) && at.dli_fbase == lib.dli_fbase;
}

} // namespace

int fork_registrations() { return libraryRegistrations; }

} // namespace shim

extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void *dso)
{
    using Register = int (*)(void (*)(), void (*)(), void (*)(), void *);
    static auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__register_atfork"));
    if (shim::in_library(prepare) || shim::in_library(parent) || shim::in_library(child))
        shim::libraryRegistrations++;
    return next(prepare, parent, child, dso);
}
