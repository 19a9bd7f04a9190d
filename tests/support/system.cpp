#include "system.h"

#include <errno.h>
#include <pty.h>
#include <string.h>
#include <termios.h>

#include <stdexcept>
#include <string>

namespace qjtest {

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

bool open_raw_terminal(int *master, int *slave)
{
    if (openpty(master, slave, nullptr, nullptr, nullptr) != 0)
        return false;
    struct termios raw;
    tcgetattr(*slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(*slave, TCSANOW, &raw);
    return true;
}

} // namespace qjtest
