// Test fixture: the system calls that the other fixtures share.
#ifndef QJLOG_TEST_SYSTEM_H
#define QJLOG_TEST_SYSTEM_H

namespace qjtest {

// Throws, naming `what` and errno's text, unless `ok`.
void check(bool ok, const char *what);

// Opens a pseudo-terminal in raw mode, so that no byte is changed on its
// way from the slave to the master; false (errno set) if none opens.
bool open_raw_terminal(int *master, int *slave);

} // namespace qjtest

#endif
