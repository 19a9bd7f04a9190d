/*
 * Collects what a piece of code writes to standard output. capture() picks a temporary file or a
 * pseudo-terminal, and both paths hold a StdoutSwap in an inner scope around the callback, so the
 * redirection ends before the bytes are collected. StdoutStream replaces the stream object instead
 * and leaves descriptor 1 alone. Both change process-wide state, so nested uses must end in
 * reverse order.
 */
#include "capture.h"
#include "system.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace qjtest {
namespace {

std::string capture_to_file(const std::function<void()> &fn)
{
    FILE *f = tmpfile();
    check(f != nullptr, "tmpfile");
    {
        StdoutSwap swap(fileno(f));
        fn();
    }
    std::string out = read_back(f);
    fclose(f);
    return out;
}

std::string capture_to_terminal(const std::function<void()> &fn)
{
    Terminal terminal;
    {
        StdoutSwap swap(terminal.slave());
        fn();
    }
    return terminal.close_and_read();
}

ssize_t to_sink(void *cookie, const char *buf, size_t size)
{
    return (*static_cast<StdoutStream::Sink *>(cookie))(buf, size);
}

} // namespace

// The stream's cookie is the address of sink_, so this object must not move while the stream is
// open. Flushing first sends bytes already buffered to the old destination.
StdoutStream::StdoutStream(Sink sink, int mode) : sink_(std::move(sink))
{
    fflush(stdout);
    cookie_io_functions_t io = {};
    io.write = to_sink;
    FILE *f = fopencookie(&sink_, "w", io);
    check(f != nullptr, "fopencookie");
    setvbuf(f, nullptr, mode, BUFSIZ);
    saved_ = stdout;
    stdout = f;
}

StdoutStream::~StdoutStream()
{
    FILE *f = stdout;
    // fclose passes what is still buffered to the sink, which outlives this body.
    stdout = saved_;
    fclose(f);
}

std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    // A count below 4096 ends the loop: 5000 bytes come as 4096, then 904.
    for (size_t n = sizeof buf; n == sizeof buf;) {
        n = qjt_read_all(fd, buf, sizeof buf);
        out.append(buf, n);
    }
    return out;
}

std::string read_back(int fd)
{
    check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    return read_all(fd);
}

std::string read_back(FILE *f)
{
    fflush(f);
    return read_back(fileno(f));
}

Terminal::Terminal()
{
    check(qjt_terminal_open(&t_) == 0, "pseudo-terminal");
    open_ = true;
}

Terminal::~Terminal()
{
    if (open_)
        qjt_terminal_close(&t_);
    qjt_terminal_free(&t_);
}

std::string Terminal::close_and_read()
{
    // Cleared first so that the destructor does not close the terminal again.
    open_ = false;
    check(qjt_terminal_close(&t_) == 0, "terminal reader");
    return std::string(t_.bytes ? t_.bytes : "", t_.size);
}

size_t fill_pipe(int fd)
{
    static const char filler[4096] = {0};
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    size_t filled = 0;
    for (ssize_t n; (n = write(fd, filler, sizeof filler)) > 0;)
        filled += (size_t)n;
    // A non-blocking pipe takes a write of up to PIPE_BUF bytes whole or not at all, so single
    // bytes fill any gap the 4096-byte blocks leave.
    while (write(fd, filler, 1) == 1)
        filled++;
    fcntl(fd, F_SETFL, flags);
    return filled;
}

StdoutSwap::StdoutSwap(int fd) : saved_(qjt_stdout_swap(fd))
{
    check(saved_ >= 0, "redirect stdout");
}

void StdoutSwap::restore()
{
    qjt_stdout_back(saved_);
    saved_ = -1;
}

std::string capture(Dest d, const std::function<void()> &fn)
{
    if (d != Dest::File && d != Dest::Terminal)
        throw std::invalid_argument(std::string("no capture on ") + dest_name(d));
    return d == Dest::File ? capture_to_file(fn) : capture_to_terminal(fn);
}

std::string test_name(const char *description)
{
    std::string s;
    // isalnum is undefined for negative values, hence the cast. "a-b c" becomes "a_b_c".
    for (const char *p = description; *p; p++)
        s += isalnum((unsigned char)*p) ? *p : '_';
    return s;
}

std::string visible(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1B)
            out += "\\e";
        else if (c == '\n')
            out += "\\n\n";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += (char)c;
    }
    return out;
}

} // namespace qjtest
