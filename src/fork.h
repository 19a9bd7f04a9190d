// Private to the library: what fork() does with the library's locks.
#ifndef QJLOG_FORK_H
#define QJLOG_FORK_H

namespace qjlog {

// Registers the fork handlers once, whatever the count of calls.
void fork_register_handlers();

} // namespace qjlog

#endif
