// Test fixture: runs a piece of test code in a forked child, which may break
// its own standard output or hang, under a time limit.
#ifndef QJLOG_TEST_FORKED_H
#define QJLOG_TEST_FORKED_H

#include <functional>
#include <string>

namespace qjtest {

// What a forked child wrote to its pipe, and how it ended: empty after exit
// status 0, else a bracketed note such as "[child hung: ...]".
struct Forked {
    std::string out, end;
    bool exited; // by exit(), whatever the status: neither hung nor killed
};

// Forks a child that runs `body` with the write end of a pipe, under an
// alarm of `seconds`, and then exits with status 0; reads the pipe to its
// end and reaps the child. `at_fork` runs in the parent and in the child
// at once after the fork. Nothing is flushed first: the child inherits
// stdout's buffer as it stands.
Forked run_forked(const std::function<void(int out)> &body, unsigned seconds, void (*at_fork)() = nullptr);

// Runs `body` in a forked child and returns its report, followed by how the
// child ended if it did not exit normally. A child still running after
// `seconds` is ended by its alarm, so a hang is a failure, never a stuck run.
std::string in_child(const std::function<std::string()> &body, unsigned seconds = 30);

// In a child of in_child: sends `line` and a newline to the report at once,
// so that a child that hangs later still shows how far it came.
void child_note(const std::string &line);

} // namespace qjtest

#endif
