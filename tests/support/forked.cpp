/*
 * Runs test code in a forked child and collects its report through a pipe. in_child() stores the
 * pipe's write end in reportFd, which child_note() and the final report share; run_forked() reads
 * to end of file, then reaps.
 */
#include "forked.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture.h"
#include "reap.h"

namespace qjtest {
namespace {

int reportFd = -1; // in the child: the write end of its report

void send(const std::string &s)
{
    if (write(reportFd, s.data(), s.size()) != (ssize_t)s.size())
        _exit(2);
}

} // namespace

void child_note(const std::string &line)
{
    send(line + "\n");
}

Forked run_forked(const std::function<void(int out)> &body, unsigned seconds, void (*at_fork)())
{
    int p[2];
    if (pipe(p) != 0)
        return {"", "[pipe failed]", false};
    pid_t pid = fork();
    if (at_fork)
        at_fork();
    if (pid == 0) {
        close(p[0]);
        alarm(seconds);
        body(p[1]);
        // _exit leaves the inherited stdio buffers unflushed.
        _exit(0);
    }
    // The parent's copy must go, or read_all() would never see end of file.
    close(p[1]);
    Forked f{read_all(p[0]), "", false};
    close(p[0]);
    int status = qjt_reap(pid, -1);
    f.exited = WIFEXITED(status);
    if (const char *end = qjt_ending(status))
        f.end = std::string("[child ") + end + "]";
    return f;
}

std::string in_child(const std::function<std::string()> &body, unsigned seconds)
{
    // Otherwise the child would inherit pending output and might write it twice.
    fflush(stdout);
    Forked f = run_forked([&](int report) {
        reportFd = report;
        send(body());
    }, seconds);
    return f.out + f.end;
}

} // namespace qjtest
