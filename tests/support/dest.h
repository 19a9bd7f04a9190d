// Where a test points standard output: a regular file, a pipe, a raw
// pseudo-terminal, or /dev/full, where every write fails.
#ifndef QJLOG_TEST_DEST_H
#define QJLOG_TEST_DEST_H

#include <ostream>

namespace qjtest {

enum class Dest { File, Pipe, Terminal, Full };

inline const char *dest_name(Dest d)
{
    switch (d) {
    case Dest::File: return "file";
    case Dest::Pipe: return "pipe";
    case Dest::Terminal: return "terminal";
    case Dest::Full: return "full";
    }
    return "?";
}

inline void PrintTo(Dest d, std::ostream *os) { *os << dest_name(d); }

} // namespace qjtest

#endif
