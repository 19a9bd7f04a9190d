// Test fixture: runs a program as a child process with its standard input on
// a pipe (or a file), its standard output on a regular file, a pipe, a raw
// pseudo-terminal or /dev/full, and its standard error on a file; returns the
// exact bytes of both outputs and the exit status.
#ifndef QJLOG_TEST_CHILD_H
#define QJLOG_TEST_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/dest.h"

namespace qjtest {

struct Result {
    int status; // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

class Child {
public:
    // Starts `argv` with standard input on a pipe that write() feeds, or on
    // the file at `stdin_path`.
    Child(Dest out, const std::vector<std::string> &argv, const char *stdin_path = nullptr);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    void write(const std::string &bytes);
    void close_input();
    // Dest::Pipe and Dest::Terminal: reads until `size` bytes have arrived, or
    // until nothing has come for `patience_ms`; returns what came.
    std::string read(size_t size, int patience_ms);
    // Closes standard input, reads the outputs to their end and reaps the child.
    Result finish();

private:
    bool drain_some();

    std::string pending_; // output read but not yet returned
    pid_t pid_ = -1;
    int in_ = -1;     // write end of the child's standard input
    int reader_ = -1; // read end of its standard output (pipe or terminal master)
    int out_file_ = -1, err_file_ = -1;
};

// Runs argv to its end with `input` on standard input.
Result run(Dest out, const std::vector<std::string> &argv, const std::string &input = "");

} // namespace qjtest

#endif
