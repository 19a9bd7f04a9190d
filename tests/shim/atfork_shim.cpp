// glibc's pthread_atfork() lives in libc_nonshared.a, a copy linked into
// every object that calls it, and registers through __register_atfork(),
// which the executable defines here first: so the library's registrations
// are seen: those of its handlers counted, and the next one made to fail.
#include "interpose.h"

#include <dlfcn.h>

#include <atomic>

#include <qjlog.h>

namespace shim {
namespace {

std::atomic<int> libraryRegistrations, failWith;

// Whether `fn` lies in the object that holds the library.
bool in_library(void (*fn)())
{
    Dl_info lib, at;
    return fn && dladdr((void *)&nLog_Init, &lib) && dladdr((void *)fn, &at) && at.dli_fbase == lib.dli_fbase;
}

} // namespace

int fork_registrations() { return libraryRegistrations; }
void fail_next_registration(int error) { failWith = error; }

} // namespace shim

extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void *dso)
{
    using Register = int (*)(void (*)(), void (*)(), void (*)(), void *);
    static auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__register_atfork"));
    bool library = shim::in_library(prepare) || shim::in_library(parent) || shim::in_library(child);
    if (int e = library ? shim::failWith.exchange(0) : 0)
        return e;
    int rc = next(prepare, parent, child, dso);
    if (library && rc == 0)
        shim::libraryRegistrations++;
    return rc;
}
