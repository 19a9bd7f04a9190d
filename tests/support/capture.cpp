#include "capture.h"
#include "system.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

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
    rewind(f);
    std::string out = read_all(fileno(f));
    fclose(f);
    return out;
}

std::string capture_to_terminal(const std::function<void()> &fn)
{
    int master, slave;
    check(open_raw_terminal(&master, &slave), "openpty");

    std::string out;
    std::thread reader([&] { out = read_all(master); });
    {
        StdoutSwap swap(slave);
        close(slave);
        fn();
    }
    reader.join();
    close(master);
    return out;
}

ssize_t to_sink(void *cookie, const char *buf, size_t size)
{
    return (*static_cast<StdoutStream::Sink *>(cookie))(buf, size);
}

} // namespace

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
    stdout = saved_;
    fclose(f);
}

std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, (size_t)n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return out; // end of file, or EIO once the terminal's last slave fd closed
    }
}

size_t fill_pipe(int fd)
{
    static const char filler[4096] = {0};
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    size_t filled = 0;
    for (ssize_t n; (n = write(fd, filler, sizeof filler)) > 0;)
        filled += (size_t)n;
    fcntl(fd, F_SETFL, flags);
    return filled;
}

StdoutSwap::StdoutSwap(int fd)
{
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    check(saved_ >= 0 && dup2(fd, STDOUT_FILENO) >= 0, "redirect stdout");
}

void StdoutSwap::restore()
{
    if (saved_ < 0)
        return;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
}

const char *dest_name(Dest d)
{
    return d == Dest::File ? "file" : "terminal";
}

std::string capture(Dest d, const std::function<void()> &fn)
{
    return d == Dest::File ? capture_to_file(fn) : capture_to_terminal(fn);
}

std::string test_name(const char *description)
{
    std::string s;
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
