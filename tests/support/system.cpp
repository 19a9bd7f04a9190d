/*
 * Turns a failed call into an exception; errno must still hold that call's error on entry.
 */
#include "system.h"

#include <errno.h>
#include <string.h>

#include <stdexcept>
#include <string>

namespace qjtest {

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

} // namespace qjtest
