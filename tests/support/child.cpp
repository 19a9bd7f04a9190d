/*
 * Runs a program with its standard streams redirected and gathers its output and exit status. The
 * constructor opens the streams and spawns the child; write() feeds its input and read() takes its
 * output, both storing what arrives in pending_ through drain_some(). finish() closes the input,
 * collects the remaining output and reaps the child, so it comes last. A descriptor of -1 means
 * that this end does not exist or is already closed.
 */
#include "child.h"
#include "capture.h"
#include "reap.h"
#include "system.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>


namespace qjtest {
namespace {

int temporary_file()
{
    char path[] = "/tmp/qjlog-child-XXXXXX";
    int fd = mkostemp(path, O_CLOEXEC);
    check(fd >= 0, "mkostemp");
    // With its name gone, the file lasts only as long as its descriptors, so nothing stays behind
    // in /tmp.
    unlink(path);
    return fd;
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Opens the child's standard output; returns the descriptor the child gets
// and sets `reader` or `file` to the parent's end.
int open_output(Dest out, int &reader, int &file)
{
    int fds[2], master, slave;
    switch (out) {
    case Dest::File:
        file = temporary_file();
        // The child's end is a duplicate, because the constructor closes it after the spawn while
        // the parent keeps `file` for reading back.
        return dup(file);
    case Dest::Pipe:
        check(pipe2(fds, O_CLOEXEC) == 0, "pipe2");
        reader = fds[0];
        return fds[1];
    case Dest::Terminal:
        check(qjt_open_raw_terminal(&master, &slave) == 0, "pseudo-terminal");
        reader = master;
        return slave;
    case Dest::Full:
        // The parent has no end here: reader_ and out_file_ both stay -1, and finish() returns an
        // empty `out`.
        return open("/dev/full", O_WRONLY);
    }
    return -1;
}

} // namespace

Child::Child(Dest out, const std::vector<std::string> &argv, const char *stdin_path)
{
    signal(SIGPIPE, SIG_IGN); // a child that exits early must not end the test

    int child_in, fds[2];
    if (stdin_path) {
        child_in = open(stdin_path, O_RDONLY);
        check(child_in >= 0, stdin_path);
    } else {
        check(pipe2(fds, O_CLOEXEC) == 0, "pipe2");
        child_in = fds[0];
        in_ = fds[1];
    }
    int child_out = open_output(out, reader_, out_file_);
    check(child_out >= 0, "child's standard output");
    err_file_ = temporary_file();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_file_, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
    // child.
    posix_spawnattr_setsigdefault(&attr, &pipe_signal);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(child_in);
    // If the parent kept a pipe's write end open, reader_ would never reach end of file.
    close(child_out);
    // posix_spawnp returns its error number instead of setting errno, so it is copied there before
    // the check.
    errno = rc;
    check(rc == 0, "posix_spawn");
}

Child::~Child()
{
    // finish() sets pid_ to -1, so this reaps only a child that it has not.
    if (pid_ > 0)
        qjt_reap(pid_, 0);
    close_fd(in_);
    close_fd(reader_);
    close_fd(out_file_);
    close_fd(err_file_);
}

void Child::write(const std::string &bytes)
{
    if (in_ < 0)
        throw std::logic_error("the child's standard input is not a pipe");
    for (size_t done = 0; done < bytes.size();) {
        // Takes in the child's output meanwhile, so that neither side waits
        // on a full pipe for the other.
        struct pollfd p[2] = {{in_, POLLOUT, 0}, {reader_, POLLIN, 0}};
        // Without a reader only the first entry is polled, and p[1].revents keeps its initial 0.
        if (poll(p, reader_ >= 0 ? 2 : 1, -1) < 0) {
            check(errno == EINTR, "poll");
            continue;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR))
            drain_some();
        if (!(p[0].revents & (POLLOUT | POLLERR | POLLHUP)))
            continue;
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // EPIPE arrives as an error because the constructor ignores SIGPIPE; the rest of `bytes`
        // is dropped.
        if (n < 0 && errno == EPIPE)
            return; // the child has stopped reading
        check(n >= 0, "write to child");
        done += (size_t)n;
    }
}

bool Child::drain_some()
{
    char buf[4096];
    ssize_t n = ::read(reader_, buf, sizeof buf);
    if (n <= 0)
        return false; // end of file, or EIO once the terminal's slave side closed
    pending_.append(buf, (size_t)n);
    return true;
}

void Child::close_input()
{
    close_fd(in_);
}

std::string Child::read(size_t size, int patience_ms)
{
    while (pending_.size() < size) {
        struct pollfd p = {reader_, POLLIN, 0};
        // The patience starts afresh at each poll: with 100 ms, bytes arriving every 60 ms keep
        // the loop going until `size` is reached.
        int ready = poll(&p, 1, patience_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !drain_some())
            break;
    }
    // Any surplus waits for the next call: with 10 bytes pending and a size of 4, 6 remain.
    std::string got = pending_.substr(0, size);
    pending_.erase(0, got.size());
    return got;
}

Result Child::finish()
{
    close_input();
    Result r{};
    // No output reaches SIZE_MAX, so this reads to the end. It comes before the reaping because a
    // child blocked on a full pipe could not exit.
    if (reader_ >= 0)
        r.out = read(SIZE_MAX, -1);
    int status = qjt_reap(pid_, -1);
    check(status != QJT_UNWAITED, "waitpid");
    pid_ = -1;
    // A child ended by signal 15 gives 143.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (out_file_ >= 0)
        r.out = read_back(out_file_);
    r.err = read_back(err_file_);
    return r;
}

Result run(Dest out, const std::vector<std::string> &argv, const std::string &input)
{
    Child child(out, argv);
    if (!input.empty())
        child.write(input);
    return child.finish();
}

} // namespace qjtest
