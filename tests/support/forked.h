// Test fixture: runs a piece of test code in a forked child, which may break
// its own standard output or hang, under a time limit.
#ifndef QJLOG_TEST_FORKED_H
#define QJLOG_TEST_FORKED_H

#include <functional>
#include <string>

namespace qjtest {

// Runs `body` in a forked child and returns its report, followed by how the
// child ended if it did not exit normally. A child still running after
// `seconds` is ended by its alarm, so a hang is a failure, never a stuck run.
std::string in_child(const std::function<std::string()> &body, unsigned seconds = 30);

// In a child of in_child: sends `line` and a newline to the report at once,
// so that a child that hangs later still shows how far it came.
void child_note(const std::string &line);

} // namespace qjtest

#endif
