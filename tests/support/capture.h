// Test fixture: runs a piece of code with standard output on a regular file
// or on a raw pseudo-terminal, and returns the exact bytes it wrote.
#ifndef QJLOG_TEST_CAPTURE_H
#define QJLOG_TEST_CAPTURE_H

#include <stdio.h>
#include <sys/types.h>

#include "support/dest.h"
#include "support/io.h"

#include <functional>
#include <string>

namespace qjtest {

// Points descriptor 1 at `fd` until restore() or the end of the object's
// life, flushing standard output on both switches.
class StdoutSwap {
public:
    explicit StdoutSwap(int fd);
    ~StdoutSwap() { restore(); }
    void restore();

private:
    int saved_;
};

// Replaces the stream `stdout` itself, until the end of the object's life,
// with one whose writes go to `sink`: a sink returns how many bytes it took,
// or -1 with errno set to make the write fail. The stream has no descriptor,
// so it is never a terminal; `mode` is its buffering, as for setvbuf.
class StdoutStream {
public:
    using Sink = std::function<ssize_t(const char *, size_t)>;
    explicit StdoutStream(Sink sink, int mode = _IONBF);
    ~StdoutStream();
    StdoutStream(const StdoutStream &) = delete;
    StdoutStream &operator=(const StdoutStream &) = delete;

private:
    Sink sink_;
    FILE *saved_;
};

// Everything readable from `fd` up to its end (or EIO, on a terminal whose
// last slave descriptor has closed).
std::string read_all(int fd);

// The whole file behind `fd`, or behind `f` once its buffer is written out.
std::string read_back(int fd);
std::string read_back(FILE *f);

// A raw pseudo-terminal whose output a thread reads, for the object's life.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    int slave() const { return t_.slave; }
    // Closes the slave (descriptor 1 must no longer point at it) and returns
    // everything written to the terminal.
    std::string close_and_read();

private:
    qjt_terminal t_;
    bool open_;
};

// Fills the pipe whose write end is `fd` until a write would block, and
// returns how many bytes that took; `fd` is left blocking.
size_t fill_pipe(int fd);

// Standard output (on Dest::File or Dest::Terminal) is flushed before and
// after `fn`, because the library never flushes it itself.
std::string capture(Dest d, const std::function<void()> &fn);

inline std::string capture_file(const std::function<void()> &fn) { return capture(Dest::File, fn); }
inline std::string capture_tty(const std::function<void()> &fn) { return capture(Dest::Terminal, fn); }

// Shows control bytes readably in failure messages: ESC as \e, newline as \n.
std::string visible(const std::string &bytes);

// One call and the exact bytes it must write on each destination.
struct OutputCase {
    const char *name;
    std::function<void()> call;
    std::string file;
    std::string terminal;
};

// A GoogleTest parameter name made from a case's description.
std::string test_name(const char *description);

} // namespace qjtest

#endif
