// Test fixture: the system calls that the other fixtures share.
#ifndef QJLOG_TEST_SYSTEM_H
#define QJLOG_TEST_SYSTEM_H

namespace qjtest {

// Throws, naming `what` and errno's text, unless `ok`.
void check(bool ok, const char *what);

} // namespace qjtest

#endif
